#include "decode/shared_state.h"

#include "decode/window_link.h"

namespace velkar {

std::string FileNameOf(const std::string& path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const std::string& HeardSource(const RecordStore& store, const Heard& heard)
{
    static const std::string none;
    return heard.Source < store.Sources().size() ? store.Sources()[heard.Source] : none;
}

void SharedState::StartSource(const std::string& path)
{
    Reading.Source = Store.AddSource(FileNameOf(path));
}

void InitChannels(SharedState& state, WindowLink& link)
{
    state.Store.Clear();
    link.LabelChannels();
}

}  // namespace velkar
