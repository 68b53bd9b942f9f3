#include "ui/trend_bands.h"

#include <algorithm>

namespace velkar::ui {

namespace {
const QColor PassBandColour(232, 238, 248);
}

PassBandLayer::PassBandLayer(QCustomPlot* plot, QCPAxisRect* rect, const TrendTimeline& timeline)
    : QCPLayerable(plot, "bands"), rect_(rect), timeline_(timeline)
{
}

QPair<double, double> PassBandLayer::PixelSpan(const TrendPass& pass) const
{
    const QCPAxis* x = rect_->axis(QCPAxis::atBottom);
    const double half = timeline_.MedianStep / 2;
    double left = x->coordToPixel(pass.Start - half);
    double right = x->coordToPixel(pass.End + half);
    if (right - left < 3) {
        const double centre = (left + right) / 2;
        left = centre - 1.5;
        right = centre + 1.5;
    }
    return {left, right};
}

void PassBandLayer::applyDefaultAntialiasingHint(QCPPainter* painter) const
{
    applyAntialiasingHint(painter, false, QCP::aeOther);
}

QRect PassBandLayer::clipRect() const
{
    return rect_->rect();
}

void PassBandLayer::draw(QCPPainter* painter)
{
    const QRect area = rect_->rect();
    const QCPRange range = rect_->axis(QCPAxis::atBottom)->range();
    const double half = timeline_.MedianStep / 2;
    const auto& passes = timeline_.Passes;
    // The first pass that reaches into view.
    auto pass = std::partition_point(passes.begin(), passes.end(),
                                     [&](const TrendPass& p) { return p.End + half < range.lower; });
    if (pass != passes.begin()) {
        --pass;  // its band may be widened into view
    }
    double left = 0;
    double right = -1;
    const auto flush = [&] {
        if (right > left) {
            painter->fillRect(QRectF(left, area.top(), right - left, area.height()), PassBandColour);
        }
    };
    for (; pass != passes.end(); ++pass) {
        const QPair<double, double> span = PixelSpan(*pass);
        if (span.first > area.right() + 2) {
            break;
        }
        if (span.first <= right + 1) {
            right = std::max(right, span.second);
        } else {
            flush();
            left = span.first;
            right = span.second;
        }
    }
    flush();
}

}  // namespace velkar::ui
