#include "output/trend_csv.h"

#include <algorithm>

#include "decode/utc_time.h"
#include "output/analysis_export.h"
#include "output/jsonl_writer.h"

namespace velkar {

namespace {

std::string Number(double value)
{
    if (value != value) {
        return "nan";
    }
    const std::string text = ShortestDouble(value);
    return text == "null" ? (value < 0 ? "-inf" : "inf") : text;
}

}  // namespace

std::string TrendCsvText(const SharedState& state, const TrendTimeline& timeline, std::span<const int> channels,
                         double low, double high)
{
    std::string text = "record,source,reception_time,reception_utc,onboard_time_utc";
    for (int channel : channels) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        std::string name(info.Caption);
        if (!info.Unit.empty()) {
            name += " [" + std::string(info.Unit) + "]";
        }
        text += ',' + CsvField(name);
    }
    text += "\r\n";
    const std::span<const TlmRecord> records = state.Stored();
    const auto& xs = timeline.X;
    const auto first = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), low) - xs.begin());
    const auto last = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), high) - xs.begin());
    for (std::size_t i = first; i < last && i < timeline.Records.size(); ++i) {
        const int number = timeline.Records[i];
        if (number < 1 || number > static_cast<int>(records.size())) {
            continue;
        }
        const TlmRecord& record = records[static_cast<std::size_t>(number - 1)];
        text += std::to_string(number);
        text += ',' + CsvField(state.SourceOf(record));
        text += ',' + CsvField(record.TimeText);
        text += ',';
        if (record.ReceptionMs >= 0) {
            text += IsoUtc(record.ReceptionMs, true);
        }
        text += ',' + IsoUtc(static_cast<std::int64_t>(record.OnboardTime) * 1000, false);
        for (int channel : channels) {
            text += ',' + Number(record.Values[static_cast<std::size_t>(channel)]);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace velkar
