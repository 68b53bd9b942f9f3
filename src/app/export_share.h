#pragma once

#include <string>
#include <vector>

#include "live/share_sender.h"
#include "output/share_outbox.h"

namespace velkar {

// The sharing options of a run: the servers, the station, the token's file.
struct ShareArgs {
    std::vector<std::string> Urls;
    ShareStation Station;
    std::string TokenFile;
    bool Wanted() const { return !Urls.empty(); }
};

// Takes one of --share, --callsign, --locator, --lat, --lon, --norad and
// --token-file (false for any other option); error says what is wrong
// with its value.
bool TakeShareOption(const std::string& option, const std::string& value, ShareArgs& args, std::string& error);
// The checks across the options, and each server with the token; an error
// text, empty when sound.
std::string ShareTargets(const ShareArgs& args, std::vector<live::Sharing::Target>& targets);
// "N shared, N waiting in the outbox, N rejected" and each server's last
// failure, on standard error.
void PrintShareSummary(const live::Sharing& sharing);

// The arguments ask to share beacons: --share.
bool IsShareCommand(const std::vector<std::string>& args);

// velkar-export --share URL … LOG…: the beacons of the logs (those with a
// UTC reception time) into each server's outbox, posted by SiDS; ends when
// the outboxes are empty, the rest left for the next run at a signal.
// With --connect or --follow, the live exporter shares instead.
int RunShareExporter(int argc, char** argv, const std::vector<std::string>& args);

}  // namespace velkar
