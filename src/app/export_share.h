#pragma once

#include <string>
#include <vector>

#include "app/export_options.h"
#include "live/share_sender.h"
#include "output/share_outbox.h"

namespace velkar {

// Each server's URL (http:// or https://, no user name or password), the
// checks across the options, and each server with the token; an error
// text, empty when sound.
std::string ShareTargets(const ShareArgs& args, std::vector<live::Sharing::Target>& targets);
// What sharing says during a run (an outbox that cannot keep beacons, a
// server that refuses every post), on standard error at once; failed is
// set by either.
void SayShareEvents(live::Sharing& sharing, QObject* context, bool& failed);
// Keeps what waits only in memory where it can, prints "T taken in: N
// shared, N waiting in the outbox, N rejected" (a line per server where
// there are several) and each server's refusal or last answer, on standard
// error; 1 where the run failed, lost beacons or met a refusing server.
int EndSharing(live::Sharing& sharing, bool failed);

// velkar-export --share URL … LOG…: the beacons of the logs (those with a
// UTC reception time) into each server's outbox, posted by SiDS; ends when
// the outboxes are empty, the rest left for the next run at a signal.
// With --connect or --follow, the live exporter shares instead.
int RunShareExporter(int argc, char** argv, const ExportCommand& command);

}  // namespace velkar
