/*
 * Names and writes export files. ExportPath derives the name beside the log, WriteTextFile refuses
 * the log itself and writes through AtomicFile, and WriteExportFile chains the two into one result
 * for the status line.
 */
#include "output/export_file.h"

#include <filesystem>
#include <system_error>

#include "output/atomic_file.h"

namespace velkar {

const char* const NoInputFileText = "no input file";

namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII case is ignored, so ".CSV" counts as ".csv".
bool SameLetters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ExportPath(const std::string& inputPath, const std::string& extension)
{
    const std::string name = FileNameOf(inputPath);
    if (name.empty()) {
        return {};
    }
    const std::string folder = inputPath.substr(0, inputPath.size() - name.size());
    const std::size_t dot = name.rfind('.');
    // A leading "." names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0 || SameLetters(name.substr(dot), extension)) {
        return inputPath + extension;
    }
    return folder + name.substr(0, dot) + extension;
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // The error_code form returns false when either path does not exist yet, so a new export is
    // not refused.
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), ec);
}

std::string WrittenText(const std::string& path)
{
    return path + " has been written";
}

ExportResult WriteTextFile(const std::string& path, const std::string& text, const std::string& avoid)
{
    ExportResult result;
    result.Path = path;
    if (!avoid.empty() && IsSameFile(path, avoid)) {
        result.Outcome = WriteFailureText({}, "it is the log the export is made from");
        return result;
    }
    AtomicFile file(path);
    // Commit is asked even when Open failed; a false Commit puts file.Error() in the outcome.
    if (file.Open()) {
        file.Write(text);
    }
    if (!file.Commit()) {
        result.Outcome = WriteFailureText({}, file.Error());
        return result;
    }
    result.Written = true;
    // The path is left out of this text because Status() puts Path before Outcome.
    result.Outcome = WrittenText({});
    return result;
}

ExportResult WriteExportFile(const std::string& inputPath, const std::string& extension, const std::string& text)
{
    const std::string path = ExportPath(inputPath, extension);
    if (path.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteTextFile(path, text, inputPath);
}

}  // namespace velkar
