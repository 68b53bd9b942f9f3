#pragma once

#include <string>

#include "decode/read_state.h"  // FileNameOf
#include "intake/window_link.h"   // StatusLine

namespace velkar {

// The log's own file name with its extension (from its last ".") replaced
// by extension (".csv"); a name without one, or whose extension already is
// that one, gets it appended, so the export never takes the log's name.
// A "." in a folder name never counts. Empty when the path names no file.
std::string ExportPath(const std::string& inputPath, const std::string& extension);

// Both paths name one existing file (links included).
bool IsSameFile(const std::string& a, const std::string& b);

struct ExportResult {
    bool Written = false;
    std::string Path;     // empty when no file was attempted
    std::string Outcome;  // what became of it, after the path on the status line
    StatusLine Status() const { return {Path, Outcome}; }
};

extern const char* const NoInputFileText;  // "no input file"

// "<path> has been written"
std::string WrittenText(const std::string& path);

// Writes an export beside the log through a temporary file, never over the
// log itself; the status reads as the status line shows it.
ExportResult WriteExportFile(const std::string& inputPath, const std::string& extension, const std::string& text);

// Writes text to path as AtomicFile does; refuses the file avoid.
ExportResult WriteTextFile(const std::string& path, const std::string& text, const std::string& avoid);

}  // namespace velkar
