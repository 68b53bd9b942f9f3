#include "decode/shared_state.h"

#include "decode/window_link.h"

namespace velkar {

SharedState::SharedState() : Records(MaxRecords + 1) {}

std::span<const TlmRecord> SharedState::Stored() const
{
    const int count = RecordCount < 0 ? 0 : (RecordCount > MaxRecords ? MaxRecords : RecordCount);
    return std::span<const TlmRecord>(Records).subspan(1, static_cast<std::size_t>(count));
}

void SharedState::EmptyStore()
{
    RecordCount = 0;
    SkippedBeacons = 0;
    Sources.clear();
    CurrentSource = 0;
    Merged = false;
}

void SharedState::StartSource(const std::string& path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    Sources.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    CurrentSource = static_cast<std::uint32_t>(Sources.size() - 1);
}

const std::string& SharedState::SourceOf(const TlmRecord& record) const
{
    static const std::string none;
    return record.Source < Sources.size() ? Sources[record.Source] : none;
}

void InitChannels(SharedState& state, WindowLink& link)
{
    state.EmptyStore();
    link.LabelChannels();
}

}  // namespace velkar
