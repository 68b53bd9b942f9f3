#include "ui/trend_bands.h"

#include "ui/trend_plot.h"

#include <algorithm>
#include <limits>

namespace velkar::ui {

namespace {
const QColor PassBandColour(232, 238, 248);
const QColor RedBand(255, 0, 0, 38);
const QColor YellowBand(255, 200, 0, 60);
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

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

// --- The plot's bands and labels -------------------------------------------

void TrendPlot::AddPassBands(PaneParts& pane, bool labelled)
{
    passBands_.push_back(new PassBandLayer(this, pane.Rect, data_.Timeline));
    if (!labelled) {
        return;
    }
    QCPAxis* x = pane.Rect->axis(QCPAxis::atBottom);
    const QFontMetrics metrics(font());
    for (const TrendPass& pass : data_.Timeline.Passes) {
        auto* label = new QCPItemText(this);
        label->setLayer("bands");
        label->setClipAxisRect(pane.Rect);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->position->setAxes(x, pane.ValueAxes[0]);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setAxisRect(pane.Rect);
        label->position->setCoords(pass.Start, 0);
        label->setPadding(QMargins(3, 2, 3, 2));
        label->setColor(QColor(70, 80, 100));
        label->setFont(font());
        label->setText(Q(PassLabel(data_.Timeline, pass)));
        passLabels_.append(label);
        labelWidths_.push_back(metrics.horizontalAdvance(label->text()) + 6);
    }
}

int TrendPlot::PassBandCount() const
{
    return passBands_.empty() ? 0 : passBands_.front()->Count();
}

void TrendPlot::AddLimitBands(PaneParts& pane, QCPAxis* axis, int channel)
{
    const ChannelLimits& l = data_.Limits[static_cast<std::size_t>(channel)];
    const double inf = std::numeric_limits<double>::infinity();
    const auto add = [&](std::optional<double> low, std::optional<double> high, bool lowInfinite, bool highInfinite,
                         const QColor& colour) {
        if ((!low && !lowInfinite) || (!high && !highInfinite)) {
            return;
        }
        auto* band = new QCPItemRect(this);
        band->setLayer("bands");
        band->setClipAxisRect(pane.Rect);
        band->setPen(Qt::NoPen);
        band->setBrush(colour);
        for (QCPItemPosition* p : {band->topLeft, band->bottomRight}) {
            p->setAxes(pane.Rect->axis(QCPAxis::atBottom), axis);
            p->setTypeX(QCPItemPosition::ptAxisRectRatio);
            p->setAxisRect(pane.Rect);
        }
        limitBands_.push_back({band, axis, low ? *low : -inf, high ? *high : inf});
    };
    add(std::nullopt, l.RedLow, true, false, RedBand);
    add(l.RedLow ? l.RedLow : std::nullopt, l.YellowLow, !l.RedLow, false, YellowBand);
    add(l.YellowHigh, l.RedHigh ? l.RedHigh : std::nullopt, false, !l.RedHigh, YellowBand);
    add(l.RedHigh, std::nullopt, false, true, RedBand);
}

// Limit bands reach just past the visible values, never to infinity.
void TrendPlot::PlaceLimitBands()
{
    for (const LimitBand& band : limitBands_) {
        const QCPRange shown = band.Axis->range();
        const double margin = std::max(shown.size(), 1.0);
        const double low = std::max(band.Low, shown.lower - margin);
        const double high = std::min(band.High, shown.upper + margin);
        band.Item->setVisible(low < high);
        band.Item->topLeft->setCoords(0, high);
        band.Item->bottomRight->setCoords(1, low);
    }
}

// A pass's label where it fits: at its band's left edge (or the view's),
// never over the label before it.
void TrendPlot::PlacePassLabels()
{
    if (passLabels_.isEmpty()) {
        return;
    }
    const QCPAxisRect* rect = panes_.front().Rect;
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    const PassBandLayer* bands = passBands_.front();
    double taken = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < passLabels_.size(); ++i) {
        const QPair<double, double> span = bands->PixelSpan(data_.Timeline.Passes[static_cast<std::size_t>(i)]);
        QCPItemText* label = passLabels_[i];
        const double at = std::max(span.first, double(rect->left()));
        const bool shown = span.second >= rect->left() && at < rect->right() && at >= taken + 4;
        label->setVisible(shown);
        if (shown) {
            label->position->setCoords(x->pixelToCoord(at), 0);
            taken = at + labelWidths_[static_cast<std::size_t>(i)];
        }
    }
}

}  // namespace velkar::ui
