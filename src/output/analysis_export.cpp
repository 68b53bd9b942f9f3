#include "output/analysis_export.h"

#include "decode/shared_state.h"
#include "decode/utc_time.h"
#include "output/jsonl_writer.h"

namespace velkar {

namespace {

// JSON writes null for what it cannot hold; a CSV reader takes these.
std::string CsvNumber(double value)
{
    if (value != value) {
        return "nan";
    }
    const std::string text = ShortestDouble(value);
    return text == "null" ? (value < 0 ? "-inf" : "inf") : text;
}

}  // namespace

std::string QuotedField(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string CsvField(const std::string& text)
{
    return text.find_first_of(",\"\r\n") == std::string::npos ? text : QuotedField(text);
}

std::string HeardByText(const SharedState& state, const TlmRecord& record)
{
    std::string text;
    for (const Heard& heard : record.HeardBy) {
        if (!text.empty()) {
            text += ';';
        }
        text += state.Sources.size() > heard.Source ? state.Sources[heard.Source] : std::string();
        text += '@';
        text += heard.TimeText;
    }
    return text;
}

std::string ReceptionIso(const TlmRecord& record)
{
    if (record.ReceptionMs >= 0) {
        return IsoUtc(record.ReceptionMs, true);
    }
    return IsoFromTimeText(record.TimeText);
}

std::string AnalysisCsvText(const SharedState& state)
{
    std::string text = "record,source,reception_time,reception_utc,onboard_time_utc";
    for (const ChannelInfo& channel : ChannelTable) {
        std::string name(channel.Caption);
        if (!channel.Unit.empty()) {
            name += " [" + std::string(channel.Unit) + "]";
        }
        text += ',' + CsvField(name);
    }
    if (state.Merged) {
        text += ",heard_by,sources";
    }
    text += "\r\n";
    int number = 0;
    for (const TlmRecord& record : state.Stored()) {
        text += std::to_string(++number);
        text += ',' + CsvField(state.SourceOf(record));
        text += ',' + CsvField(record.TimeText);
        text += ',';
        if (record.ReceptionMs >= 0) {
            text += IsoUtc(record.ReceptionMs, true);
        }
        text += ',' + IsoUtc(static_cast<std::int64_t>(record.OnboardTime) * 1000, false);
        for (double value : record.Values) {
            text += ',' + CsvNumber(value);
        }
        if (state.Merged) {
            text += ',' + std::to_string(record.HeardBy.size());
            text += ',' + QuotedField(HeardByText(state, record));
        }
        text += "\r\n";
    }
    return text;
}

ExportResult WriteAnalysisCsvFile(const SharedState& state)
{
    if (state.InputPath.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteExportFile(state.InputPath, ".analysis.csv", AnalysisCsvText(state));
}

std::string FrameLinesText(const SharedState& state)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const TlmRecord& record : state.Stored()) {
        text += ReceptionIso(record);
        text += '|';
        for (std::size_t i = 1; i < record.Frame.size(); ++i) {
            text += hex[record.Frame[i] >> 4];
            text += hex[record.Frame[i] & 0x0F];
        }
        text += '\n';
    }
    return text;
}

}  // namespace velkar
