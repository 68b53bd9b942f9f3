#include <iostream>
#include <string>
#include <vector>

#include "app/export_cli.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return velkar::RunExporter(args, std::cout, std::cerr, velkar::LocaleFormat::FromEnvironment(),
                               isatty(STDERR_FILENO) == 1);
}
