#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/tlm_record.h"

namespace velkar {

// What goes before each channel's value in a line: a JSON key, a comma.
struct ChannelSeparators {
    explicit ChannelSeparators(const std::array<std::string, ChannelCount>& texts);
    static constexpr std::size_t Room = 32;
    std::array<std::array<char, Room>, ChannelCount> Short{};  // padded copies
    std::array<std::string, ChannelCount> Texts;
    std::size_t Total = 0;  // all lengths added up
};

// The shortest texts of the channels' values (as AppendShortest writes
// them), kept by each channel's raw number: a field of one or two bytes has
// at most 65536 raw numbers, and each one's text is made once. A kept text
// is used only for the very value it was made of, so every text written is
// its value's own, whatever record it comes from. Memory is taken as raw
// numbers are met, up to about 3 MiB a channel.
class ChannelTexts {
public:
    ChannelTexts();
    ~ChannelTexts();
    ChannelTexts(const ChannelTexts&) = delete;
    ChannelTexts& operator=(const ChannelTexts&) = delete;

    // For every channel in turn: its separator, then its value's text.
    void Append(std::string& out, const TlmRecord& record, const ChannelSeparators& separators, bool json);

    struct Entry {
        std::uint64_t Bits;
        std::uint8_t Length;  // 0: nothing kept
        char Text[23];
    };

private:
    struct Table {
        void* Block = nullptr;  // as allocated
        Entry* Entries = nullptr;
        std::uint32_t Mask = 0;
    };
    std::array<Table, ChannelCount> tables_{};
};

}  // namespace velkar
