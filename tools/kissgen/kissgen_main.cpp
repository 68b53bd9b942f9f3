// kissgen: writes a synthetic KISS log of one pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pass_generator.h"

namespace {

int Usage()
{
    std::fputs("Usage: kissgen [--beacons N] [--seed S] [--start UNIX_SECONDS] [--interval SECONDS] [--binary-stamps] OUT\n",
               stderr);
    return 2;
}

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
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        long long v = 0;
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--beacons") == 0 && hasValue && Number(argv[++i], v) && v >= 0) {
            options.Beacons = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue && Number(argv[++i], v)) {
            options.Seed = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(argv[i], "--start") == 0 && hasValue && Number(argv[++i], v)) {
            options.StartUnix = v;
        } else if (std::strcmp(argv[i], "--interval") == 0 && hasValue && Number(argv[++i], v)) {
            options.IntervalSeconds = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--binary-stamps") == 0) {
            options.BinaryStamps = true;
        } else if (argv[i][0] != '-' && out == nullptr) {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if (out == nullptr) {
        return Usage();
    }
    const velkar::kiss::Bytes log = velkar::kiss::GeneratePass(options);
    std::FILE* f = std::fopen(out, "wb");
    if (f == nullptr) {
        std::perror(out);
        return 1;
    }
    const bool ok = std::fwrite(log.data(), 1, log.size(), f) == log.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(out);
        return 1;
    }
    return 0;
}
