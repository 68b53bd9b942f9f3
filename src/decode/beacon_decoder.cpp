/*
 * Turns one beacon frame into a TlmRecord. DecodeFrame copies the reception data and the raw
 * frame, reads the on-board time and computes every channel through BeaconLayout. A compile-time
 * index sequence expands the channel loop, so each channel's field is a constant.
 */
#include "decode/beacon_decoder.h"

#include <cstring>
#include <utility>

#include "decode/beacon_layout.h"

namespace velkar {

namespace {

// One channel's value, with its field known at compile time.
template <std::size_t Channel>
inline double ChannelValue(const std::uint8_t* frame)
{
    constexpr FieldLayout field = BeaconLayout[Channel];
    return ScaledValue(field, static_cast<double>(RawValue(field, frame)));
}

// The fold assigns values[0] through values[ChannelCount - 1] in order, so values must have room
// for every channel.
template <std::size_t... Channels>
inline void DecodeChannels(const std::uint8_t* frame, double* values, std::index_sequence<Channels...>)
{
    ((values[Channels] = ChannelValue<Channels>(frame)), ...);
}

}  // namespace

void AppendAddressCharacter(std::string& out, std::uint8_t byte)
{
    // byte / 2 rounded to nearest, an exact half to the even neighbour.
    unsigned code = byte / 2u;
    // An odd byte leaves a half, rounded to the even neighbour: byte 131 gives 65, which is odd,
    // so 66 ('B'); byte 129 gives 64, which stays.
    if ((byte & 1u) != 0 && (code & 1u) != 0) {
        ++code;
    }
    // Only byte 255 reaches 128 (127 is odd, so it rounds up).
    if (code < 128) {
        out += static_cast<char>(code);
    } else {
        out += "\u20AC";  // code 128 in the Windows-1252 code page
    }
}

void FormAddressLine(const std::uint8_t* frame, std::string& line)
{
    line.clear();
    for (int k = 0; k < AddressLength; ++k) {
        // The positions are 1-based, hence the -1. The source comes first in the line, though it
        // lies after the destination in the frame.
        AppendAddressCharacter(line, frame[SourcePosition - 1 + k]);
    }
    line += " --> ";
    for (int k = 0; k < AddressLength; ++k) {
        AppendAddressCharacter(line, frame[DestinationPosition - 1 + k]);
    }
}

void DecodeFrame(const std::uint8_t* frame, const Reception& reception, TlmRecord& record, std::string* addressLine)
{
    if (addressLine != nullptr) {
        FormAddressLine(frame, *addressLine);
    }
    // assign copies the text, so the record does not point into the reception's buffer.
    record.TimeText.assign(reception.TimeText);
    record.ReceptionMs = reception.ReceptionMs;
    record.Source = reception.Source;
    std::memcpy(record.Frame.data(), frame, FrameBytes);
    // The slot may hold an earlier record, so these fields are reset.
    record.HeardBy.clear();
    record.Conflict = false;
    record.OnboardTime = static_cast<std::uint32_t>(RawValue(OnboardTimeField, frame));
    DecodeChannels(frame, record.Values.data(), std::make_index_sequence<ChannelCount>());
}

}  // namespace velkar
