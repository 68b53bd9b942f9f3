/*
 * Draws the Trends plot's background bands and places its pass labels. PassBandLayer fills a light
 * band for each pass of the shared timeline, merging bands that meet at pixel level, and adds
 * dashed day lines. LimitBandLayer draws above it and fills the red and yellow ranges beyond each
 * channel's limits on that channel's value axis. AddLimitBands turns one channel's limits into up
 * to four bands. AddPassBands creates a pane's pass layer and, for the first pane, one text item
 * per pass; PlacePassLabels later positions those items from PixelSpan. Both layers hold the
 * plot's timeline by reference and read it at every draw.
 */
#include "ui/trend_bands.h"

#include "ui/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkar::ui {

namespace {
// Opaque, unlike the limit colours below, whose alpha lets the pass bands show through.
const QColor PassBandColour(232, 238, 248);
const QColor RedBand(255, 0, 0, 56);
const QColor YellowBand(255, 200, 0, 72);
// Seconds per day, the unit of the date-time axis.
constexpr double Day = 86400;
constexpr int StripWidth = 5;
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// Registers on the "bands" layer, which the TrendPlot constructor must have added first.
PassBandLayer::PassBandLayer(QCustomPlot* plot, QCPAxisRect* rect, const TrendTimeline& timeline)
    : QCPLayerable(plot, "bands"), rect_(rect), timeline_(timeline)
{
}

// Pads the pass by half the median step on each side. Example: Start = End = 100 and MedianStep 10
// give 95 to 105; at 0.1 px per unit that is 1 px, so it is widened to 3 px about its centre.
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
    // The search assumes passes ordered by end. The pass before the first one found may still
    // reach into view once it is widened to 3 px.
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
        // Spans that overlap or touch extend the pending rectangle: pending 10 to 20 and a next
        // span of 21 to 30 give 10 to 30, while a next span starting at 32 flushes it.
        if (span.first <= right + 1) {
            right = std::max(right, span.second);
        } else {
            flush();
            left = span.first;
            right = span.second;
        }
    }
    flush();
    // Each midnight in view, where a new day starts.
    const double firstDay = std::ceil(range.lower / Day) * Day;
    // Only while fewer than 62 days are in view, which bounds the number of lines drawn.
    if (timeline_.Axis == TrendAxis::ReceptionTime && !timeline_.X.empty() && (range.upper - firstDay) / Day < 62) {
        painter->setPen(QPen(QColor(110, 110, 110), 1, Qt::DashLine));
        const QCPAxis* x = rect_->axis(QCPAxis::atBottom);
        for (double midnight = firstDay; midnight <= range.upper; midnight += Day) {
            const double at = std::round(x->coordToPixel(midnight));
            painter->drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        }
    }
}

LimitBandLayer::LimitBandLayer(QCustomPlot* plot, QCPAxisRect* rect, const TrendTimeline& timeline)
    : QCPLayerable(plot, "limits"), rect_(rect), timeline_(timeline)
{
}

QColor LimitBandLayer::EdgeColour(bool red)
{
    return red ? QColor(215, 0, 0) : QColor(225, 160, 0);
}

void LimitBandLayer::applyDefaultAntialiasingHint(QCPPainter* painter) const
{
    applyAntialiasingHint(painter, false, QCP::aeOther);
}

QRect LimitBandLayer::clipRect() const
{
    return rect_->rect();
}

// Bands reach just past the visible values, never to infinity; nothing is
// drawn without a record.
void LimitBandLayer::draw(QCPPainter* painter)
{
    if (timeline_.X.empty()) {
        return;
    }
    const QRect area = rect_->rect();
    for (const Band& band : bands_) {
        const QCPRange shown = band.Axis->range();
        // Clamps the limits, infinite ones included, to one view size beyond each end, so pixel
        // conversion stays finite: view 0 to 10 and band 15 to +inf give 15 to 20.
        const double low = std::max(band.Low, shown.lower - shown.size());
        const double high = std::min(band.High, shown.upper + shown.size());
        if (!(low < high)) {
            continue;
        }
        // Higher values map to smaller pixel rows, so High gives the top; the bottom gets + 1
        // because QRect's bottom is its last row.
        const double top = std::max<double>(area.top(), band.Axis->coordToPixel(high));
        const double bottom = std::min<double>(area.bottom() + 1, band.Axis->coordToPixel(low));
        if (bottom <= top) {
            continue;
        }
        const QRectF rect(area.left(), top, area.width(), bottom - top);
        const QColor fill = band.Red ? RedBand : YellowBand;
        const QColor edge = EdgeColour(band.Red);
        // Right-axis bands get half the fill alpha under a hatch, so they stay distinct from the
        // left-axis bands they overlap.
        if (band.Right) {
            QColor light = fill;
            light.setAlpha(fill.alpha() / 2);
            painter->fillRect(rect, light);
            QColor hatch = edge;
            hatch.setAlpha(110);
            painter->fillRect(rect, QBrush(hatch, Qt::BDiagPattern));
        } else {
            painter->fillRect(rect, fill);
        }
        const double stripLeft = band.Right ? area.right() + 1 - StripWidth : area.left();
        painter->fillRect(QRectF(stripLeft, top, StripWidth, bottom - top), edge);
        painter->setPen(QPen(edge, 1, band.Right ? Qt::DashLine : Qt::SolidLine));
        // Infinite limits never lie in the shown range, so only real limits in view get a line.
        for (double limit : {band.Low, band.High}) {
            if (limit >= shown.lower && limit <= shown.upper) {
                const double y = std::round(band.Axis->coordToPixel(limit));
                painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        }
    }
}

// --- The plot's bands and labels -------------------------------------------

void TrendPlot::AddPassBands(PaneParts& pane, bool labelled)
{
    passBands_.push_back(new PassBandLayer(this, pane.Rect, data_.Timeline));
    if (!labelled) {
        return;
    }
    // The labels lie above the pane, clear of the data.
    QCPAxis* x = pane.Rect->axis(QCPAxis::atBottom);
    const QFontMetrics metrics(font());
    pane.Rect->setMinimumMargins(QMargins(0, metrics.height() + 6, 0, 0));
    for (const TrendPass& pass : data_.Timeline.Passes) {
        auto* label = new QCPItemText(this);
        label->setLayer("bands");
        label->setClipToAxisRect(false);
        // Anchored at the pass start on the pane's top edge and aligned by its bottom, the text
        // sits just above the pane, where clipping would hide it.
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->position->setAxes(x, pane.ValueAxes[0]);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setAxisRect(pane.Rect);
        label->position->setCoords(pass.Start, 0);
        label->setPadding(QMargins(3, 2, 3, 2));
        label->setColor(QColor(70, 80, 100));
        label->setFont(font());
        label->setText(Q(PassLabel(data_.Timeline, pass, data_.Locale)));
        // PlacePassLabels restores the shown text from this before eliding it again.
        label->setProperty("FullText", label->text());
        passLabels_.append(label);
        labelWidths_.push_back(metrics.horizontalAdvance(label->text()) + 6);
    }
}

int TrendPlot::PassBandCount() const
{
    // Every pass layer reads the same timeline, so the first one's count holds for each pane.
    return passBands_.empty() ? 0 : passBands_.front()->Count();
}

void TrendPlot::AddLimitBands(LimitBandLayer& layer, QCPAxis* axis, bool right, int channel)
{
    const ChannelLimits& l = data_.Limits[static_cast<std::size_t>(channel)];
    const double inf = std::numeric_limits<double>::infinity();
    // Skips a band unless each of its ends is either a value or meant to be infinite.
    const auto add = [&](std::optional<double> low, std::optional<double> high, bool lowInfinite, bool highInfinite,
                         bool red) {
        if ((!low && !lowInfinite) || (!high && !highInfinite)) {
            return;
        }
        layer.Add({axis, right, low ? *low : -inf, high ? *high : inf, red});
    };
    // Bands from the bottom: red below RedLow, yellow from RedLow (or -inf) to YellowLow, yellow
    // from YellowHigh to RedHigh (or +inf), red above RedHigh. Example: with only YellowLow = 5
    // set, the result is a single yellow band from -inf to 5.
    add(std::nullopt, l.RedLow, true, false, true);
    add(l.RedLow ? l.RedLow : std::nullopt, l.YellowLow, !l.RedLow, false, false);
    add(l.YellowHigh, l.RedHigh ? l.RedHigh : std::nullopt, false, !l.RedHigh, false);
    add(l.RedHigh, std::nullopt, false, true, true);
}

int TrendPlot::LimitBandCount() const
{
    int count = 0;
    for (const LimitBandLayer* layer : limitBands_) {
        count += layer->Count();
    }
    return count;
}

// A pass's label where it fits: at its band's left edge (or the view's),
// never over the label before it.
void TrendPlot::PlacePassLabels()
{
    if (passLabels_.isEmpty()) {
        return;
    }
    // Only the first pane has labels, and label i belongs to pass i, the order in which
    // AddPassBands made them.
    const QCPAxisRect* rect = panes_.front().Rect;
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    const PassBandLayer* bands = passBands_.front();
    double taken = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < passLabels_.size(); ++i) {
        const QPair<double, double> span = bands->PixelSpan(data_.Timeline.Passes[static_cast<std::size_t>(i)]);
        QCPItemText* label = passLabels_[i];
        // A label wider than the pane is shortened in its middle to fit it.
        const QString full = label->property("FullText").toString();
        const QFontMetrics metrics(label->font());
        const int room = std::max(1, rect->width() - 8);
        // Elision starts from the full text each time, so a wider pane shows the whole label
        // again.
        label->setText(metrics.horizontalAdvance(full) <= room ? full : metrics.elidedText(full, Qt::ElideMiddle, room));
        labelWidths_[static_cast<std::size_t>(i)] = metrics.horizontalAdvance(label->text()) + 6;
        const double width = labelWidths_[static_cast<std::size_t>(i)];
        // Starts at the band's left edge, but no further left than the view and no further right
        // than keeps the label's end inside the pane.
        const double at = std::min(std::max(span.first, double(rect->left())), rect->right() - width);
        // Hidden when its band is out of view, when it starts within 4 px of the last shown
        // label's end (taken 160 hides a label at 162), or when it is too wide to fit.
        const bool shown = span.second >= rect->left() && span.first < rect->right() && at >= taken + 4 &&
                           at >= rect->left() - 1;
        label->setVisible(shown);
        if (shown) {
            label->position->setCoords(x->pixelToCoord(at), 0);
            taken = at + labelWidths_[static_cast<std::size_t>(i)];
        }
    }
}

}  // namespace velkar::ui
