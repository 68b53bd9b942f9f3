/*
 * Serves files under one root directory. The root is resolved once, and the returned handler maps
 * the rest of each request path below the prefix to a file. Anything outside the root, not a
 * regular file, over 8 MiB or failing to read gets the same 404 text. The whole file is read into
 * memory and sent with a content type chosen by its extension.
 */
#include "server/static_files.h"

#include <fstream>
#include <map>
#include <sstream>

namespace velkar::server {

namespace {

constexpr std::uintmax_t MostBytes = 8 * 1024 * 1024;

const char* TypeOf(const std::filesystem::path& file)
{
    static const std::map<std::string, const char*> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}};
    const auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace

Handler StaticFiles(std::filesystem::path root, std::string prefix)
{
    std::error_code error;
    root = std::filesystem::weakly_canonical(root, error);
    return [root, prefix](const Call& call) -> Answer {
        std::string relative = call.Path.substr(prefix.size());
        if (relative.empty() || relative.back() == '/') {
            // For example, "/pages/docs/" with prefix "/pages/" becomes "docs/index.html".
            relative += "index.html";
        }
        std::error_code error;
        const auto file = std::filesystem::weakly_canonical(root / relative, error);
        // weakly_canonical resolves ".." and any links in the parts that exist. Comparing element
        // by element then rejects a path such as "../x" that lands outside the root.
        const auto inside = std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
        if (error || !inside || !std::filesystem::is_regular_file(file, error) ||
            std::filesystem::file_size(file, error) > MostBytes) {
            return TextAnswer(call.Req, http::status::not_found, "no such place\n");
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            return TextAnswer(call.Req, http::status::not_found, "no such place\n");
        }
        Response answer = TextAnswer(call.Req, http::status::ok, bytes.str());
        answer.set(http::field::content_type, TypeOf(file));
        return answer;
    };
}

}  // namespace velkar::server
