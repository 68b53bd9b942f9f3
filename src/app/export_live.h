#pragma once

#include "app/export_options.h"

namespace velkar {

// velkar-export --connect HOST:PORT / --follow LOG: one line per beacon as
// it arrives, written out after each read, until --count beacons, --seconds, or
// SIGINT/SIGTERM. Returns a usage error's code (2) or 1 when the run cannot
// start; otherwise ends the process with 0 done, 1 an output or recording
// could not be written.
int RunLiveExporter(int argc, char** argv, const ExportCommand& command);

}  // namespace velkar
