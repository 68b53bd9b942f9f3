#include "output/output_clash.h"

#include <filesystem>
#include <system_error>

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
    const fs::path ca = fs::weakly_canonical(pa, ec);
    if (ec) {
        return a == b;
    }
    const fs::path cb = fs::weakly_canonical(pb, ec);
    return ec ? a == b : ca == cb;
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
