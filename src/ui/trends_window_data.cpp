// What the Trends window draws of the store: kept current as the store
// changes, with the statistics and readout of what is visible.
#include <QTableWidget>
#include <QTabWidget>
#include <QComboBox>
#include <QLabel>
#include <QTableView>

#include "ui/trend_plot.h"
#include "ui/trend_readout.h"
#include "ui/trends_window.h"
#include "ui/violation_model.h"
#include "view/text_extent.h"

namespace velkar::ui {

namespace {

// Converts a std::string to a QString, reading its bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// A replaced store is drawn whole, so any pending throttled redraw is dropped. A hidden window is
// left dirty, and no appends are scheduled until a Refresh clears the flag.
void TrendsWindow::StoreReplaced()
{
    dirty_ = true;
    appendedTimer_.stop();
    if (isVisible()) {
        Refresh();
    }
}

// Starts the timer only when none is pending, so a burst of appends ends in one redraw when it
// fires. Nothing is scheduled while dirty or hidden, because the next Refresh rebuilds from the
// whole store anyway.
void TrendsWindow::RecordsAppended(int /*count*/)
{
    if (!dirty_ && isVisible() && !appendedTimer_.isActive()) {
        appendedTimer_.start();
    }
}

// Rolled-out records take the same throttled path as appended ones; neither uses the count.
void TrendsWindow::RecordsRolledOut(int count)
{
    RecordsAppended(count);
}

void TrendsWindow::RedrawAppended()
{
    // Nothing to do while a full Refresh is still owed or while nobody can see the plot.
    if (dirty_ || !isVisible()) {
        return;
    }
    // A view of everything goes on showing everything; a zoom stays.
    const QCPRange visible = plot_->VisibleRange();
    // Both ranges are read before Rebuild, so full is the old extent. Example: visible 0..100 and
    // full 0..100 count as whole, so after an append ShowAll widens the view to the new 0..120. A
    // zoom of 20..60 is left as it is.
    const QCPRange full = plot_->FullRange();
    const bool wholeShown = plot_->Empty() || (visible.lower <= full.lower && visible.upper >= full.upper);
    Rebuild();
    if (wholeShown) {
        plot_->ShowAll();
    }
}

void TrendsWindow::Refresh()
{
    // The flag is cleared first, so that appends arriving from now on get scheduled. Limits are
    // read again before Rebuild, since Rebuild hands limits_ both to the plot and to the violation
    // search. ShowAll then drops any zoom.
    dirty_ = false;
    ReadLimits();
    Rebuild();
    plot_->ShowAll();
}

void TrendsWindow::Rebuild()
{
    // Everything derived is rebuilt from the whole store, in this order: timeline, channel values,
    // panes, violations, then the plot. Statistics and readout come last because they read the
    // plot's data, which Show has just replaced.
    const std::span<const TlmRecord> records = context_.Store.Records();
    TrendAxis axis = axis_;
    TrendPlotData data;
    data.Timeline = BuildTimeline(records, axis, gapFactor_);
    // This fallback holds for this draw only: axis_ keeps the user's choice, while the box below
    // shows the axis actually drawn.
    if (axis == TrendAxis::ReceptionTime && !records.empty() && data.Timeline.X.empty()) {
        axis = TrendAxis::RecordNumber;  // nothing has a time: show the records at all
        data.Timeline = BuildTimeline(records, axis, gapFactor_);
        ShowStatus("No record has a reception time: drawn against record number");
    } else if (axis == TrendAxis::ReceptionTime && data.Timeline.Untimed > 0) {
        ShowStatus(QString("%1 records without a reception time are not drawn; \"Record number\" shows them")
                       .arg(data.Timeline.Untimed));
    }
    // Box index 0 is reception time and 1 is record number.
    axisBox_->setCurrentIndex(axis == TrendAxis::ReceptionTime ? 0 : 1);
    data.Channels = channels_;
    for (int channel : channels_) {
        data.Values.push_back(ChannelValues(records, data.Timeline, channel));
    }
    data.Panes = AssignPanes(channels_, paneMode_);
    data.Limits = limits_.Channels;
    data.Locale = context_.Locale;
    std::vector<Violation> found = FindViolations(records, data.Timeline, channels_, limits_);
    // Tab 1 is the violations tab; its title carries the count of violations found.
    tabs_->setTabText(1, QString("Violations (%1)").arg(found.size()));
    violationModel_->Set(std::move(found), limits_);
    // Columns as wide as their texts (the time never wraps); the level takes the rest.
    violations_->resizeColumnsToContents();
    // Room for a few value labels in every pane.
    plot_->setMinimumHeight(std::max(160, 55 * int(data.Panes.size())));
    // From here on the drawn data is reached through plot_->Data(), not through data.
    plot_->Show(std::move(data));
    UpdateStatistics();
    FitReadoutHeight();
    // The readout follows the cursor point against the new data. A negative point shows the hint
    // (see ShowReadout).
    ShowReadout(plot_->CursorPoint());
}

void TrendsWindow::UpdateStatistics()
{
    const StatisticsTable table = VisibleStatistics();
    // clear() drops the cells and the header items alike, so the table is refilled from scratch. A
    // row shorter than the header leaves its last cells empty.
    statistics_->clear();
    statistics_->setRowCount(int(table.Rows.size()));
    statistics_->setColumnCount(int(table.Header.size()));
    for (std::size_t column = 0; column < table.Header.size(); ++column) {
        statistics_->setHorizontalHeaderItem(int(column), new QTableWidgetItem(Q(table.Header[column])));
    }
    for (std::size_t row = 0; row < table.Rows.size(); ++row) {
        for (std::size_t column = 0; column < table.Rows[row].size(); ++column) {
            statistics_->setItem(int(row), int(column), new QTableWidgetItem(Q(table.Rows[row][column])));
        }
    }
    statistics_->resizeColumnsToContents();
}

std::vector<TrendStatistics> TrendsWindow::VisibleStatisticsValues() const
{
    // One TrendStatistics per drawn channel, in the order of data.Values, taken over the x range
    // now visible, so zooming changes the figures.
    const QCPRange range = plot_->VisibleRange();
    const TrendPlotData& data = plot_->Data();
    std::vector<TrendStatistics> stats;
    for (const std::vector<double>& values : data.Values) {
        stats.push_back(StatisticsOver(data.Timeline, values, range.lower, range.upper));
    }
    return stats;
}

StatisticsTable TrendsWindow::VisibleStatistics() const
{
    return StatisticsCells(context_.Store.Records(), plot_->Data().Channels, VisibleStatisticsValues(),
                           context_.Locale);
}

QString TrendsWindow::StatisticsText() const
{
    // Uses the same visible-range values as the table, so the copied text matches what is shown.
    return Q(velkar::StatisticsText(context_.Store.Records(), plot_->Data().Channels, VisibleStatisticsValues(),
                                    context_.Locale));
}

namespace {

// The readout's entries from its text: the title, then "<caption>  <value>" a line.
std::pair<QString, std::vector<TrendReadout::Entry>> ReadoutParts(const std::string& text)
{
    // Example: "#12  10:00:01\nTemp  21.5 V" gives the title "#12  10:00:01" and one entry, Temp
    // with 21.5 V, coloured TrendColour(0). A line without two spaces keeps its whole text as the
    // caption, with an empty value.
    const QStringList parts = Q(text).split('\n');
    std::vector<TrendReadout::Entry> entries;
    for (int i = 1; i < parts.size(); ++i) {
        const int at = parts[i].indexOf("  ");
        entries.push_back({parts[i].left(at), at < 0 ? QString() : parts[i].mid(at + 2), TrendColour(i - 1)});
    }
    return {parts.value(0), entries};
}

}  // namespace

void TrendsWindow::ShowReadout(int index)
{
    const TrendPlotData& data = plot_->Data();
    const std::string text =
        index >= 0
            ? ReadoutText(context_.Store.Records(), data.Timeline, std::size_t(index), data.Channels, context_.Locale)
            : std::string();
    // A negative index (no cursor point) or empty text shows the hint instead of values. Otherwise
    // the full text also becomes the tooltip.
    if (text.empty()) {
        readout_->ShowHint();
        return;
    }
    const auto [title, entries] = ReadoutParts(text);
    readout_->ShowValues(title, entries);
    readout_->setToolTip(Q(text));
}

// The readout's height from the widest texts its channels show.
void TrendsWindow::FitReadoutHeight()
{
    const auto records = context_.Store.Records();
    const TrendPlotData& data = plot_->Data();
    // Sizes for the worst case. The title uses the largest record number (at least 1) and the time
    // of the last drawn record. Timeline.Records holds numbers counted from 1, hence the - 1.
    QString title = "#" + QString::number(std::max<std::size_t>(records.size(), 1));
    if (!data.Timeline.Records.empty()) {
        title += "  " + Q(ShownTime(records[std::size_t(data.Timeline.Records.back() - 1)], context_.Locale));
    }
    std::vector<TrendReadout::Entry> entries;
    const QFontMetrics metrics(readout_->font());
    for (std::size_t n = 0; n < data.Channels.size(); ++n) {
        const int channel = data.Channels[n];
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        QString widest;
        for (const std::string& candidate : ShownTextCandidates(channel, context_.Locale)) {
            // Widths are compared in pixels of the readout's own font, since texts with the same
            // number of characters can differ in width.
            if (metrics.horizontalAdvance(Q(candidate)) > metrics.horizontalAdvance(widest)) {
                widest = Q(candidate);
            }
        }
        const QString unit = info.Unit.empty() ? QString() : " " + Q(std::string(info.Unit));
        entries.push_back({Q(std::string(info.Caption)), widest + unit, TrendColour(int(n))});
    }
    readout_->SetWidest(title, entries);
}

}  // namespace velkar::ui
