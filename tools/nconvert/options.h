#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nconvert {

struct Rgb {
    int R = 0;
    int G = 0;
    int B = 0;
};

struct Options {
    std::optional<Rgb> TransparentColor;
    int Colors = 256;
    bool Quiet = false;
    bool DeleteInput = false;
    std::vector<std::string> Inputs;
};

struct ParseResult {
    Options Opts;
    std::string Error;  // empty: the command line is good
};

// Options in any order, each value in the arguments right after its name.
// -quiet counts wherever it stands, so a usage error is silent too.
ParseResult ParseOptions(const std::vector<std::string>& args);

extern const char* const Usage;

}  // namespace nconvert
