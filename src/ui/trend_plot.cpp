/*
 * Builds and drives the Trends plot widget. Each pane is an axis rect in its own layout row, with
 * a legend beside it when it has graphs, its channels' graphs on up to two value axes, a limit
 * band layer, a pass band layer on the time axis, and a vertical cursor line. Show discards
 * everything built for the previous data, rebuilds the panes through BuildPane, sets up the x
 * axes' tickers, and then keeps the user's range or shows all. After each layout, FitValueAxes
 * fits tick counts and axis titles to the pane heights, and a redraw follows when these or the
 * pane width changed. Mouse handlers turn a pixel into a timeline point to move the cursor in
 * every pane and to report hovers and clicks.
 */
#include "ui/trend_plot.h"

#include <algorithm>
#include <cmath>

#include "ui/trend_bands.h"
#include "view/channel_chart.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Whole records only on the record number axis, as many as stand apart.
class RecordTicker : public QCPAxisTicker {
public:
    // The last pane's x axis, where the labels show and their room is measured.
    QPointer<QCPAxis> Axis;
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override
    {
        // KeepLabelsApart thins the base ticks and relabels only those it keeps.
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        KeepLabelsApart(Axis, ticks, subTicks, tickLabels, [&](const QVector<double>& kept) {
            return createLabelVector(kept, locale, formatChar, precision);
        });
    }

protected:
    double getTickStep(const QCPRange& range) override
    {
        // Whole steps of at least 1: a step of 0.4 becomes 1, and 2.6 becomes 3.
        return std::max(1.0, std::round(QCPAxisTicker::getTickStep(range)));
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return QString::number(tick, 'f', 0); }
};

}  // namespace

// Numbers with the user's decimal separator, never grouped; no tick so near
// an end of the axis that its label would reach past the pane.
class PlainTicker : public QCPAxisTicker {
public:
    explicit PlainTicker(QString separator) : separator_(std::move(separator)) {}
    // The share of the range at each end that is left without ticks; FitValueAxes sets it.
    double EdgeFraction = 0;

protected:
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
        // A range of 0 to 100 with EdgeFraction 0.03 drops ticks below 3 and above 97.
        const double keep = range.size() * EdgeFraction;
        ticks.erase(std::remove_if(ticks.begin(), ticks.end(),
                                   [&](double t) { return t < range.lower + keep || t > range.upper - keep; }),
                    ticks.end());
        return ticks;
    }
    QString getTickLabel(double tick, const QLocale&, QChar formatChar, int precision) override
    {
        // Formats in the C locale without grouping, then puts the user's separator in place of the
        // point: 1234.5 with ',' gives "1234,5".
        QLocale plain = QLocale::c();
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        return QCPAxisTicker::getTickLabel(tick, plain, formatChar, precision).replace('.', separator_);
    }

private:
    QString separator_;
};

// Each value axis as many ticks as its pane's height holds apart, and its
// title shortened to that height.
bool TrendPlot::FitValueAxes()
{
    const QFontMetrics metrics(font());
    bool changed = false;
    for (const PaneParts& pane : panes_) {
        const int height = std::max(1, pane.Rect->height());
        for (QCPAxis* axis : pane.ValueAxes) {
            if (auto ticker = axis->ticker().dynamicCast<PlainTicker>()) {
                // About one tick per three text lines, between 2 and 5: 300 px with 15 px text
                // gives 6, clamped to 5.
                const int count = std::clamp(height / (metrics.height() * 3), 2, 5);
                // Half a label's height plus 2 px, as a share of the pane: 9.5/300, about 0.032,
                // for 15 px text on a 300 px pane.
                const double edge = (metrics.height() / 2.0 + 2) / height;
                changed = changed || ticker->tickCount() != count || ticker->EdgeFraction != edge;
                ticker->setTickCount(count);
                ticker->EdgeFraction = edge;
            }
            const auto title = axisTitles_.find(axis);
            if (title != axisTitles_.end()) {
                // The whole title, else the unit alone (the legend names the channels), else none.
                const QFontMetrics titleMetrics(axis->labelFont());
                QString shown;
                for (const QString& candidate : title->second) {
                    // The title runs along the pane's height, so it must fit that height less 4
                    // px.
                    if (titleMetrics.horizontalAdvance(candidate) <= height - 4) {
                        shown = candidate;
                        break;
                    }
                }
                changed = changed || shown != axis->label();
                axis->setLabel(shown);
            }
        }
    }
    // True when a tick count, edge or title changed, so the afterLayout handler redraws.
    return changed;
}

QColor TrendColour(int n)
{
    static const QColor colours[] = {QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),
                                     QColor(255, 127, 14), QColor(148, 103, 189), QColor(140, 86, 75),
                                     QColor(227, 119, 194), QColor(23, 190, 207)};
    // Cycles through eight colours: n = 9 gets the second.
    return colours[static_cast<std::size_t>(n) % std::size(colours)];
}

TrendPlot::TrendPlot(QWidget* parent) : QCustomPlot(parent)
{
    setObjectName("TrendPlot");
    setMouseTracking(true);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    setNoAntialiasingOnDrag(true);
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    // Each layer is inserted directly below the grid, so "limits" ends up between "bands" and the
    // grid and draws over the pass bands.
    addLayer("bands", layer("grid"), QCustomPlot::limBelow);
    addLayer("limits", layer("grid"), QCustomPlot::limBelow);
    // Buffered so that MoveCursor can replot this layer alone.
    layer("overlay")->setMode(QCPLayer::lmBuffered);
    timeTicker_ = QSharedPointer<TimeTicker>::create();

    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        MoveCursor(PointAt(event->pos()));
    });
    connect(this, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
        pressed_ = event->button() == Qt::LeftButton;
        pressedAt_ = event->pos();
    });
    connect(this, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* event) {
        // A left press and release within 4 px (Manhattan distance) is a click, not a drag.
        if (pressed_ && (event->pos() - pressedAt_).manhattanLength() < 4) {
            const int point = PointAt(event->pos());
            if (point >= 0) {
                emit pointClicked(point);
            }
        }
        pressed_ = false;
    });
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this] { ShowAll(); });
    // The points drawn depend on the pane's width in pixels.
    connect(this, &QCustomPlot::afterLayout, this, [this] {
        // Width in device pixels, the columns the drawing is decimated to; panes_ is never empty
        // here, since the constructor's Show builds a pane.
        const int columns = std::max(1, static_cast<int>(std::lround(panes_.front().Rect->width() * devicePixelRatioF())));
        // FitValueAxes runs on every layout, before the width test.
        if (FitValueAxes() || columns != drawnColumns_) {
            Redraw();
        }
    });
    setAutoAddPlottableToLegend(false);
    // Builds one empty pane, so panes_.front() exists for the afterLayout handler.
    Show(TrendPlotData{});
}

// Returns nullptr when the channel is not plotted or sits on no pane's axis.
QCPGraph* TrendPlot::GraphOf(int channel) const
{
    for (std::size_t i = 0; i < data_.Channels.size(); ++i) {
        if (data_.Channels[i] == channel) {
            return graphs_[i];
        }
    }
    return nullptr;
}

void TrendPlot::Show(TrendPlotData data)
{
    // Read before data_ is replaced: the view is kept only for the same axis kind and only when
    // the old data had records.
    const bool sameAxis = !panes_.empty() && data.Timeline.Axis == data_.Timeline.Axis && !data_.Timeline.X.empty();
    const QCPRange before = panes_.empty() ? QCPRange() : VisibleRange();
    data_ = std::move(data);
    timeTicker_->Locale = data_.Locale;
    // clearItems also removes the pass labels and cursor lines, so their pointers are dropped
    // below.
    clearPlottables();
    clearItems();
    plotLayout()->clear();
    panes_.clear();
    graphs_.assign(data_.Channels.size(), nullptr);
    for (LimitBandLayer* bands : limitBands_) {
        delete bands;
    }
    limitBands_.clear();
    axisTitles_.clear();
    for (PassBandLayer* bands : passBands_) {
        delete bands;
    }
    passBands_.clear();
    passLabels_.clear();
    labelWidths_.clear();
    extrema_.clear();
    // One extrema index per channel, in data_.Channels order like graphs_.
    for (const std::vector<double>& values : data_.Values) {
        extrema_.push_back(IndexExtrema(values));
    }
    cursorPoint_ = -1;
    delete margins_;
    margins_ = new QCPMarginGroup(this);

    std::vector<TrendPane> panes = data_.Panes;
    // With no panes given, one empty pane is built, so panes_ is never empty.
    if (panes.empty()) {
        panes.push_back(TrendPane{});
    }
    for (std::size_t i = 0; i < panes.size(); ++i) {
        BuildPane(static_cast<int>(i), panes[i]);
    }
    const bool time = data_.Timeline.Axis == TrendAxis::ReceptionTime;
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        QCPAxis* x = panes_[i].Rect->axis(QCPAxis::atBottom);
        const bool last = i + 1 == panes_.size();
        x->setTickLabels(last);
        // Panes share the last one's time labels: little room between them.
        const QCP::MarginSides top = i == 0 ? QCP::msTop : QCP::msNone;
        // The top margin is automatic only on the first pane, where AddPassBands reserves label
        // room, and the bottom margin only on the last, for its tick labels.
        panes_[i].Rect->setAutoMargins(QCP::msLeft | QCP::msRight | top | (last ? QCP::msBottom : QCP::msNone));
        panes_[i].Rect->setMargins(QMargins(0, 4, 0, last ? 0 : 4));
        if (time) {
            x->setTicker(timeTicker_);
            if (last) {
                // Ticks are thinned by the room on the axis that shows the labels.
                timeTicker_->Axis = x;
            }
        } else {
            auto ticker = QSharedPointer<RecordTicker>::create();
            // panes_ is complete here, so every pane measures room on the last pane's axis.
            ticker->Axis = panes_.back().Rect->axis(QCPAxis::atBottom);
            x->setTicker(ticker);
            x->setLabel(last ? "Record number" : QString());
        }
        connect(x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this](const QCPRange& range) { XRangeChanged(range); });
    }
    // Keep the user's zoom while the store grows, on the same axis.
    if (sameAxis && !data_.Timeline.X.empty()) {
        SetVisibleRange(before);
    } else {
        ShowAll();
    }
}

void TrendPlot::BuildPane(int index, const TrendPane& pane)
{
    // Row index holds the pane in column 0 and its legend in column 1.
    auto* rect = new QCPAxisRect(this, true);
    plotLayout()->addElement(index, 0, rect);
    // The margin group aligns the panes' left and right edges.
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    // Drag and wheel zoom act on the x axis only.
    rect->setRangeDragAxes(x, nullptr);
    rect->setRangeZoomAxes(x, nullptr);
    rect->axis(QCPAxis::atTop)->setVisible(false);
    rect->axis(QCPAxis::atRight)->setVisible(false);

    PaneParts parts;
    parts.Rect = rect;
    auto* limits = new LimitBandLayer(this, rect, data_.Timeline);
    limitBands_.push_back(limits);
    const QString separator = Q(data_.Locale.DecimalSeparator);
    // The legend beside its pane, at its top, never over the data.
    auto* side = new QCPLayoutGrid;
    plotLayout()->addElement(index, 1, side);
    side->setMargins(QMargins(0, 0, 4, 0));
    auto* legend = new QCPLegend;
    side->addElement(0, 0, legend);
    side->addElement(1, 0, new QCPLayoutElement(this));  // takes the rest of the height
    // Tiny stretch factors keep the legend row and column at their minimum size.
    side->setRowStretchFactor(0, 0.001);
    plotLayout()->setColumnStretchFactor(1, 0.001);
    legend->setLayer("legend");
    legend->setBrush(Qt::white);
    legend->setBorderPen(QPen(QColor(190, 190, 190)));
    legend->setFont(font());
    legend->setVisible(false);

    const QCPAxis::AxisType sides[] = {QCPAxis::atLeft, QCPAxis::atRight};
    // At most two value axes per pane, left then right; any more are ignored.
    for (std::size_t a = 0; a < pane.Axes.size() && a < 2; ++a) {
        const PaneAxis& axisChannels = pane.Axes[a];
        QCPAxis* axis = rect->axis(sides[a]);
        axis->setVisible(true);
        axis->setTicker(QSharedPointer<PlainTicker>::create(separator));
        std::vector<int> indexes;
        QStringList names;
        for (int channel : axisChannels.Channels) {
            const auto at = std::find(data_.Channels.begin(), data_.Channels.end(), channel);
            if (at == data_.Channels.end()) {
                continue;
            }
            const auto n = static_cast<std::size_t>(at - data_.Channels.begin());
            indexes.push_back(static_cast<int>(n));
            names.append(Q(std::string(ChannelTable[static_cast<std::size_t>(channel)].Caption)));
            auto* graph = new QCPGraph(x, axis);
            graph->setName(Q(ChannelName(channel)));
            // The colour follows the channel's place in data_.Channels.
            graph->setPen(QPen(TrendColour(static_cast<int>(n)), 1));
            graph->setAdaptiveSampling(false);
            graph->setAntialiased(false);
            graph->addToLegend(legend);
            legend->setVisible(true);
            graphs_[n] = graph;
            AddLimitBands(*limits, axis, a == 1, channel);
        }
        // The axis names its channels where two or fewer share it; the legend always does.
        const QString unit = axisChannels.Unit.empty() ? QString("no unit") : Q(axisChannels.Unit);
        // Example: channels A and B in V give "A, B (V)"; three channels give just "V".
        axis->setLabel(names.size() <= 2 ? names.join(", ") + " (" + unit + ")" : unit);
        // FitValueAxes tries these longest first: the full title, then the unit alone.
        axisTitles_[axis] = {axis->label(), "(" + unit + ")"};
        if (indexes.size() == 1) {
            axis->setLabelColor(TrendColour(indexes[0]));
        }
        parts.ValueAxes.push_back(axis);
        parts.AxisChannels.push_back(indexes);
    }
    if (legend->itemCount() == 0) {
        plotLayout()->remove(side);
    }
    // ValueAxes[0] must exist, as the pass labels and the cursor are positioned against it.
    if (pane.Axes.empty()) {
        rect->axis(QCPAxis::atLeft)->setTicker(QSharedPointer<PlainTicker>::create(separator));
        parts.ValueAxes.push_back(rect->axis(QCPAxis::atLeft));
        parts.AxisChannels.emplace_back();
    }
    if (data_.Timeline.Axis == TrendAxis::ReceptionTime) {
        AddPassBands(parts, index == 0);
    }

    parts.Cursor = new QCPItemStraightLine(this);
    parts.Cursor->setLayer("overlay");
    parts.Cursor->setClipAxisRect(rect);
    parts.Cursor->setPen(QPen(QColor(60, 60, 60), 1));
    parts.Cursor->setAntialiased(false);
    // The same x at pane ratios 0 and 1 gives a vertical line; MoveCursor sets that x.
    for (QCPItemPosition* p : {parts.Cursor->point1, parts.Cursor->point2}) {
        p->setAxes(x, parts.ValueAxes[0]);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
        p->setAxisRect(rect);
    }
    parts.Cursor->point2->setCoords(0, 1);
    parts.Cursor->setVisible(false);
    panes_.push_back(parts);
}

// Returns -1 without records or outside every pane; otherwise the pixel's x coordinate goes to
// NearestPoint.
int TrendPlot::PointAt(const QPoint& pos) const
{
    if (data_.Timeline.X.empty()) {
        return -1;
    }
    for (const PaneParts& pane : panes_) {
        if (pane.Rect->rect().contains(pos)) {
            const double x = pane.Rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
            return static_cast<int>(NearestPoint(data_.Timeline, x));
        }
    }
    return -1;
}

void TrendPlot::MoveCursor(int index)
{
    // Repeats are skipped, so moving within one point neither replots nor re-emits.
    if (index == cursorPoint_) {
        return;
    }
    cursorPoint_ = index;
    for (PaneParts& pane : panes_) {
        pane.Cursor->setVisible(index >= 0);
        if (index >= 0) {
            const double x = data_.Timeline.X[static_cast<std::size_t>(index)];
            pane.Cursor->point1->setCoords(x, 0);
            pane.Cursor->point2->setCoords(x, 1);
        }
    }
    layer("overlay")->replot();
    emit pointHovered(index);
}

void TrendPlot::leaveEvent(QEvent* event)
{
    // Hides the cursor and emits -1 as the mouse leaves.
    MoveCursor(-1);
    QCustomPlot::leaveEvent(event);
}

}  // namespace velkar::ui
