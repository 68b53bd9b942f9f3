#pragma once

#include <string>
#include <vector>

namespace velkar {

// velkar-export --help: every option, whole-log and live.
extern const char* const ExportUsage;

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

    // The output file named by an option of one file argument, or null.
    std::string* FileOption(const std::string& option)
    {
        if (option == "--jsonl") {
            return &JsonlPath;
        }
        if (option == "--csv") {
            return &CsvPath;
        }
        if (option == "--analysis-csv") {
            return &AnalysisCsvPath;
        }
        if (option == "--frames") {
            return &FramesPath;
        }
        return nullptr;
    }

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

// Fills options from the arguments (without the program name). Returns an
// error text, empty when the arguments are sound.
std::string ParseExportArguments(const std::vector<std::string>& args, ExportOptions& options);

}  // namespace velkar
