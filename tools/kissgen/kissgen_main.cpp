// kissgen: writes a synthetic KISS log of one pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "platform/platform.h"

namespace {

// Returns the exit status 2 so callers can return Usage() directly.
int Usage()
{
    std::fputs("Usage: kissgen [--beacons N] [--seed S] [--start UNIX_SECONDS] [--interval SECONDS] [--binary-stamps] [--noisy] OUT\n",
               stderr);
    return 2;
}

// Accepts only when strtoll consumed at least one character and nothing is left over: "12" passes,
// while "" and "12x" fail.
bool Number(const char* text, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    velkar::kiss::PassOptions options;
    const std::vector<std::string> args = velkar::platform::Arguments(argc, argv);
    const char* out = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        long long v = 0;
        const bool hasValue = i + 1 < args.size();
        // The value is consumed with ++i only after the option name matched and another argument
        // remains; a negative beacon count is refused.
        if (args[i] == "--beacons" && hasValue && Number(args[++i].c_str(), v) && v >= 0) {
            options.Beacons = static_cast<int>(v);
        } else if (args[i] == "--seed" && hasValue && Number(args[++i].c_str(), v)) {
            options.Seed = static_cast<std::uint32_t>(v);
        } else if (args[i] == "--start" && hasValue && Number(args[++i].c_str(), v)) {
            options.StartUnix = v;
        } else if (args[i] == "--interval" && hasValue && Number(args[++i].c_str(), v)) {
            options.IntervalSeconds = static_cast<int>(v);
        } else if (args[i] == "--noisy") {
            options.Noisy = true;
        } else if (args[i] == "--binary-stamps") {
            options.BinaryStamps = true;
        } else if (args[i][0] != '-' && out == nullptr) {
            out = args[i].c_str();
        } else {
            return Usage();
        }
    }
    if (out == nullptr) {
        return Usage();
    }
    // The whole log is built in memory before the file is opened.
    const velkar::kiss::Bytes log = velkar::kiss::GeneratePass(options);
    std::FILE* f = velkar::platform::OpenFile(out, "wb");
    if (f == nullptr) {
        std::perror(out);
        return 1;
    }
    // A short write and a failing fclose are both reported, because buffered data may only reach
    // the file when it is closed.
    const bool ok = std::fwrite(log.data(), 1, log.size(), f) == log.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(out);
        return 1;
    }
    return 0;
}
