#include "intake/kiss_reader.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "decode/window_link.h"
#include "intake/beacon_sink.h"
#include "intake/open_file.h"

namespace velkar {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string ErrnoText(int error)
{
    return std::generic_category().message(error);
}

}  // namespace

LoadResult LoadKissFile(SharedState& state, const std::string& path, WindowLink& link, const ReadHooks& hooks)
{
    link.SetBusyPointer();

    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
        link.SetNormalPointer();
        return {false, ErrnoText(EISDIR), {}};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
    if (!file) {
        const int error = errno != 0 ? errno : ENOENT;
        link.SetNormalPointer();
        return {false, ErrnoText(error), {}};
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    state.StartSource(path);

    StoreSink storeSink(state.Store);
    KissFramer framer(state.Reading, hooks.Sink != nullptr ? *hooks.Sink : storeSink);
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(std::filesystem::u8path(path), sizeError);
    std::uint64_t done = 0;
    LoadResult result;
    std::array<std::uint8_t, ReadBufferSize> buffer;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) {
            framer.Feed(buffer.data(), got);
            done += got;
            if (hooks.Progress) {
                hooks.Progress(done, sizeError ? 0 : fileSize);
            }
        }
        if (got == buffer.size() && hooks.Cancelled && hooks.Cancelled()) {
            result.Cancelled = true;  // a frame cut off here is not used
            break;
        }
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                const int error = errno != 0 ? errno : EIO;
                result.Ok = false;
                result.Reason = ErrnoText(error);
            }
            framer.Finish();
            break;
        }
    }
    file.reset();
    result.Stats = framer.Stats();
    if (storeSink.Stored() > 0) {
        state.AddressLine = storeSink.AddressLine();
        link.ShowAddressLine(state.AddressLine);
    }
    state.Store.Publish();
    link.SetNormalPointer();
    link.AfterFile();
    return result;
}

}  // namespace velkar
