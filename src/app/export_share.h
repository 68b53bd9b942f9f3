#pragma once

#include <string>
#include <vector>

namespace velkar {

// The arguments ask to share beacons: --share.
bool IsShareCommand(const std::vector<std::string>& args);

// velkar-export --share URL … : the beacons of the logs (those with a UTC
// reception time), or those arriving with --connect / --follow, into each
// server's outbox and posted by SiDS; ends when the input is done and the
// outboxes are empty, or after --seconds, the rest left for the next run.
int RunShareExporter(int argc, char** argv, const std::vector<std::string>& args);

}  // namespace velkar
