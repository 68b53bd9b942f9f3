#include "ui/dense_bars.h"

#include <QVector>
#include <cmath>
#include <utility>

namespace velkar::ui {

namespace {

// An aliased fill paints a pixel when the pixel's centre lies within the
// shape; a bar narrower than a pixel that spans no centre, even with this
// margin, paints nothing and is left out.
constexpr double CentreMargin = 0.01;

bool SpansAPixelCentre(double left, double right)
{
    if (right < left) {
        std::swap(left, right);
    }
    return std::floor(right + CentreMargin - 0.5) >= std::ceil(left - CentreMargin - 0.5);
}

}  // namespace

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
    painter->setBrush(mBrush);
    painter->setPen(mPen);
    applyDefaultAntialiasingHint(painter);
    // Thousands of rows on a few hundred pixels: only the bars that reach a
    // pixel's centre go to the painter, where the mapping is a plain scale.
    const QTransform device = painter->deviceTransform();
    const bool sieve = mKeyAxis->orientation() == Qt::Horizontal &&
                       !painter->testRenderHint(QPainter::Antialiasing) && device.type() <= QTransform::TxScale;
    QVector<QRectF> rects;
    rects.reserve(end - begin);
    for (auto it = begin; it != end; ++it) {
        const QRectF bar = getBarRect(it->key, it->value);
        if (!sieve || SpansAPixelCentre(device.m11() * bar.left() + device.dx(), device.m11() * bar.right() + device.dx())) {
            rects.append(bar);
        }
    }
    painter->drawRects(rects.constData(), static_cast<int>(rects.size()));
}

}  // namespace velkar::ui
