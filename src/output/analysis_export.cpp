/*
 * Turns a record store into export text: the analysis CSV (a header from AnalysisCsvHeader, then a
 * line per record numbered from 1) and the frame lines. It also holds the field quoting those
 * lines use. CsvField leaves plain text bare and quotes text with a comma, quote or line break. It
 * puts an apostrophe before text a spreadsheet would take as a formula.
 */
#include "output/analysis_export.h"

#include <charconv>
#include <string_view>

#include "decode/record_store.h"
#include "decode/utc_time.h"
#include "output/jsonl_writer.h"
#include "output/record_lines.h"

namespace velkar {

bool FormulaLike(const std::string& text)
{
    // Only text starting with '=', '+', '-', '@', TAB or CR can be run as a formula; other text is
    // never treated as one.
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) {
        return false;
    }
    // from_chars takes no leading '+', so it is skipped. "+12" and "-3.5" read fully as numbers
    // and stay bare, while "=SUM(A1)" fails and "-1x" stops early, so both are formula-like.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    double number = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
    return error != std::errc() || end != text.data() + text.size();
}

std::string QuotedField(const std::string& text)
{
    // Shown as text, never run: a leading apostrophe (OWASP's rule).
    std::string quoted = FormulaLike(text) ? "\"'" : "\"";
    // Quotes inside are doubled, as RFC 4180 wants: a"b becomes "a""b".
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
    // "abc" stays bare, "a,b" becomes "a,b" in quotes, and "=1+1" becomes "'=1+1" in quotes.
    return text.find_first_of(",\"\r\n") == std::string::npos && !FormulaLike(text) ? text : QuotedField(text);
}

std::string HeardByText(const RecordStore& store, const TlmRecord& record)
{
    std::string text;
    for (const Heard& heard : record.HeardBy) {
        if (!text.empty()) {
            text += ';';
        }
        text += HeardSource(store, heard);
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
    // Without a binary stamp the reception time text is converted instead, which may give an empty
    // string.
    return IsoFromTimeText(record.TimeText);
}

std::string AnalysisCsvText(const RecordStore& store)
{
    std::string text = AnalysisCsvHeader(store.Merged());
    std::uint64_t number = 0;
    for (const TlmRecord& record : store.Records()) {
        AppendAnalysisCsvLine(text, store, record, ++number);
    }
    return text;
}

ExportResult WriteAnalysisCsvFile(const RecordStore& store, const std::string& inputPath)
{
    // With no loaded log there is no folder to write beside, so the export fails before any text
    // is built.
    if (inputPath.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteExportFile(inputPath, ".analysis.csv", AnalysisCsvText(store));
}

std::string FrameLinesText(const RecordStore& store)
{
    std::string text;
    for (const TlmRecord& record : store.Records()) {
        AppendFrameLine(text, record);
    }
    return text;
}

}  // namespace velkar
