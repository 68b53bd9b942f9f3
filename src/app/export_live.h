#pragma once

#include <string>
#include <vector>

namespace velkar {

// The arguments ask for a live run: --connect or --follow.
bool IsLiveCommand(const std::vector<std::string>& args);

// velkar-export --connect HOST:PORT / --follow LOG: one line per beacon as
// it arrives, written out after each read, until --count beacons, --seconds, or
// SIGINT/SIGTERM. Returns a usage error's code (2) or 1 when the run cannot
// start; otherwise ends the process with 0 done, 1 an output or recording
// could not be written.
int RunLiveExporter(int argc, char** argv, const std::vector<std::string>& args);

}  // namespace velkar
