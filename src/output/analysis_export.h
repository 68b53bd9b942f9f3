#pragma once

#include <string>

#include "decode/record_store.h"
#include "output/export_file.h"

namespace velkar {

// The same in every locale and time zone: RFC 4180 (comma, CR LF, quotes
// only where a field needs them), UTF-8, '.' decimals. A header line
// "record,source,reception_time,reception_utc,onboard_time_utc,<caption> [<unit>],..."
// and a line per stored record; values as the shortest text that reads back
// to the same double. Merged logs add "heard_by" and "sources" (quoted).
std::string AnalysisCsvText(const RecordStore& store);

// Write Analysis CSV File: "<log>.analysis.csv" beside the log loaded last.
ExportResult WriteAnalysisCsvFile(const RecordStore& store, const std::string& inputPath);

// One line per stored beacon: "<reception time, ISO 8601>|<the 140 bytes
// after the command byte, upper-case hex>", LF; the time is empty when
// unknown.
std::string FrameLinesText(const RecordStore& store);

// A text a spreadsheet would run as a formula: it begins with '=', '+',
// '-', '@', TAB or CR and is not a number.
bool FormulaLike(const std::string& text);
// A CSV field, quoted where it holds a comma, a quote, CR or LF; a
// formula-like text quoted after an apostrophe, so that it shows as text.
std::string CsvField(const std::string& text);
// A CSV field, always quoted; a formula-like text after an apostrophe.
std::string QuotedField(const std::string& text);

// The stations that heard a merged record, in reading order:
// "<log file name>@<its reception time text>" joined by ';'.
std::string HeardByText(const RecordStore& store, const TlmRecord& record);

// The reception instant of a record as ISO 8601: with milliseconds and Z
// where the binary stamp gave it, from the text ("2018-05-12T14:39:37", no
// zone) where that is a date and time, else empty.
std::string ReceptionIso(const TlmRecord& record);

}  // namespace velkar
