#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/export_cli.h"
#include "app/export_options.h"
#if VELKAR_LIVE
#include "app/export_live.h"
#include "app/export_share.h"
#include "app/export_server.h"
#endif
#include "platform/platform.h"

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A closed standard output is a write error in every mode (exit status
    // 1), so that no temporary file is left behind by a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::ios::sync_with_stdio(false);
    // The outputs' bytes as written, CR LF where a form has it and nowhere else.
    velkar::platform::UseBinaryOutput(stdout);
    velkar::platform::UseUtf8Console();
    velkar::ExportCommand command;
    if (const std::string usage = velkar::ParseExportCommand(velkar::platform::Arguments(argc, argv), command);
        !usage.empty()) {
        std::cerr << velkar::UsageFailure(usage);
        return 2;
    }
#if VELKAR_LIVE
    // A live run shares too; --share alone shares logs.
    if (command.Mode == velkar::ExportMode::Live) {
        return velkar::RunLiveExporter(argc, argv, command);
    }
    if (command.Mode == velkar::ExportMode::Share) {
        return velkar::RunShareExporter(argc, argv, command);
    }
    const velkar::ServerFetch fetch = velkar::FetchFromServer;
#else
    const velkar::ServerFetch fetch;
#endif
    return velkar::RunLogExport(command.Options, std::cout, std::cerr, velkar::LocaleFormat::FromEnvironment(),
                                velkar::platform::IsTerminal(stderr), fetch);
}
