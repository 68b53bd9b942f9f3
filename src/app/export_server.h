#pragma once

#include <iosfwd>

#include "app/export_cli.h"

namespace velkar {

// velkar-export --server URL [--from T] [--to T] [--token-file F]: the
// answer downloaded into the user's temporary folder (a server silent for
// 30 s fails); usage errors give 2, an unreadable token file or a failed
// download 1, said on err without the token.
FetchedLog FetchFromServer(const ExportOptions& options, std::ostream& err);

}  // namespace velkar
