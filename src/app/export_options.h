#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/share_outbox.h"

namespace velkar {

// velkar-export --help: every option, whole-log and live.
extern const char* const ExportUsage;
// A usage error as the exporter says it: the reason, then the usage.
std::string UsageFailure(const std::string& why);

// What a velkar-export run that reads whole logs is asked for.
struct ExportOptions {
    std::vector<std::string> Logs;
    std::string JsonlPath;  // empty: none
    std::string CsvPath;    // empty: none
    std::string AnalysisCsvPath;
    std::string FramesPath;
    std::string TlmPath;    // empty: none
    long TlmRecord = 0;
    bool Help = false;
    bool Merge = false;
    bool Stats = false;
    bool All = false;
    // --server URL [--from T] [--to T] [--token-file F]: the logs are a
    // server's answer, read with merge on; ServerShown names it in the
    // summary in place of the file it was downloaded to.
    std::string ServerUrl;
    std::string From, To, TokenFile;
    std::string ServerShown;

    // A log as the summary and messages name it.
    const std::string& LogName(const std::string& path) const { return ServerShown.empty() ? path : ServerShown; }

    std::vector<const std::string*> Outputs() const
    {
        std::vector<const std::string*> outputs;
        for (const std::string* path : {&JsonlPath, &CsvPath, &AnalysisCsvPath, &FramesPath, &TlmPath}) {
            if (!path->empty()) {
                outputs.push_back(path);
            }
        }
        return outputs;
    }
};

// The source and limits of a live run (--connect / --follow); --seconds
// also ends a sharing run.
struct LiveOptions {
    std::string Host;
    std::uint16_t Port = 0;  // 0: no --connect
    std::string FollowPath;
    std::string RecordPath;
    std::uint64_t Count = 0;    // 0: no limit
    std::uint64_t Seconds = 0;  // 0: no limit
};

// The sharing options of a run: the servers, the station, the token's file.
struct ShareArgs {
    std::vector<std::string> Urls;  // as given; checked where they are used
    ShareStation Station;
    std::string TokenFile;
    bool RetryRejected = false;  // what a server refused earlier goes again
    bool Wanted() const { return !Urls.empty(); }
};

// Which run the options ask for: whole logs, live (--connect or --follow,
// sharing beside it), or sharing logs (--share without a live source).
enum class ExportMode { Logs, Live, Share };

struct ExportCommand {
    ExportMode Mode = ExportMode::Logs;
    ExportOptions Options;  // the logs and outputs (a live run writes --jsonl and --frames)
    LiveOptions Live;
    ShareArgs Share;
};

// Fills the command from the arguments (without the program name). Returns
// an error text, empty when the arguments are sound.
std::string ParseExportCommand(const std::vector<std::string>& args, ExportCommand& command);

}  // namespace velkar
