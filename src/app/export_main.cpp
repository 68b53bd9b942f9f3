#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/export_cli.h"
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
    const std::vector<std::string> args = velkar::platform::Arguments(argc, argv);
#if VELKAR_LIVE
    // A live run shares too; --share alone shares logs.
    if (velkar::IsLiveCommand(args)) {
        return velkar::RunLiveExporter(argc, argv, args);
    }
    if (velkar::IsShareCommand(args)) {
        return velkar::RunShareExporter(argc, argv, args);
    }
#endif
#if VELKAR_LIVE
    const velkar::ServerFetch fetch = velkar::FetchFromServer;
#else
    const velkar::ServerFetch fetch;
#endif
    return velkar::RunExporter(args, std::cout, std::cerr, velkar::LocaleFormat::FromEnvironment(),
                               velkar::platform::IsTerminal(stderr), fetch);
}
