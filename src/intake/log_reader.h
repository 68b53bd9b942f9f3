#pragma once

#include <string>
#include <string_view>

#include "intake/kiss_reader.h"

namespace velkar {

class LogInput;

// What a log holds, told from its first lines as text (comments and blank
// lines passed over): JSON or frame lines by the majority of the lines that
// open a JSON value ("{" or "[") or are frame lines, a KISS log where none
// is either.
enum class LogForm { Kiss, FrameLines, Json };
LogForm SniffLogForm(std::string_view head);

// Reads one log of any form, as LoadKissFile reads a KISS log. A file that
// looks like JSON or frame lines but gives not one beacon is read as a KISS
// log after all, where that finds beacons or the file gave no readable entry.
LoadResult LoadLogFile(RecordStore& store, ReadState& reading, const std::string& path, WindowLink& link,
                       const ReadHooks& hooks = {});

// Reads the input as a KISS log through the reader's fixed buffer.
LoadResult ReadKissInput(ReadState& reading, LogInput& input, BeaconSink& sink);

}  // namespace velkar
