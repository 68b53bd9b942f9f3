#include "output/csv_export.h"

#include <algorithm>

#include "decode/shared_state.h"

namespace velkar {

std::string CsvText(const SharedState& state, const LocaleFormat& locale)
{
    std::string text = "time;";
    for (const ChannelInfo& channel : ChannelTable) {
        text += channel.Caption;
        text += ';';
    }
    text += "\r\n";
    const int count = std::clamp(state.RecordCount, 0, MaxRecords);
    for (int r = 1; r <= count; ++r) {
        const TlmRecord& record = state.Records[static_cast<std::size_t>(r)];
        text += UnixToDate(record.OnboardTime, locale);
        text += ';';
        for (double value : record.Values) {
            text += NumberText(value, locale);
            text += ';';
        }
        text += "\r\n";
    }
    return text;
}

ExportResult WriteCsvFile(const SharedState& state, const LocaleFormat& locale)
{
    if (state.InputPath.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteExportFile(state.InputPath, ".csv", CsvText(state, locale));
}

}  // namespace velkar
