#include "view/channel_chart.h"

#include <algorithm>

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

bool BuildChart(const SharedState& state, int channel, ChartData& chart)
{
    if (!IsChannel(channel)) {
        return false;
    }
    chart.Legend = std::string(ChannelTable[static_cast<std::size_t>(channel)].Caption);
    const int rows = std::clamp(state.RecordCount, 0, MaxRecords);
    if (rows == 0) {
        return false;
    }
    chart.AutoScale = rows <= 40;
    chart.LabelEvery = LabelSpacing(rows);
    chart.Values.resize(static_cast<std::size_t>(rows));
    chart.Labels.resize(static_cast<std::size_t>(rows));
    for (int i = 1; i <= rows; ++i) {
        const TlmRecord& record = state.Records[static_cast<std::size_t>(i)];
        chart.Values[static_cast<std::size_t>(i - 1)] = record.Values[static_cast<std::size_t>(channel)];
        chart.Labels[static_cast<std::size_t>(i - 1)] = RowLabel(record.TimeText);
    }
    return true;
}

}  // namespace velkar
