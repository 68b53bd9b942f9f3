/*
 * Holds a table with one entry per channel, giving where the channel lies in a beacon frame,
 * whether it is signed and the formula text of its value. RawValue reads a channel's bytes from a
 * frame using that table. The positions, sizes and signedness are the same as those in
 * BeaconLayout, entry by entry.
 */
#include "decode/channel_fields.h"

namespace velkar {

// The entries follow channel order: index k describes channel k, and the trailing comment on each
// entry gives that index.
const std::array<ChannelField, ChannelCount> ChannelFields = {{
    {24, 2, false, "raw"},  // 0
    {30, 1, false, "raw"},  // 1
    {31, 4, false, "raw"},  // 2
    {35, 1, false, "raw"},  // 3
    {36, 1, false, "raw"},  // 4
    {37, 1, false, "raw"},  // 5
    {38, 1, false, "raw"},  // 6
    {39, 1, false, "raw"},  // 7
    {40, 1, false, "raw"},  // 8
    {41, 1, false, "raw"},  // 9
    {42, 1, false, "raw"},  // 10
    {43, 1, false, "raw"},  // 11
    {44, 1, false, "raw"},  // 12
    {45, 1, false, "raw"},  // 13
    {46, 1, false, "raw"},  // 14
    {47, 2, true, "raw \u00D7 0.004"},  // 15
    {49, 2, true, "raw \u00D7 0.004"},  // 16
    {51, 2, true, "raw \u00D7 0.44"},  // 17
    {53, 2, true, "raw / 1100 \u00D7 100"},  // 18
    {55, 2, true, "raw / 1100 \u00D7 100"},  // 19
    {57, 2, true, "raw / 9800 \u00D7 100"},  // 20
    {59, 2, true, "raw / 14.375"},  // 21
    {61, 2, true, "raw / 14.375"},  // 22
    {63, 2, true, "raw / 14.375"},  // 23
    {65, 2, false, "raw \u00D7 0.0249"},  // 24
    {67, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 25
    {69, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 26
    {71, 2, false, "raw \u00D7 0.0249"},  // 27
    {73, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 28
    {75, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 29
    {77, 2, false, "raw \u00D7 0.0249"},  // 30
    {79, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 31
    {81, 2, false, "raw \u00D7 0.0009775 \u00D7 1000"},  // 32
    {83, 2, false, "raw \u00D7 14.662757"},  // 33
    {85, 2, false, "raw \u00D7 0.008993157"},  // 34
    {87, 2, false, "raw \u00D7 0.001327547 \u00D7 1000"},  // 35
    {89, 2, false, "raw \u00D7 0.001327547 \u00D7 1000"},  // 36
    {91, 2, false, "raw \u00D7 0.005237 \u00D7 1000"},  // 37
    {93, 2, false, "raw \u00D7 0.008978"},  // 38
    {95, 2, false, "raw \u00D7 0.005237 \u00D7 1000"},  // 39
    {97, 2, false, "raw \u00D7 0.005865"},  // 40
    {99, 2, false, "raw \u00D7 0.005237 \u00D7 1000"},  // 41
    {101, 2, false, "raw \u00D7 0.004311"},  // 42
    {103, 2, false, "raw \u00D7 0.372434 \u2212 273.15"},  // 43
    {105, 2, false, "raw \u00D7 0.008993"},  // 44
    {107, 2, false, "raw \u00D7 14.662757"},  // 45
    {109, 2, false, "raw"},  // 46
    {111, 2, false, "raw \u00D7 0.372434 \u2212 273.15"},  // 47
    {113, 2, false, "raw \u00D7 1.327547"},  // 48
    {115, 2, false, "raw \u00D7 0.005865"},  // 49
    {117, 2, false, "raw \u00D7 1.327547"},  // 50
    {119, 2, false, "raw \u00D7 0.004311"},  // 51
    {121, 2, false, "raw \u00D7 0.3976 \u2212 238.57"},  // 52
    {123, 2, false, "raw"},  // 53
    {125, 2, false, "raw \u00D7 0.3976 \u2212 238.57"},  // 54
    {127, 2, false, "raw"},  // 55
    {129, 2, false, "raw \u00D7 0.3976 \u2212 238.57"},  // 56
    {131, 2, false, "raw"},  // 57
    {133, 4, false, "raw (seconds since 1970)"},  // 58
    {137, 4, false, "raw / 1000"},  // 59
}};

// The frame must hold at least Position - 1 + Size bytes, because nothing here checks its length.
std::int64_t RawValue(const ChannelField& field, const std::uint8_t* frame)
{
    std::uint64_t raw = 0;
    for (int k = 0; k < field.Size; ++k) {
        // The bytes are read big-endian: 0x01 then 0x2C gives 0x012C, which is 300.
        raw = (raw << 8) | frame[field.Position - 1 + k];
    }
    // Only 2-byte fields are sign-extended. For example, 0xFFFE becomes -2, while a 4-byte value
    // stays between 0 and 4294967295.
    if (field.Signed && field.Size == 2) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
    }
    return static_cast<std::int64_t>(raw);
}

}  // namespace velkar
