/*
 * Builds the CSV export: the header, then one line per stored record in store order, written
 * beside the log through WriteExportFile.
 */
#include "output/csv_export.h"

#include "decode/record_store.h"
#include "output/record_lines.h"

namespace velkar {

std::string CsvText(const RecordStore& store, const LocaleFormat& locale)
{
    std::string text = CsvHeader();
    for (const TlmRecord& record : store.Records()) {
        AppendCsvLine(text, record, locale);
    }
    return text;
}

ExportResult WriteCsvFile(const RecordStore& store, const std::string& inputPath, const LocaleFormat& locale)
{
    // With no log loaded, nothing is built or written.
    if (inputPath.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteExportFile(inputPath, ".csv", CsvText(store, locale));
}

}  // namespace velkar
