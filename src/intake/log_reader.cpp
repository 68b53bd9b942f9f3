#include "intake/log_reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "intake/window_link.h"
#include "intake/beacon_sink.h"
#include "intake/frame_intake.h"
#include "intake/frame_json.h"
#include "intake/frame_lines.h"
#include "intake/log_input.h"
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

LoadResult ReadFrameFile(SharedState& state, LogInput& input, BeaconSink& sink, LogForm form)
{
    FrameIntake intake(state, sink);
    if (form == LogForm::Json) {
        ReadFrameJson(input, intake);
    } else {
        ReadFrameLines(input, intake);
    }
    intake.LeaveReadingState();
    LoadResult result;
    result.Cancelled = input.Cancelled();
    result.Stats = std::move(intake.Stats());
    return result;
}

LoadResult LoadLog(SharedState& state, const std::string& path, WindowLink& link, const ReadHooks& hooks,
                   bool anyForm)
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

    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(std::filesystem::u8path(path), sizeError);
    LogInput input(file.get(), sizeError ? 0 : fileSize, hooks);
    StoreSink storeSink(state.Store);
    BeaconSink& sink = hooks.Sink != nullptr ? *hooks.Sink : storeSink;

    const LogForm form = anyForm ? SniffLogForm(input.Head()) : LogForm::Kiss;
    LoadResult result;
    if (form == LogForm::Kiss) {
        result = ReadKissInput(state, input, sink);
    } else {
        result = ReadFrameFile(state, input, sink, form);
        // Not one beacon: where the file can be read again, a KISS log with
        // beacons after stray bytes that only looked like text. Nothing went
        // to the sink either way.
        if (result.Stats.Beacons == 0 && !result.Cancelled && input.Rewind()) {
            const ReadState before = state.Reading;
            LoadResult kiss = ReadKissInput(state, input, sink);
            if (kiss.Stats.Beacons > 0 || result.Stats.Entries == 0) {
                result = std::move(kiss);
            } else {
                state.Reading = before;
            }
        }
    }
    if (input.Failed()) {
        result.Ok = false;
        result.Reason = ErrnoText(input.Error());
    }
    file.reset();
    if (storeSink.Stored() > 0) {
        state.AddressLine = storeSink.AddressLine();
        link.ShowAddressLine(state.AddressLine);
    }
    state.Store.Publish();
    link.SetNormalPointer();
    link.AfterFile();
    return result;
}

}  // namespace

LogForm SniffLogForm(std::string_view head)
{
    if (LooksLikeJson(head)) {
        return LogForm::Json;
    }
    return LooksLikeFrameLines(head) ? LogForm::FrameLines : LogForm::Kiss;
}

LoadResult LoadKissFile(SharedState& state, const std::string& path, WindowLink& link, const ReadHooks& hooks)
{
    return LoadLog(state, path, link, hooks, false);
}

LoadResult LoadLogFile(SharedState& state, const std::string& path, WindowLink& link, const ReadHooks& hooks)
{
    return LoadLog(state, path, link, hooks, true);
}

}  // namespace velkar
