#include "output/csv_export.h"

#include "decode/shared_state.h"
#include "output/record_lines.h"

namespace velkar {

std::string CsvText(const SharedState& state, const LocaleFormat& locale)
{
    std::string text = CsvHeader();
    for (const TlmRecord& record : state.Store.Records()) {
        AppendCsvLine(text, record, locale);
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
