/*
 * Holds the archive code that every back end shares. It reads the on-board time out of a post's
 * frame, builds the full station list from bounded pages, and picks the back end from the
 * connection text.
 */
#include "server/archive.h"

#include "server/sqlite_archive.h"
#if defined(VELKAR_POSTGRES)
#include "server/postgres_archive.h"
#endif

#include <algorithm>
#include <stdexcept>

#include "decode/beacon_layout.h"

namespace velkar::server {

std::uint32_t OnboardTimeOfFrame(const std::array<std::uint8_t, SidsFrameBytes>& frame)
{
    // The layout counts positions from the KISS command byte, which a post has not.
    std::array<std::uint8_t, SidsFrameBytes + 1> whole{};
    // Byte 0 stays zero, so the post's bytes sit at positions 1 to SidsFrameBytes of the layout.
    std::copy(frame.begin(), frame.end(), whole.begin() + 1);
    return static_cast<std::uint32_t>(RawValue(OnboardTimeField, whole.data()));
}

std::vector<StationSummary> Archive::Stations()
{
    std::vector<StationSummary> all;
    for (;;) {
        // Each page starts after the last name collected, or from an empty name on the first pass.
        // With 2500 stations, pages of 1000, 1000 and 500 come back, and a fourth, empty page ends
        // the loop.
        auto page = StationsPage(all.empty() ? std::string() : all.back().Station, 1000);
        if (page.empty()) {
            return all;
        }
        all.insert(all.end(), page.begin(), page.end());
    }
}

std::unique_ptr<Archive> OpenArchive(const std::string& where)
{
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) {
#if defined(VELKAR_POSTGRES)
        return std::make_unique<PostgresArchive>(where);
#else
        throw std::runtime_error("this build has no PostgreSQL");
#endif
    }
    return std::make_unique<SqliteArchive>(where);
}

}  // namespace velkar::server
