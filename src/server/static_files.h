#pragma once

#include <filesystem>
#include <string>

#include "server/router.h"

namespace velkar::server {

// GET of the files under root, at the paths under prefix ("/pages/" →
// root/…; a path ending in "/" gives its index.html). Nothing outside root
// is served, links included; files over 8 MiB are not served.
Handler StaticFiles(std::filesystem::path root, std::string prefix);

}  // namespace velkar::server
