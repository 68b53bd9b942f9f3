/*
 * Holds path and source helpers. StartSource adds a log's file name to the store and keeps its
 * index in Reading, so beacons read afterwards carry that source.
 */
#include "decode/shared_state.h"

#include "platform/platform.h"

#include <algorithm>

namespace velkar {

std::string FileNameOf(const std::string& path)
{
    const auto slash = std::find_if(path.rbegin(), path.rend(), platform::IsPathSeparator);
    return std::string(slash.base(), path.end());
}

const std::string& HeardSource(const RecordStore& store, const Heard& heard)
{
    static const std::string none;
    // An index past the sources, for example after Clear, gives the empty name.
    return heard.Source < store.Sources().size() ? store.Sources()[heard.Source] : none;
}

void SharedState::StartSource(const std::string& path)
{
    Reading.Source = Store.AddSource(FileNameOf(path));
}

}  // namespace velkar
