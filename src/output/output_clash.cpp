#include "output/output_clash.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace velkar {

namespace {

namespace fs = std::filesystem;

// One file, whether or not it exists yet: existing files by identity,
// others by the absolute path they would be made at.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    const fs::path pa = fs::u8path(a), pb = fs::u8path(b);
    if (fs::equivalent(pa, pb, ec)) {
        return true;
    }
    const bool aExists = fs::exists(pa, ec), bExists = fs::exists(pb, ec);
    if (aExists || bExists) {
        return false;
    }
    // Names as the system compares them (on Windows without case, trailing
    // dots and blanks, short names).
    return platform::ComparableName(pa) == platform::ComparableName(pb);
}

std::string Named(const std::string& path)
{
    return path == "-" ? std::string("standard output") : path;
}

}  // namespace

std::string OutputClash(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& out = outputs[i];
        if (out != "-" && platform::IsReservedDeviceName(fs::u8path(out))) {
            return out + " names a device (CON, PRN, AUX, COM1-9 and LPT1-9 are devices in every folder, whatever"
                         " the extension); it is not written. NUL takes an output and keeps nothing.";
        }
        if (out != "-") {
            for (const std::string& in : inputs) {
                if (SameFile(out, in)) {
                    return out + (out == in ? "" : " is the same file as " + in + ", which") +
                           " is one of the logs read; it is not written over";
                }
            }
        }
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (out == outputs[j] || (out != "-" && outputs[j] != "-" && SameFile(out, outputs[j]))) {
                return "two outputs go to " + Named(out);
            }
        }
    }
    return {};
}

}  // namespace velkar
