#include "ui/dense_bars.h"

#include <QVector>

namespace velkar::ui {

void DenseBars::draw(QCPPainter* painter)
{
    if (!mKeyAxis || !mValueAxis || mDataContainer->isEmpty() || mPen.style() != Qt::NoPen ||
        !selection().isEmpty() || antialiased()) {
        QCPBars::draw(painter);
        return;
    }
    QCPBarsDataContainer::const_iterator begin;
    QCPBarsDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end);
    QVector<QRectF> rects;
    rects.reserve(end - begin);
    for (auto it = begin; it != end; ++it) {
        rects.append(getBarRect(it->key, it->value));
    }
    painter->setBrush(mBrush);
    painter->setPen(mPen);
    applyDefaultAntialiasingHint(painter);
    painter->drawRects(rects.constData(), static_cast<int>(rects.size()));
}

}  // namespace velkar::ui
