/*
 * Parses nconvert's command line into Options and returns the first error as text in ParseResult
 * instead of exiting. Quiet comes from a scan of the whole list before the main pass, so it holds
 * even when parsing stops early. Options with values read them through the value lambda, which
 * advances the shared index, and a later option replaces an earlier one of the same name.
 */
#include "options.h"

#include <algorithm>

namespace nconvert {

const char* const Usage =
    "usage: nconvert [-out png] [-transpcolor R G B] [-colors N] [-quiet] [-D] FILE...";

namespace {

// A decimal number in [low, high]; no sign, no blanks.
std::optional<int> NumberIn(const std::string& text, int low, int high)
{
    // At most three digits, so stoi cannot overflow; "0255", "+5" and " 5" are all refused.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args)
{
    ParseResult result;
    Options& opts = result.Opts;
    opts.Quiet = std::find(args.begin(), args.end(), "-quiet") != args.end();

    // Returns a copy of the result with the message set, keeping the options parsed so far, Quiet
    // included.
    auto fail = [&](std::string message) {
        result.Error = std::move(message);
        return result;
    };
    // The value after args[i], or nothing at the end of the list.
    auto value = [&](size_t& i) -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-out") {
            const std::string* format = value(i);
            if (!format) {
                return fail("-out needs a format");
            }
            // "-out png" is accepted but changes nothing.
            if (*format != "png") {
                return fail("-out " + *format + ": only png is supported");
            }
        } else if (arg == "-transpcolor") {
            // Reads three values in order, as in "-transpcolor 255 0 255"; a failure partway
            // leaves TransparentColor unset, because it is assigned only after all three.
            int rgb[3];
            for (int& part : rgb) {
                const std::string* text = value(i);
                if (!text) {
                    return fail("-transpcolor needs three values R G B");
                }
                const std::optional<int> number = NumberIn(*text, 0, 255);
                if (!number) {
                    return fail("-transpcolor " + *text + ": each of R G B must be 0 to 255");
                }
                part = *number;
            }
            opts.TransparentColor = Rgb{rgb[0], rgb[1], rgb[2]};
        } else if (arg == "-colors") {
            const std::string* text = value(i);
            if (!text) {
                return fail("-colors needs a number");
            }
            const std::optional<int> number = NumberIn(*text, 2, 256);
            if (!number) {
                return fail("-colors " + *text + ": must be 2 to 256");
            }
            opts.Colors = *number;
        } else if (arg == "-quiet") {
        } else if (arg == "-D") {
            opts.DeleteInput = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else if (arg.empty()) {
            return fail("empty file name");
        } else {
            opts.Inputs.push_back(arg);
        }
    }
    // At least one input file is required.
    if (opts.Inputs.empty()) {
        return fail("no input file");
    }
    return result;
}

}  // namespace nconvert
