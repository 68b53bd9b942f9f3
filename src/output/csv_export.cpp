#include "output/csv_export.h"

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
    for (const TlmRecord& record : state.Stored()) {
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
