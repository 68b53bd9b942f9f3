/*
 * Serves the browser pages' static files from two folders: the pages' own (found beside the
 * running program, else the sources') and the system's dygraphs folder. A request path picks the
 * folder and a bare file name. The name must carry only plain characters and a known extension,
 * which also fixes the Content-Type. Each file's contents, or its absence, is read once under a
 * lock and kept for the life of the process.
 */
#include "server/web_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace velkar::server {

namespace {

const char* const DygraphsFolder = "/usr/share/javascript/dygraphs";

const char* TypeOf(const std::string& name)
{
    static const std::map<std::string, const char*> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
        {".png", "image/png"},                 {".ico", "image/x-icon"}};
    const auto found = types.find(std::filesystem::path(name).extension().string());
    // An unknown or missing extension yields nullptr, which FindWebFile treats as no file.
    return found == types.end() ? nullptr : found->second;
}

bool PlainName(const std::string& name)
{
    // With no '/' allowed the name always refers to a file directly in the chosen folder; a
    // leading '.' refuses ".." and hidden names.
    return !name.empty() && name.size() < 100 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
           });
}

}  // namespace

std::string WebFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // From /proc/self/exe at /usr/bin/velkar-server this gives /usr/share/velkar-server/web,
        // used only if it holds index.html.
        const auto installed = self.parent_path().parent_path() / "share" / "velkar-server" / "web";
        if (std::filesystem::is_regular_file(installed / "index.html", error)) {
            return installed.string();
        }
    }
    return VELKAR_WEB_SOURCE;
}

std::optional<WebFile> FindWebFile(const std::string& path)
{
    std::string folder, name;
    if (path == "/" || path == "/index.html") {
        folder = WebFolder();
        name = "index.html";
    } else if (path.starts_with("/web/")) {
        folder = WebFolder();
        name = path.substr(5);
    } else if (path.starts_with("/dygraphs/")) {
        folder = DygraphsFolder;
        name = path.substr(10);
    } else {
        return std::nullopt;
    }
    const char* type = TypeOf(name);
    if (!PlainName(name) || type == nullptr) {
        return std::nullopt;
    }
    // The cache is keyed by the full file path and also keeps failed reads, so a file missing at
    // its first request stays missing until restart. The lock is held through the read, so
    // concurrent first requests read a file once.
    static std::mutex mutex;
    static std::map<std::string, std::optional<WebFile>> kept;
    const std::string file = folder + "/" + name;
    std::lock_guard lock(mutex);
    const auto found = kept.find(file);
    if (found != kept.end()) {
        return found->second;
    }
    std::optional<WebFile> result;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::ostringstream body;
        body << in.rdbuf();
        result = WebFile{type, body.str()};
    }
    kept.emplace(file, result);
    return result;
}

}  // namespace velkar::server
