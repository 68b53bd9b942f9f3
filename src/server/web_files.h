#pragma once

#include <optional>
#include <string>

namespace velkar::server {

struct WebFile {
    std::string Type;
    std::string Body;
};

// The browser pages' files: "/" is web/index.html, "/web/<name>" a file of
// the pages' folder, "/dygraphs/<name>" Debian's dygraphs. Names are plain
// file names (letters, digits, '.', '-', '_'); nothing else is looked up.
// Files are read once and kept.
std::optional<WebFile> FindWebFile(const std::string& path);

// The pages' folder: beside the installed program, else the sources'.
std::string WebFolder();

}  // namespace velkar::server
