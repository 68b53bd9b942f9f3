#pragma once

#include <string>

#include "output/export_file.h"
#include "view/locale_format.h"

namespace velkar {

class RecordStore;

// A header line and one line per record, every field ended by ";", CR LF.
std::string CsvText(const RecordStore& store, const LocaleFormat& locale);

// Write CSV File: beside the log loaded last.
ExportResult WriteCsvFile(const RecordStore& store, const std::string& inputPath, const LocaleFormat& locale);

}  // namespace velkar
