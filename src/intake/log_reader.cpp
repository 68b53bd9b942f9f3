#include "intake/log_reader.h"

#include <algorithm>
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

constexpr std::size_t HeadBytes = 4096;  // what LogInput reads ahead
constexpr std::size_t FormLines = 20;

// No control byte but tab, no FEND: text, not the bytes of a frame.
bool Textual(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u != 0x7F && u != 0xC0) || c == '\t';
    });
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string ErrnoText(int error)
{
    return std::generic_category().message(error);
}

LoadResult ReadFrameFile(RecordStore& store, ReadState& reading, LogInput& input, BeaconSink& sink, LogForm form)
{
    FrameIntake intake(store, reading, sink);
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

LoadResult LoadLog(RecordStore& store, ReadState& reading, const std::string& path, WindowLink& link,
                   const ReadHooks& hooks, bool anyForm)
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
    StartSource(store, reading, path);

    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(std::filesystem::u8path(path), sizeError);
    LogInput input(file.get(), sizeError ? 0 : fileSize, hooks);
    StoreSink storeSink(store);
    BeaconSink& sink = hooks.Sink != nullptr ? *hooks.Sink : storeSink;

    const LogForm form = anyForm ? SniffLogForm(input.TextHead()) : LogForm::Kiss;
    LoadResult result;
    if (form == LogForm::Kiss) {
        result = ReadKissInput(reading, input, sink);
    } else {
        input.ReadAsText();
        result = ReadFrameFile(store, reading, input, sink, form);
        // Not one beacon: where the file can be read again, a KISS log with
        // beacons after stray bytes that only looked like text. Nothing went
        // to the sink either way.
        if (result.Stats.Beacons == 0 && !result.Cancelled && input.Rewind()) {
            const ReadState before = reading;
            LoadResult kiss = ReadKissInput(reading, input, sink);
            if (kiss.Stats.Beacons > 0 || result.Stats.Entries == 0) {
                result = std::move(kiss);
            } else {
                reading = before;
            }
        }
    }
    result.Stats.Bytes = input.BytesRead();
    if (input.Failed()) {
        result.Ok = false;
        result.Reason = ErrnoText(input.Error());
    }
    file.reset();
    if (storeSink.Stored() > 0) {
        reading.AddressLine = storeSink.AddressLine();
        link.ShowAddressLine(reading.AddressLine);
    }
    store.Publish();
    link.SetNormalPointer();
    link.AfterFile();
    return result;
}

}  // namespace

LogForm SniffLogForm(std::string_view head)
{
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        head.remove_prefix(3);
    }
    // The first lines that can be read decide by their majority; a tie goes
    // to the form met first. A last line cut off by the head is left out.
    const bool whole = head.size() < HeadBytes;
    std::size_t json = 0;
    std::size_t frames = 0;
    LogForm first = LogForm::Kiss;
    for (std::size_t seen = 0; seen < FormLines && !head.empty();) {
        const std::size_t end = head.find_first_of("\r\n");
        const std::string_view line = TrimLine(head.substr(0, end));
        if (end == std::string_view::npos && !whole) {
            // A line longer than the head: JSON shows from its first byte.
            if (seen == 0 && !line.empty() && (line.front() == '{' || line.front() == '[') && Textual(line)) {
                return LogForm::Json;
            }
            break;
        }
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (line.empty() || IsCommentLine(line)) {
            continue;
        }
        ++seen;
        if (!Textual(line)) {
            continue;  // the bytes of a KISS log between two that look like line ends
        }
        if (line.front() == '{' || line.front() == '[') {
            ++json;
            first = first == LogForm::Kiss ? LogForm::Json : first;
        } else if (IsFrameLine(line)) {
            ++frames;
            first = first == LogForm::Kiss ? LogForm::FrameLines : first;
        }
    }
    if (json == frames) {
        return first;
    }
    return json > frames ? LogForm::Json : LogForm::FrameLines;
}

LoadResult LoadKissFile(RecordStore& store, ReadState& reading, const std::string& path, WindowLink& link,
                        const ReadHooks& hooks)
{
    return LoadLog(store, reading, path, link, hooks, false);
}

LoadResult LoadLogFile(RecordStore& store, ReadState& reading, const std::string& path, WindowLink& link,
                       const ReadHooks& hooks)
{
    return LoadLog(store, reading, path, link, hooks, true);
}

}  // namespace velkar
