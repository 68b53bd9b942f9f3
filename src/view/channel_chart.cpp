#include "view/channel_chart.h"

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

bool BuildChart(const RecordStore& store, int channel, ChartData& chart)
{
    if (!IsChannel(channel)) {
        return false;
    }
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    chart.Legend = std::string(info.Caption);
    chart.Unit = std::string(info.Unit);
    const auto records = store.Records();
    if (records.empty()) {
        return false;
    }
    const int rows = static_cast<int>(records.size());
    chart.AutoScale = rows <= 40;
    chart.LabelEvery = LabelSpacing(rows);
    chart.Values.resize(records.size());
    chart.Labels.resize(records.size());
    chart.ReceptionTimes.resize(records.size());
    chart.ReceptionUtc.resize(records.size());
    chart.Stations.assign(store.Merged() ? records.size() : 0, std::string());
    for (std::size_t i = 0; i < records.size(); ++i) {
        chart.Values[i] = records[i].Values[static_cast<std::size_t>(channel)];
        chart.Labels[i] = RowLabel(records[i].TimeText);
        chart.ReceptionTimes[i] = records[i].TimeText;
        chart.ReceptionUtc[i] = records[i].ReceptionMs >= 0;
        if (store.Merged()) {
            chart.Stations[i] = HeardText(store, records[i]);
        }
    }
    return true;
}

std::string HoverText(const ChartData& chart, int row, const LocaleFormat& locale)
{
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
    text += "\n" + NumberText(chart.Values[i], locale);
    if (!chart.Unit.empty()) {
        text += " " + chart.Unit;
    }
    if (i < chart.Stations.size()) {
        text += "\nheard by\n" + chart.Stations[i];
    }
    return text;
}

}  // namespace velkar
