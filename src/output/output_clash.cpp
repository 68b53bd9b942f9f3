#include "output/output_clash.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace velkar {

namespace {

namespace fs = std::filesystem;

// Where a path leads once its links are followed, made absolute as far as
// it exists: a link that names a file not made yet leads to that name.
fs::path Resolved(const std::string& path)
{
    fs::path p = fs::u8path(path);
    platform::ResolveLinks(p);
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p : canonical;
}

// One file, whether or not it exists yet: existing files by identity,
// others by the path they would be made at.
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
    // Links followed, then names as the system compares them (on Windows
    // without case, trailing dots and blanks, short names).
    return platform::ComparableName(pa) == platform::ComparableName(pb) ||
           platform::ComparableName(Resolved(a)) == platform::ComparableName(Resolved(b));
}

std::string Named(const std::string& path)
{
    return path == "-" ? std::string("standard output") : path;
}

bool IsStandardOutput(const std::string& path, const std::optional<platform::FileIdentity>& standardOutput)
{
    return standardOutput && platform::IdentityOf(fs::u8path(path)) == standardOutput;
}

}  // namespace

std::string OutputClash(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                        StandardOutputUse use)
{
    bool named = false;
    for (const std::string& out : outputs) {
        named = named || out == "-";
    }
    const std::optional<platform::FileIdentity> standardOutput =
        named || use == StandardOutputUse::Always ? platform::StandardOutputIdentity() : std::nullopt;
    for (const std::string& in : inputs) {
        if (IsStandardOutput(in, standardOutput)) {
            return "standard output is " + in + ", one of the logs read; it is not written over";
        }
    }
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
            if (named && IsStandardOutput(out, standardOutput)) {
                return "two outputs go to standard output: " + out + " is standard output";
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
