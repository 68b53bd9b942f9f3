#include "intake/kiss_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "decode/beacon_decoder.h"
#include "decode/window_link.h"

namespace velkar {

namespace {

void AppendLatin1(std::string& out, std::uint8_t byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
}

}  // namespace

void KissFramer::Feed(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        switch (mode_) {
        case Mode::Between:
            if (data[i++] == FEND) {
                mode_ = Mode::InFrame;
                length_ = 0;
                escaped_ = false;
            } else {
                mode_ = Mode::Skipping;
            }
            break;
        case Mode::Skipping: {
            const void* fend = std::memchr(data + i, FEND, size - i);
            if (fend == nullptr) {
                i = size;
            } else {
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(fend) - data) + 1;
                mode_ = Mode::Between;
            }
            break;
        }
        case Mode::InFrame:
            while (i < size) {
                std::uint8_t b = data[i++];
                if (escaped_) {
                    escaped_ = false;
                    if (b == TFEND) {
                        Put(FEND);
                        continue;
                    }
                    if (b == TFESC) {
                        Put(FESC);
                        continue;
                    }
                    Put(FESC);  // an invalid escape stays; b is looked at in turn
                }
                if (b == FEND) {
                    CompleteFrame();
                    mode_ = Mode::Between;
                    break;
                }
                if (b == FESC) {
                    escaped_ = true;
                } else {
                    Put(b);
                }
            }
            break;
        }
    }
}

void KissFramer::Finish()
{
    if (mode_ == Mode::InFrame) {
        CompleteFrame();
    }
    mode_ = Mode::Between;
}

void KissFramer::Abandon()
{
    mode_ = Mode::Between;
    escaped_ = false;
    length_ = 0;
}

void KissFramer::CompleteFrame()
{
    if (escaped_) {
        Put(FESC);  // a FESC standing last stays
        escaped_ = false;
    }
    state_.FrameLength = length_;
    const std::size_t kept = length_ < FrameBufferSize ? static_cast<std::size_t>(length_) : FrameBufferSize;
    std::memcpy(state_.FrameBuffer.data() + 1, frame_.data() + 1, kept);
    if (length_ == 0) {
        return;
    }
    if (state_.FrameBuffer[1] == TimestampCommand) {
        std::string& text = state_.TimeText;
        text.clear();
        for (std::size_t p = 2; p <= TimeTextLength + 1; ++p) {
            AppendLatin1(text, state_.FrameBuffer[p]);
        }
    } else if (length_ == BeaconLength) {
        DecodeBeacon(state_, link_);
    }
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string ErrnoText(int error)
{
    return std::generic_category().message(error);
}

}  // namespace

LoadResult LoadKissFile(SharedState& state, const std::string& path, WindowLink& link)
{
    link.SetBusyPointer();

    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
        link.SetNormalPointer();
        return {false, ErrnoText(EISDIR)};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const int error = errno != 0 ? errno : ENOENT;
        link.SetNormalPointer();
        return {false, ErrnoText(error)};
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    KissFramer framer(state, link);
    LoadResult result;
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) {
            framer.Feed(buffer.data(), got);
        }
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                const int error = errno != 0 ? errno : EIO;
                framer.Abandon();
                result = {false, ErrnoText(error)};
            } else {
                framer.Finish();
            }
            break;
        }
    }
    file.reset();
    link.SetNormalPointer();
    link.AfterFile();
    return result;
}

}  // namespace velkar
