/*
 * Registers a log's file name as a new source of the store and makes it the source being read.
 */
#include "decode/read_state.h"

#include "platform/platform.h"

#include <algorithm>

namespace velkar {

std::string FileNameOf(const std::string& path)
{
    const auto slash = std::find_if(path.rbegin(), path.rend(), platform::IsPathSeparator);
    // With no separator, base() is begin, so the whole path is returned.
    return std::string(slash.base(), path.end());
}

void StartSource(RecordStore& store, ReadState& reading, const std::string& path)
{
    reading.Source = store.AddSource(FileNameOf(path));
}

}  // namespace velkar
