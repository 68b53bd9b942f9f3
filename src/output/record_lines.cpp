/*
 * Builds export text into a caller's buffer: the analysis CSV (commas, CR LF), one JSON object per
 * line, frame lines of hex, and the locale's CSV (semicolons). Each record line is a lead, the
 * channels in ChannelTable order, and a tail, and the lead and tail pieces are public so other
 * writers can put them around their own channel text. Channel values are written either by
 * AppendShortest each time or by a ChannelTexts, which gets the per-channel separators from
 * JsonSeparators or CsvSeparators. Those separators and the JSON keys are built once, on first
 * use, as function-local statics.
 */
#include "output/record_lines.h"

#include <array>
#include <charconv>

#include "decode/shortest_double.h"
#include "decode/utc_time.h"
#include "output/analysis_export.h"
#include "output/channel_texts.h"
#include "output/jsonl_writer.h"

namespace velkar {

namespace {

// "\"Packet ID\": ", ", \"Mode\": " and the like, made once.
const std::array<std::string, ChannelCount>& JsonKeys()
{
    // Built on the first call only; the language makes that first initialisation run once even
    // with several threads. Channel 0 has no leading ", " because it comes right after the brace
    // that opens "channels".
    static const std::array<std::string, ChannelCount> keys = [] {
        std::array<std::string, ChannelCount> k;
        for (int c = 0; c < ChannelCount; ++c) {
            k[static_cast<std::size_t>(c)] = (c > 0 ? ", " : "") + JsonString(std::string(ChannelTable[static_cast<std::size_t>(c)].Caption)) + ": ";
        }
        return k;
    }();
    return keys;
}

void AppendNumber(std::string& out, std::uint64_t value)
{
    // A 64-bit value has at most 20 decimal digits, so 24 characters always hold the result and
    // to_chars cannot run out of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace

const ChannelSeparators& JsonSeparators()
{
    // In JSON the separator before each value is that channel's key, so a ChannelTexts writes the
    // keys and the values in one pass.
    static const ChannelSeparators separators(JsonKeys());
    return separators;
}

const ChannelSeparators& CsvSeparators()
{
    // Every channel, the first included, gets a comma before it, because the first channel follows
    // the last leading column.
    static const ChannelSeparators separators = [] {
        std::array<std::string, ChannelCount> commas;
        commas.fill(",");
        return ChannelSeparators(commas);
    }();
    return separators;
}

// Must name, in the same order, the five fields that AppendAnalysisLeading writes.
const char* const AnalysisLeadingColumns = "record,source,reception_time,reception_utc,onboard_time_utc";

std::string AnalysisColumn(int channel)
{
    // channel must lie in 0 to ChannelCount - 1. The whole name, unit included, goes through
    // CsvField as one field.
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    std::string name(info.Caption);
    if (!info.Unit.empty()) {
        name += " [" + std::string(info.Unit) + "]";
    }
    return CsvField(name);
}

std::string AnalysisCsvHeader(bool merged)
{
    std::string text = AnalysisLeadingColumns;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        text += ',' + AnalysisColumn(channel);
    }
    // These two columns match the ones AppendAnalysisCsvTail adds for a merged store.
    if (merged) {
        text += ",heard_by,sources";
    }
    return text + "\r\n";
}

void AppendAnalysisLeading(std::string& out, const RecordStore& store, const TlmRecord& record, std::uint64_t number)
{
    AppendNumber(out, number);
    out += ',';
    out += CsvField(store.SourceOf(record));
    out += ',';
    out += CsvField(record.TimeText);
    out += ',';
    // With no reception time (negative ms) the field stays empty, but its comma is still written
    // so the columns stay aligned.
    if (record.ReceptionMs >= 0) {
        out += IsoUtc(record.ReceptionMs, true);
    }
    out += ',';
    // OnboardTime is in seconds and is widened before it is scaled to milliseconds: 1000 s becomes
    // 1000000 ms.
    out += IsoUtc(static_cast<std::int64_t>(record.OnboardTime) * 1000, false);
}

void AppendAnalysisCsvLine(std::string& out, const RecordStore& store, const TlmRecord& record, std::uint64_t number,
                           ChannelTexts* texts)
{
    AppendAnalysisLeading(out, store, record, number);
    // The last argument is false here and true for JSON, as with AppendShortest in the same
    // format.
    if (texts != nullptr) {
        texts->Append(out, record, CsvSeparators(), false);
    } else {
        for (double value : record.Values) {
            out += ',';
            AppendShortest(out, value, false);
        }
    }
    AppendAnalysisCsvTail(out, store, record);
}

void AppendAnalysisCsvTail(std::string& out, const RecordStore& store, const TlmRecord& record)
{
    // The count of stations that heard the record, then their list as one quoted field.
    if (store.Merged()) {
        out += ',';
        AppendNumber(out, record.HeardBy.size());
        out += ',';
        out += QuotedField(HeardByText(store, record));
    }
    out += "\r\n";
}

void AppendJsonLine(std::string& out, const RecordStore& store, const TlmRecord& r, std::uint64_t number,
                    ChannelTexts* texts)
{
    AppendJsonLead(out, r, number);
    if (texts != nullptr) {
        texts->Append(out, r, JsonSeparators(), true);
    } else {
        const auto& keys = JsonKeys();
        // keys has ChannelCount entries, and r.Values is indexed the same way.
        for (std::size_t c = 0; c < keys.size(); ++c) {
            out += keys[c];
            AppendShortest(out, r.Values[c], true);
        }
    }
    AppendJsonTail(out, store, r);
}

void AppendJsonLead(std::string& out, const TlmRecord& r, std::uint64_t number)
{
    // The whole line reads as {"record": 7, "reception_time": "…", "onboard_time": 123,
    // "channels": {…}, "reception_utc": …, "source": "…"}, with the merged fields added before the
    // final brace.
    out += "{\"record\": ";
    AppendNumber(out, number);
    out += ", \"reception_time\": ";
    AppendJsonString(out, r.TimeText);
    out += ", \"onboard_time\": ";
    AppendNumber(out, r.OnboardTime);
    out += ", \"channels\": {";
}

void AppendJsonTail(std::string& out, const RecordStore& store, const TlmRecord& r)
{
    // Fields added later come after the first ones, which stay in place.
    out += "}, \"reception_utc\": ";
    // JSON null when there is no reception time, where the analysis CSV leaves the field empty.
    if (r.ReceptionMs >= 0) {
        AppendJsonString(out, IsoUtc(r.ReceptionMs, true));
    } else {
        out += "null";
    }
    out += ", \"source\": ";
    AppendJsonString(out, store.SourceOf(r));
    if (store.Merged()) {
        out += ", \"heard_by\": ";
        AppendNumber(out, r.HeardBy.size());
        out += ", \"sources\": [";
        for (std::size_t i = 0; i < r.HeardBy.size(); ++i) {
            const Heard& heard = r.HeardBy[i];
            // A separator goes only between array elements, so the first element has none.
            out += i > 0 ? ", " : "";
            out += "{\"file\": " + JsonString(HeardSource(store, heard));
            out += ", \"reception_time\": " + JsonString(heard.TimeText) + "}";
        }
        out += "], \"conflict\": ";
        out += r.Conflict ? "true" : "false";
    }
    out += "}\n";
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count)
{
    // Both nibbles index 0 to 15, so the table is never read past its 16 digits: 0xA7 becomes
    // "A7".
    static const char hex[] = "0123456789ABCDEF";
    // Written in place: one resize, no check per character.
    const std::size_t at = out.size();
    out.resize(at + 2 * count);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        *p++ = hex[bytes[i] >> 4];
        *p++ = hex[bytes[i] & 0x0F];
    }
}

void AppendFrameLine(std::string& out, const TlmRecord& record)
{
    out += ReceptionIso(record);
    out += '|';
    // The frame's first byte is left out and the rest is written as hex, the same bytes
    // ShareBeaconOf copies.
    AppendHex(out, record.Frame.data() + 1, record.Frame.size() - 1);
    out += '\n';
}

std::string CsvHeader()
{
    // Every column, the last one too, is followed by a semicolon, and record lines keep the same
    // shape.
    std::string text = "time;";
    for (const ChannelInfo& channel : ChannelTable) {
        text += channel.Caption;
        text += ';';
    }
    return text + "\r\n";
}

void AppendCsvLine(std::string& out, const TlmRecord& record, const LocaleFormat& locale)
{
    out += UnixToDate(record.OnboardTime, locale);
    out += ';';
    for (double value : record.Values) {
        out += NumberText(value, locale);
        out += ';';
    }
    out += "\r\n";
}

}  // namespace velkar
