// Any bytes as one or two KISS logs, through the reader and the decoder,
// checked against a plain model of the framing rules.
//
// Input: byte 0 chooses how the bytes arrive, byte 1 where they are cut;
// the rest is the log.
//   mode 0: one file, fed whole           mode 1: two files, fed whole
//   mode 2: two files, read from disk     mode 3: one file, fed in chunks
//   bit 2:  the store starts with 4998 records, so it fills up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/beacon_decoder.h"
#include "decode/read_state.h"
#include "decode/utc_time.h"
#include "fuzz_check.h"
#include "intake/window_link.h"
#include "intake/beacon_sink.h"
#include "intake/kiss_reader.h"

namespace {

using namespace velkar;
using Bytes = std::vector<std::uint8_t>;

// The reader's rules, one step at a time: cut, then unescape, then classify.
struct Model {
    // Indexed from 1 as the reader's frame buffer is; index 0 is never written or compared.
    std::array<std::uint8_t, FrameBufferSize + 1> Buffer{};
    // Keeps the full unescaped length, even beyond the buffer.
    std::uint64_t FrameLength = 0;
    std::string TimeText;
    // -1 means no reception time is known.
    std::int64_t ReceptionMs = -1;
    struct Beacon {
        Bytes Frame;
        std::string TimeText;
        std::int64_t ReceptionMs;
    };
    std::vector<Beacon> Beacons;

    // At most FrameBufferSize bytes are copied, so an overlong frame keeps only its head, and
    // bytes past a short frame keep what earlier frames left.
    void Store(const Bytes& frame)
    {
        FrameLength = frame.size();
        for (std::size_t k = 0; k < frame.size() && k < FrameBufferSize; ++k) {
            Buffer[k + 1] = frame[k];
        }
        if (frame.empty()) {
            return;
        }
        // A frame starting with 9 clears the time and sets it again only in one of the two forms
        // below, so beacons after a malformed one carry no time.
        if (Buffer[1] == 9) {
            TimeText.clear();
            ReceptionMs = -1;
            // Bytes 2 to 20 give 19 characters of time text.
            if (frame.size() >= 20) {
                for (int p = 2; p <= 20; ++p) {
                    const std::uint8_t b = Buffer[static_cast<std::size_t>(p)];
                    if (b < 0x80) {
                        TimeText += static_cast<char>(b);
                    } else {  // Latin-1 as UTF-8
                        // Latin-1 0xE9 becomes C3 A9.
                        TimeText += static_cast<char>(0xC0 | (b >> 6));
                        TimeText += static_cast<char>(0x80 | (b & 0x3F));
                    }
                }
                // ".mmm" and "Z" after the text: UTC with milliseconds.
                const auto digit = [&](int p) { return Buffer[static_cast<std::size_t>(p)] - '0'; };
                // Only a 25-byte frame ending ".mmm" and "Z" gets milliseconds; ".042Z" adds 42 to
                // what TimeTextMilliseconds gives for the text.
                if (frame.size() == 25 && Buffer[21] == '.' && Buffer[25] == 'Z' && digit(22) >= 0 && digit(22) <= 9 &&
                    digit(23) >= 0 && digit(23) <= 9 && digit(24) >= 0 && digit(24) <= 9) {
                    const std::int64_t seconds = TimeTextMilliseconds(TimeText);
                    // When the text cannot be read, the text stays while ReceptionMs stays -1.
                    if (seconds >= 0) {
                        ReceptionMs = seconds + digit(22) * 100 + digit(23) * 10 + digit(24);
                    }
                }
            } else if (frame.size() == 9) {
                std::uint64_t ms = 0;
                for (int p = 2; p <= 9; ++p) {
                    ms = ms * 256 + Buffer[static_cast<std::size_t>(p)];
                }
                if (ms <= 253402300799999ull) {  // up to the end of year 9999
                    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
                    std::tm utc{};
                    gmtime_r(&seconds, &utc);
                    char text[32];
                    // The text keeps whole seconds only: ms 1500 gives "1970-01-01 00:00:01" with
                    // ReceptionMs 1500.
                    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
                    TimeText = text;
                    ReceptionMs = static_cast<std::int64_t>(ms);
                }
            }
        } else if (frame.size() == BeaconLength) {
            Beacons.push_back({frame, TimeText, ReceptionMs});
        }
    }

    void File(const std::uint8_t* d, std::size_t n)
    {
        std::size_t i = 0;
        while (i < n) {
            if (d[i] != FEND) {
                while (i < n && d[i] != FEND) {
                    ++i;
                }
                // i may pass n here, which ends the loop.
                ++i;  // the FEND that ends the stray bytes goes with them
                continue;
            }
            // "C0 C0" yields an empty frame, which still sets FrameLength to 0.
            ++i;
            Bytes raw;
            while (i < n && d[i] != FEND) {
                raw.push_back(d[i++]);
            }
            // Because the closing FEND is consumed, "C0 01 C0 C0 02 C0" gives two frames; a frame
            // cut short by the file's end is still stored.
            ++i;  // the closing FEND opens nothing
            Bytes frame;
            for (std::size_t k = 0; k < raw.size(); ++k) {
                // FESC before any other byte, or at the end, is kept as it is.
                if (raw[k] == FESC && k + 1 < raw.size() && raw[k + 1] == TFEND) {
                    frame.push_back(FEND);
                    ++k;
                } else if (raw[k] == FESC && k + 1 < raw.size() && raw[k + 1] == TFESC) {
                    frame.push_back(FESC);
                    ++k;
                } else {
                    frame.push_back(raw[k]);
                }
            }
            Store(frame);
        }
    }
};

// Counts the calls so the disk route can check that each load sets the busy pointer, the normal
// pointer and the after-file step once.
class CountingLink : public WindowLink {
public:
    int Busy = 0;
    int Normal = 0;
    int After = 0;
    std::string Address;
    void SetBusyPointer() override { ++Busy; }
    void SetNormalPointer() override { ++Normal; }
    void AfterFile() override { ++After; }
    void ShowAddressLine(const std::string& line) override { Address = line; }
};

// The process id and the file number keep the two files and parallel fuzzer processes apart;
// /dev/shm is used when present.
std::string TempPath(int which)
{
    static const std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    return (folder / ("velkar-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(which) + ".kss")).string();
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    CHECK(f != nullptr);
    // An empty file skips fwrite.
    CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    CHECK(std::fclose(f) == 0);
}

// Each file gets its own framer, while the store and the read state carry over between files;
// chunk sets how the bytes are split across Feed calls.
void FeedFile(RecordStore& store, ReadState& reading, CountingLink& link, const std::uint8_t* data, std::size_t size,
              std::size_t chunk)
{
    StoreSink sink(store);
    KissFramer framer(reading, sink);
    for (std::size_t i = 0; i < size; i += chunk) {
        framer.Feed(data + i, std::min(chunk, size - i));
    }
    framer.Finish();
    // A file that stored no beacon keeps the earlier address line.
    if (sink.Stored() > 0) {
        link.Address = sink.AddressLine();
    }
}

bool SameRecord(const TlmRecord& a, const TlmRecord& b)
{
    return std::memcmp(a.Values.data(), b.Values.data(), sizeof a.Values) == 0 && a.TimeText == b.TimeText &&
           a.OnboardTime == b.OnboardTime && a.ReceptionMs == b.ReceptionMs && a.Frame == b.Frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static RecordStore store;  // made once, as the program does
    static ReadState reading;
    const std::uint8_t control = size > 0 ? data[0] : 0;
    const std::uint8_t cut = size > 1 ? data[1] : 0;
    // The first two bytes are control; with fewer than two the log is empty.
    const std::uint8_t* log = data + std::min<std::size_t>(size, 2);
    const std::size_t length = size - std::min<std::size_t>(size, 2);
    const int mode = control & 3;
    const bool twoFiles = mode == 1 || mode == 2;
    // cut 0 puts everything in the second file, cut 255 everything in the first; length 100 with
    // cut 128 gives 50.
    const std::size_t split = twoFiles ? length * cut / 255 : length;

    // The slots keep what earlier inputs left: a new load must replace every field.
    const std::int32_t start = (control & 4) != 0 ? MaxRecords - 2 : 0;
    store.Clear();
    for (std::int32_t k = 0; k < start; ++k) {
        CHECK(store.Append(TlmRecord{}));
    }
    // A fresh read state for each input, while the store keeps its slots.
    reading = ReadState();

    Model model;
    model.File(log, split);
    if (twoFiles) {
        model.File(log + split, length - split);
    }

    CountingLink link;
    switch (mode) {
    case 0:
        // A chunk longer than the log feeds it in one call.
        FeedFile(store, reading, link, log, length, length + 1);
        break;
    case 1:
        FeedFile(store, reading, link, log, split, split + 1);
        FeedFile(store, reading, link, log + split, length - split, length + 1);
        break;
    case 2: {
        const std::string first = TempPath(1);
        const std::string second = TempPath(2);
        WriteFile(first, log, split);
        WriteFile(second, log + split, length - split);
        CHECK(LoadKissFile(store, reading, first, link).Ok);
        CHECK(LoadKissFile(store, reading, second, link).Ok);
        std::remove(first.c_str());
        std::remove(second.c_str());
        CHECK(link.Busy == 2 && link.Normal == 2 && link.After == 2);
        break;
    }
    case 3:
        // Chunks of 1 to 23 bytes split FENDs and escapes across Feed calls.
        FeedFile(store, reading, link, log, length, 1 + cut % 23);
        break;
    }

    // The store.
    const std::uint64_t beacons = model.Beacons.size();
    const std::uint64_t room = static_cast<std::uint64_t>(MaxRecords - start);
    // Beacons beyond the room are counted as skipped, not stored.
    const std::uint64_t stored = std::min(beacons, room);
    CHECK(store.RecordCount() >= 0 && store.RecordCount() <= MaxRecords);
    CHECK(static_cast<std::uint64_t>(store.RecordCount()) == start + stored);
    CHECK(store.Skipped() == beacons - stored);
    // Every stored record is the whole beacon it came from.
    for (std::uint64_t k = 0; k < stored; ++k) {
        const Model::Beacon& beacon = model.Beacons[k];
        TlmRecord expected;
        std::string address;
        DecodeFrame(beacon.Frame.data(), {beacon.TimeText, beacon.ReceptionMs, 0}, expected, &address);
        // New records follow the start records, counted from 1.
        CHECK(SameRecord(store.At(start + 1 + static_cast<int>(k)), expected));
        if (k + 1 == stored) {
            // The address line must come from the last stored beacon.
            CHECK(link.Address == address);
        }
    }
    // The frame read last, and the text of the last timestamp.
    CHECK(reading.FrameLength == model.FrameLength);
    // The whole buffer is compared, so bytes left by earlier longer frames must match too.
    CHECK(std::memcmp(reading.FrameBuffer.data() + 1, model.Buffer.data() + 1, FrameBufferSize) == 0);
    CHECK(reading.TimeText == model.TimeText);
    CHECK(reading.ReceptionMs == model.ReceptionMs);
    return 0;
}
