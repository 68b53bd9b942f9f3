/*
 * Turns the store's records into a chart of one channel, with the hover text for a row. BuildChart
 * fills ChartData with values, row labels, reception times and, for a merged store, the stations
 * that heard each record. LabelSpacing and AddSubSecondLabels choose which rows carry labels and
 * how many decimals of a second those labels need. HoverText reads a filled chart back by a row
 * number counted from 1.
 */
#include "view/channel_chart.h"

#include <algorithm>
#include <cstdio>

#include "view/record_view.h"
#include "view/utf8_text.h"

namespace velkar {

namespace {

bool IsChannel(int channel)
{
    return channel >= 0 && channel < ChannelCount;
}

}  // namespace

std::uint32_t ValueBoxBackground(int channel, int chosen)
{
    return channel == chosen ? ChosenBackground : PlainBackground;
}

std::string FrameCaption(int channel)
{
    if (!IsChannel(channel)) {
        return {};
    }
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    // Always adds the parentheses; ChannelName below drops them for a channel without a unit.
    return std::string(info.Caption) + " (" + std::string(info.Unit) + ")";
}

std::string ChannelName(int channel)
{
    if (!IsChannel(channel)) {
        return {};
    }
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    return info.Unit.empty() ? std::string(info.Caption) : FrameCaption(channel);
}

// Rounds rows / 40 to the nearest whole number, a tie going to the even one. Examples: 60 rows
// gives 2, 100 gives 2, 70 gives 2, 50 gives 1. Up to 40 rows, every row is labelled.
int LabelSpacing(int rows)
{
    if (rows <= 40) {
        return 1;
    }
    const int whole = rows / 40;
    const int twice = (rows % 40) * 2;
    if (twice > 40 || (twice == 40 && whole % 2 == 1)) {
        return whole + 1;
    }
    return whole;
}

std::string RowLabel(const std::string& timeText)
{
    return CharacterSlice(timeText, 11, 8);
}

void AddSubSecondLabels(std::vector<std::string>& labels, const std::vector<std::int64_t>& ms, int every,
                        const LocaleFormat& locale)
{
    const std::size_t step = static_cast<std::size_t>(std::max(1, every));
    const std::size_t rows = std::min(labels.size(), ms.size());
    // The least number of decimals that tells apart every pair of
    // neighbouring ticks that reads alike and lies apart.
    int decimals = 0;
    // Only labelled ticks, every step-th row, are compared. Pairs with different labels, a missing
    // time (negative) or equal instants need no decimals.
    for (std::size_t i = step; i < rows; i += step) {
        const std::int64_t a = ms[i - step];
        const std::int64_t b = ms[i];
        if (labels[i].empty() || labels[i] != labels[i - step] || a < 0 || b < 0 || a == b) {
            continue;
        }
        int needed = 1;
        // Example: 5230 and 5270 ms share 52 hundreds but differ in tens, so two decimals are
        // needed. Three is the most.
        for (std::int64_t unit = 100; needed < 3 && a / unit == b / unit; unit /= 10) {
            ++needed;
        }
        decimals = std::max(decimals, needed);
    }
    if (decimals == 0) {
        return;
    }
    static constexpr int Divisor[] = {1000, 100, 10, 1};
    // Every labelled row gets the same number of decimals, not only those in an alike pair.
    // Example: with two decimals, 230 ms becomes 230 % 1000 / 10 = 23, written "23" after the
    // separator.
    for (std::size_t i = 0; i < rows; i += step) {
        if (ms[i] >= 0 && !labels[i].empty()) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%0*d", decimals,
                          static_cast<int>(ms[i] % 1000 / Divisor[decimals]));
            labels[i] += locale.DecimalSeparator + digits;
        }
    }
}

bool BuildChart(const RecordStore& store, int channel, ChartData& chart, const LocaleFormat& locale)
{
    if (!IsChannel(channel)) {
        return false;
    }
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    chart.Channel = channel;
    chart.Legend = std::string(info.Caption);
    chart.Unit = std::string(info.Unit);
    const auto records = store.Records();
    if (records.empty()) {
        return false;
    }
    const int rows = static_cast<int>(records.size());
    // Up to 40 rows, AutoScale is set and every row takes part in the decimals; beyond that, only
    // every LabelEvery-th row does.
    chart.AutoScale = rows <= 40;
    chart.LabelEvery = LabelSpacing(rows);
    chart.Values.resize(records.size());
    chart.Labels.resize(records.size());
    chart.ReceptionTimes.resize(records.size());
    chart.ReceptionUtc.resize(records.size());
    // Stations stays empty for an unmerged store, and HoverText then adds no "heard by" part.
    chart.Stations.assign(store.Merged() ? records.size() : 0, std::string());
    std::vector<std::int64_t> instants(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        chart.Values[i] = records[i].Values[static_cast<std::size_t>(channel)];
        chart.Labels[i] = RowLabel(records[i].TimeText);
        chart.ReceptionTimes[i] = records[i].TimeText;
        // A non-negative ReceptionMs marks the time as UTC; the same instant feeds the decimals.
        chart.ReceptionUtc[i] = records[i].ReceptionMs >= 0;
        instants[i] = records[i].ReceptionMs;
        if (store.Merged()) {
            chart.Stations[i] = HeardText(store, records[i], locale);
        }
    }
    AddSubSecondLabels(chart.Labels, instants, chart.AutoScale ? 1 : chart.LabelEvery, locale);
    return true;
}

std::string HoverText(const ChartData& chart, int row, const LocaleFormat& locale)
{
    // Rows count from 1; zero, a negative row or one past the end gives empty text.
    if (row < 1 || static_cast<std::size_t>(row) > chart.Values.size()) {
        return {};
    }
    const std::size_t i = static_cast<std::size_t>(row - 1);
    std::string text = "#" + std::to_string(row);
    if (i < chart.ReceptionTimes.size() && !chart.ReceptionTimes[i].empty()) {
        text += "  " + chart.ReceptionTimes[i];
        if (i < chart.ReceptionUtc.size() && chart.ReceptionUtc[i]) {
            text += " UTC";
        }
    }
    // A chart with a negative Channel is written as a plain number instead of a channel's grid
    // value.
    text += "\n" + (chart.Channel >= 0 ? GridValueText(chart.Values[i], chart.Channel, locale)
                                      : NumberText(chart.Values[i], locale));
    if (!chart.Unit.empty()) {
        text += " " + chart.Unit;
    }
    if (i < chart.Stations.size()) {
        text += "\nheard by\n" + chart.Stations[i];
    }
    return text;
}

}  // namespace velkar
