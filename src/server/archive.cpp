#include "server/archive.h"

#include "server/sqlite_archive.h"
#if defined(VELKAR_POSTGRES)
#include "server/postgres_archive.h"
#endif

#include <stdexcept>

namespace velkar::server {

std::uint32_t OnboardTimeOfFrame(const std::array<std::uint8_t, SidsFrameBytes>& frame)
{
    // Positions 26 to 29 of a record's frame, big-endian; these bytes start at 2.
    return (std::uint32_t(frame[24]) << 24) | (std::uint32_t(frame[25]) << 16) | (std::uint32_t(frame[26]) << 8) |
           std::uint32_t(frame[27]);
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
