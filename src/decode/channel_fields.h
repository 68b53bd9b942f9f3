#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "decode/channel_table.h"

namespace velkar {

// Where each channel lies in a beacon frame and how its value is made.
struct ChannelField {
    int Position;  // first byte, 1-based as FrameBuffer (1 = KISS command byte)
    int Size;      // 1, 2 or 4 bytes, big-endian
    bool Signed;
    std::string_view Formula;  // of "raw", as the decoder computes it
};

extern const std::array<ChannelField, ChannelCount> ChannelFields;

// The raw number of a channel in a frame (frame[0] is position 1).
std::int64_t RawValue(const ChannelField& field, const std::uint8_t* frame);

}  // namespace velkar
