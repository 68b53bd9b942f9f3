// The Trends plot's visible x range (zoom, pan, reset), shared by its panes,
// and what each change redraws: decimated points, value axes, time labels.
#include "ui/trend_plot.h"

#include <algorithm>
#include <cmath>

#include "view/tick_choice.h"

namespace velkar::ui {

namespace {

// Seconds in a day. Reception times are seconds since the epoch, so whole UTC days start at
// multiples of this.
constexpr double Day = 86400;

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::tm CalendarAt(double seconds)
{
    // Flooring and clamping to the unsigned 32-bit range come before the cast, so the cast cannot
    // overflow: a negative time reads as 0, and a time past 4294967295 reads as that value.
    return CalendarOf(static_cast<std::uint32_t>(std::clamp(std::floor(seconds), 0.0, 4294967295.0)));
}

}  // namespace

TimeTicker::TimeTicker()
{
    // Ticks are placed in UTC, so the day boundaries the ticker steps over are the same multiples
    // of Day that createLabelVector tests for a new day.
    setDateTimeSpec(Qt::UTC);
}

void KeepLabelsApart(const QCPAxis* axis, QVector<double>& ticks, QVector<double>* subTicks,
                     QVector<QString>* tickLabels, const std::function<QVector<QString>(const QVector<double>&)>& label)
{
    // With fewer than two ticks there is nothing to thin.
    if (axis == nullptr || ticks.size() < 2) {
        return;
    }
    const QFontMetrics metrics(axis->tickLabelFont());
    // Labels QCustomPlot already made are reused when they match the ticks one for one. Otherwise
    // they are built with label, because tickLabels may be null or stale.
    const QVector<QString> labels = tickLabels != nullptr && tickLabels->size() == ticks.size() ? *tickLabels : label(ticks);
    std::vector<TickExtent> extents;
    for (int i = 0; i < ticks.size(); ++i) {
        double width = 0;
        for (const QString& line : labels[i].split('\n')) {
            width = std::max(width, double(metrics.horizontalAdvance(line)));
        }
        extents.push_back({axis->coordToPixel(ticks[i]), width});
    }
    // SpacedTicks returns the indices of the ticks whose label extents, at their pixel positions,
    // stay two spaces' width apart.
    const std::vector<std::size_t> kept = SpacedTicks(extents, metrics.horizontalAdvance(QStringLiteral("  ")));
    // When every tick is kept, the ticks, subticks and labels are left exactly as generated.
    if (kept.size() == static_cast<std::size_t>(ticks.size())) {
        return;
    }
    QVector<double> thinned;
    for (std::size_t i : kept) {
        thinned.append(ticks[static_cast<int>(i)]);
    }
    ticks = thinned;
    if (subTicks != nullptr) {
        // Subticks were spaced between the original ticks, so they are dropped rather than left
        // misplaced.
        subTicks->clear();
    }
    // The labels are made again because their decimals and day lines depend on the step between
    // neighbouring ticks, and thinning widens that step.
    if (tickLabels != nullptr) {
        *tickLabels = label(ticks);
    }
}

// About as many ticks as labels of the time of day fit, then thinned until
// none overlap.
void TimeTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                          QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels)
{
    if (Axis != nullptr) {
        const QFontMetrics metrics(Axis->tickLabelFont());
        const int room = std::max(1, Axis->axisRect()->width());
        // Two thirds of the axis width divided by one clock label's width, held between 2 and 6.
        // For example, 900 px of room with a 50 px label gives 1800 / 150 = 12, which is clamped
        // to 6.
        setTickCount(std::clamp(room * 2 / (metrics.horizontalAdvance(QStringLiteral("00:00:00")) * 3), 2, 6));
    }
    QCPAxisTickerDateTime::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    // The thinning relabels through the overridden createLabelVector, so the kept ticks keep this
    // class's format.
    KeepLabelsApart(Axis, ticks, subTicks, tickLabels, [&](const QVector<double>& kept) {
        return createLabelVector(kept, locale, formatChar, precision);
    });
}

// The Qt locale and format arguments are ignored. The text comes from FormatCalendar and the
// window's Locale. The step is read from the first two ticks, so the ticks are taken to be evenly
// spaced.
QVector<QString> TimeTicker::createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int)
{
    QVector<QString> labels;
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
    const bool days = ticks.size() > 1 && ticks.back() - ticks.front() >= Day;
    // Enough decimals of a second that no two ticks read alike.
    int decimals = 0;
    // For example, a step of 0.05 s gives 0.5 and then 5, so 2 decimals. A step of 1 s or more
    // gives none, and at most 3 decimals are used.
    while (decimals < 3 && step * std::pow(10.0, decimals) < 0.999) {
        ++decimals;
    }
    const char* pattern = step < 60 ? "%H:%M:%S" : "%H:%M";
    for (int i = 0; i < ticks.size(); ++i) {
        const double t = ticks[i];
        // Half of the last shown digit is added before flooring, so a fraction that would round up
        // carries into the second. For example, 12.9996 with 3 decimals becomes 13 with a fraction
        // of round(-0.4) = 0, giving ".000".
        const double whole = std::floor(t + 0.5 * std::pow(10.0, -decimals));
        QString label = Q(FormatCalendar(pattern, CalendarAt(whole), std::string()));
        if (decimals > 0) {
            // After such a carry the fraction can round to -0, so it is held at no less than 0.
            const double fraction = std::round((t - whole) * std::pow(10.0, decimals));
            label += Q(Locale.DecimalSeparator) +
                     QString("%1").arg(static_cast<int>(std::max(0.0, fraction)), decimals, 10, QChar('0'));
        }
        const bool newDay = i > 0 && std::floor(t / Day) != std::floor(ticks[i - 1] / Day);
        // Every label gets a day line when the ticks span a day or more. Otherwise only a tick
        // that crosses a UTC midnight from its neighbour gets one.
        if (days || newDay) {
            label += "\n" + Q(DayText(t, Locale));
        }
        labels.append(label);
    }
    return labels;
}

QCPRange TrendPlot::FullRange() const
{
    const std::vector<double>& x = data_.Timeline.X;
    // With no records, record numbers show a slot around record 1, and times show today's UTC day
    // from the wall clock.
    if (x.empty()) {
        if (data_.Timeline.Axis == TrendAxis::RecordNumber) {
            return QCPRange(0.5, 1.5);
        }
        const double now = std::floor(QDateTime::currentSecsSinceEpoch() / Day) * Day;
        return QCPRange(now, now + Day);
    }
    if (data_.Timeline.Axis == TrendAxis::RecordNumber) {
        // Half a record on each side keeps the first and last points inside the plot.
        return QCPRange(x.front() - 0.5, x.back() + 0.5);
    }
    const double span = x.back() - x.front();
    // The pad is the largest of half the median step, 1% of the span, and one second. For example,
    // records from 1000 to 2000 s with a median step of 10 give max(5, 10, 1) = 10, so the range
    // is 990 to 2010.
    const double pad = std::max({data_.Timeline.MedianStep / 2, span * 0.01, 1.0});
    return QCPRange(x.front() - pad, x.back() + pad);
}

QCPRange TrendPlot::VisibleRange() const
{
    // Reading the first pane is enough because XRangeChanged gives every pane the same range. At
    // least one pane must exist.
    return panes_.front().Rect->axis(QCPAxis::atBottom)->range();
}

void TrendPlot::SetVisibleRange(const QCPRange& range)
{
    // Going through XRangeChanged applies the same clamping and pane sync as a user's zoom or pan.
    XRangeChanged(range);
}

void TrendPlot::ShowAll()
{
    SetVisibleRange(FullRange());
}

// Every pane follows the range one of them was given, within the data.
void TrendPlot::XRangeChanged(const QCPRange& asked)
{
    // This guards against re-entry while the panes' axes are being set below.
    if (syncing_) {
        return;
    }
    syncing_ = true;
    const QCPRange full = FullRange();
    const double least = 2.0;  // two records, or two seconds
    QCPRange range = asked;
    // A request as wide as the data or wider shows all the data. A narrower one is widened to the
    // least width about its centre, then shifted, not shrunk, to lie inside the data. For example,
    // full 0..100 with 95..110 asked becomes 85..100.
    if (range.size() >= full.size()) {
        range = full;
    } else {
        if (range.size() < least) {
            range = QCPRange(range.center() - least / 2, range.center() + least / 2);
        }
        if (range.lower < full.lower) {
            range = QCPRange(full.lower, full.lower + range.size());
        } else if (range.upper > full.upper) {
            range = QCPRange(full.upper - range.size(), full.upper);
        }
    }
    for (const PaneParts& pane : panes_) {
        pane.Rect->axis(QCPAxis::atBottom)->setRange(range);
    }
    syncing_ = false;
    // The redraw and the signal come after the flag is cleared, so anything they trigger may set
    // the range again.
    Redraw();
    emit visibleRangeChanged();
}

void TrendPlot::Redraw(bool immediate)
{
    const QCPRange range = VisibleRange();
    const QCPAxisRect* first = panes_.front().Rect;
    // Columns are counted in device pixels, so a high-DPI screen keeps about one point per
    // physical column. The count is at least 1.
    const int columns = std::max(1, static_cast<int>(std::lround(first->width() * devicePixelRatioF())));
    drawnColumns_ = columns;
    const TrendTimeline& t = data_.Timeline;
    const std::span<const double> x(t.X);
    std::vector<Decimated> drawn(graphs_.size());
    QVector<QCPGraphData> points;
    for (std::size_t c = 0; c < graphs_.size(); ++c) {
        // Each channel is cut to the visible range and the column count. DecimatePasses also
        // writes into extrema_[c].
        drawn[c] = DecimatePasses(x, data_.Values[c], t.Passes, range.lower, range.upper, columns, &extrema_[c]);
        const Decimated& d = drawn[c];
        points.resize(static_cast<int>(d.X.size()));
        for (std::size_t i = 0; i < d.X.size(); ++i) {
            points[static_cast<int>(i)] = QCPGraphData(d.X[i], d.Y[i]);
        }
        // The true flag tells QCustomPlot the decimated X values are already in ascending order.
        graphs_[c]->data()->set(points, true);
    }
    // Each value axis follows its visible data.
    for (PaneParts& pane : panes_) {
        for (std::size_t a = 0; a < pane.ValueAxes.size(); ++a) {
            double low = 0;
            // low above high means no channel has given data yet, so the first channel with data
            // takes both bounds.
            double high = -1;
            for (int c : pane.AxisChannels[a]) {
                const Decimated& d = drawn[static_cast<std::size_t>(c)];
                // A channel whose Low exceeds its High has nothing in view and is skipped.
                if (d.Low <= d.High) {
                    low = high < low ? d.Low : std::min(low, d.Low);
                    high = std::max(high, d.High);
                }
            }
            // When none of the axis's channels has visible data, its previous range stays. An axis
            // with no channels at all gets 0..1.
            if (low > high) {
                if (pane.AxisChannels[a].empty()) {
                    pane.ValueAxes[a]->setRange(0, 1);
                }
                continue;
            }
            const double span = high - low;
            // The pad is 6% of the span. A flat line gets 5% of its value, at least 0.5. For
            // example, 10..20 becomes 9.4..20.6, a constant 100 becomes 95..105, and a constant 0
            // becomes -0.5..0.5.
            const double pad = span > 0 ? span * 0.06 : std::max(std::fabs(high) * 0.05, 0.5);
            pane.ValueAxes[a]->setRange(low - pad, high + pad);
        }
    }
    ApplyTimeFormat();
    PlacePassLabels();
    // The caller chooses between an immediate repaint and a replot queued for the event loop.
    replot(immediate ? QCustomPlot::rpImmediateRefresh : QCustomPlot::rpQueuedReplot);
}

// The title names the dates of the records in view; nothing is invented
// where there is no record.
void TrendPlot::ApplyTimeFormat()
{
    // Only the reception-time axis gets this dated title.
    if (data_.Timeline.Axis != TrendAxis::ReceptionTime) {
        return;
    }
    const std::vector<double>& x = data_.Timeline.X;
    // The title and tick labels go on the last pane's bottom axis.
    QCPAxis* axis = panes_.back().Rect->axis(QCPAxis::atBottom);
    // With no records, the tick labels are hidden and the title stays plain.
    axis->setTickLabels(!x.empty());
    QString label = "Reception time";
    if (!x.empty()) {
        const QCPRange range = VisibleRange();
        // The view is clipped to the first and last record, so the padding around them names no
        // day without records.
        const double first = std::max(range.lower, x.front());
        const double last = std::min(range.upper, x.back());
        // When the view lies wholly before the first record or after the last, first exceeds last
        // and no date is added.
        if (first <= last) {
            const QString from = Q(DayText(first, data_.Locale));
            const QString to = Q(DayText(last, data_.Locale));
            label += ", " + (from == to ? from : from + " \u2013 " + to);
        }
        label += data_.Timeline.Utc ? " (UTC)" : " (station clock)";
    }
    // Shortened in its middle where the pane is narrower: its start and its clock stay.
    const QFontMetrics metrics(axis->labelFont());
    // The title is elided to the axis rect width minus 4 px, at least 1.
    axis->setLabel(metrics.elidedText(label, Qt::ElideMiddle, std::max(1, axis->axisRect()->width() - 4)));
    // The unshortened title is kept on the axis under the property FullTitle.
    axis->setProperty("FullTitle", label);
}

}  // namespace velkar::ui
