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
// numbers are met, up to about 2 MiB a channel; a channel whose values vary
// much moves to large pages, which its reads at random miss less.
class ChannelTexts {
public:
    ChannelTexts();
    ~ChannelTexts();
    ChannelTexts(const ChannelTexts&) = delete;
    ChannelTexts& operator=(const ChannelTexts&) = delete;

    // For every channel in turn: its separator, then its value's text.
    void Append(std::string& out, const TlmRecord& record, const ChannelSeparators& separators, bool json);

    struct Entry;
    using Entries = std::array<Entry*, ChannelCount>;
    // Moves the channels that met many raw numbers to large pages; the
    // entries located before are then void. Append does it first.
    void Settle();
    // The two halves of Append, for a run of records: each channel's entry
    // by the raw number in the frame, asked of memory while the record
    // before is written; then the texts written at p, which has room for
    // separators.Total + Room + ChannelCount * ShortestLongest characters.
    void Locate(const std::uint8_t* frame, Entries& entries) const;
    char* Write(char* p, const double* values, const Entries& entries, const ChannelSeparators& separators,
                bool json);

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
        std::uint32_t Made = 0;  // texts kept
        bool Large = false;      // Block is a large block
    };
    std::array<Table, ChannelCount> tables_{};
};

}  // namespace velkar
