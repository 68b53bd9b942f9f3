#include <iostream>
#include <string>
#include <vector>

#include "app/export_cli.h"
#if VELKAR_LIVE
#include "app/export_live.h"
#endif

#include <unistd.h>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
#if VELKAR_LIVE
    if (velkar::IsLiveCommand(args)) {
        return velkar::RunLiveExporter(argc, argv, args);
    }
#endif
    return velkar::RunExporter(args, std::cout, std::cerr, velkar::LocaleFormat::FromEnvironment(),
                               isatty(STDERR_FILENO) == 1);
}
