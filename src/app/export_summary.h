#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/export_options.h"
#include "decode/read_state.h"
#include "intake/open_command.h"

namespace velkar {

// Control characters shown as '.', so the summary stays one line each.
std::string Printable(const std::string& text);
// "(none)" for an empty text, else the text as Printable gives it.
std::string OrNone(const std::string& text);

// What the summary says of the records.
struct RecordCounts {
    std::uint64_t Stored = 0;
    std::string FirstTime, LastTime;  // "(none)" where there is no record
};

// The records of the store.
RecordCounts CountsOf(const RecordStore& store);

// What was read, on standard output or, where an output took it, on standard
// error; 1 when standard output could not be written.
int Summarise(const ExportOptions& options, const RecordStore& store, const ReadState& reading,
              const OpenResult& read, const RecordCounts& counts, std::ostream& out, std::ostream& err);

}  // namespace velkar
