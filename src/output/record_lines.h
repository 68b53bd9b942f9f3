#pragma once

#include <cstdint>
#include <string>

#include "decode/record_store.h"
#include "view/locale_format.h"

namespace velkar {

class ChannelTexts;
struct ChannelSeparators;

// One line per record for each machine-readable export, appended to a
// buffer: no allocation per value, numbers through std::to_chars.

// Header line and record line of the analysis CSV (CR LF).
std::string AnalysisCsvHeader(bool merged);
// A channel's column name, "Batt Volt [V]" ("Mode" without a unit), and the
// columns before the channels: header and a record's fields, each without
// the separator after it.
std::string AnalysisColumn(int channel);
extern const char* const AnalysisLeadingColumns;
void AppendAnalysisLeading(std::string& out, const RecordStore& store, const TlmRecord& record, std::uint64_t number);
// texts: where a long run keeps its values' texts (see ChannelTexts); the
// same lines without it.
void AppendAnalysisCsvLine(std::string& out, const RecordStore& store, const TlmRecord& record, std::uint64_t number,
                           ChannelTexts* texts = nullptr);

// What comes after the channels: the merged columns and CR LF.
void AppendAnalysisCsvTail(std::string& out, const RecordStore& store, const TlmRecord& record);

// One JSON object and LF.
void AppendJsonLine(std::string& out, const RecordStore& store, const TlmRecord& record, std::uint64_t number,
                    ChannelTexts* texts = nullptr);
// Its text before the channels, up to the brace that opens them, and after
// them, from the brace that closes them.
void AppendJsonLead(std::string& out, const TlmRecord& record, std::uint64_t number);
void AppendJsonTail(std::string& out, const RecordStore& store, const TlmRecord& record);

// What goes before each channel's value: a JSON key, or a comma in the CSV.
const ChannelSeparators& JsonSeparators();
const ChannelSeparators& CsvSeparators();

// The bytes as upper-case hex digits.
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count);

// "<reception time, ISO 8601>|<hex>" and LF.
void AppendFrameLine(std::string& out, const TlmRecord& record);

// The locale's CSV: header and record line (CR LF).
std::string CsvHeader();
void AppendCsvLine(std::string& out, const TlmRecord& record, const LocaleFormat& locale);

}  // namespace velkar
