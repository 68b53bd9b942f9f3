#include "output/channel_texts.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/beacon_layout.h"
#include "decode/shortest_double.h"
#include "platform/platform.h"

namespace velkar {

static_assert(sizeof(ChannelTexts::Entry) == 32, "two entries a cache line");

namespace {

// A table of two-byte raw numbers moves to large pages once this many of
// its texts are kept: values that vary like noise, not the few of a steady
// sensor. Early, while few of its small pages were taken.
constexpr std::uint32_t LargeAfter = 128;

// A large block starts on a large page: no room for aligning.
std::size_t LargeBytes(std::uint32_t mask)
{
    return (std::size_t(mask) + 1) * sizeof(ChannelTexts::Entry);
}

}  // namespace

ChannelSeparators::ChannelSeparators(const std::array<std::string, ChannelCount>& texts) : Texts(texts)
{
    for (std::size_t c = 0; c < Texts.size(); ++c) {
        if (Texts[c].size() <= Room) {
            std::memcpy(Short[c].data(), Texts[c].data(), Texts[c].size());
        }
        Total += Texts[c].size();
    }
}

ChannelTexts::ChannelTexts()
{
    for (std::size_t c = 0; c < tables_.size(); ++c) {
        const FieldLayout& field = BeaconLayout[c];
        if (field.Size > 2) {
            continue;  // four-byte fields: made each time
        }
        const std::size_t count = std::size_t(1) << (8 * field.Size);
        // Zeroed pages, taken from the system only where an entry is written.
        void* block = std::calloc(count + 1, sizeof(Entry));
        if (block == nullptr) {
            continue;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t aligned = (address + sizeof(Entry) - 1) & ~std::uintptr_t(sizeof(Entry) - 1);
        tables_[c] = {block, reinterpret_cast<Entry*>(aligned), static_cast<std::uint32_t>(count - 1)};
    }
}

ChannelTexts::~ChannelTexts()
{
    for (Table& table : tables_) {
        if (table.Large) {
            platform::FreeLargeBlock(table.Block, LargeBytes(table.Mask));
        } else {
            std::free(table.Block);
        }
    }
}

void ChannelTexts::Settle()
{
    for (Table& table : tables_) {
        if (table.Large || table.Made < LargeAfter || table.Mask < 0xFFFF) {
            continue;
        }
        const std::size_t bytes = LargeBytes(table.Mask);
        void* block = platform::ZeroedLargeBlock(bytes);
        if (block == nullptr) {
            table.Made = 0;  // asked again later
            continue;
        }
        // Its few texts are made again as they are met.
        std::free(table.Block);
        table = {block, static_cast<Entry*>(block), table.Mask, 0, true};
    }
}

void ChannelTexts::Locate(const std::uint8_t* frame, Entries& entries) const
{
    for (std::size_t c = 0; c < entries.size(); ++c) {
        const Table& table = tables_[c];
        if (table.Entries == nullptr) {
            entries[c] = nullptr;
            continue;
        }
        const FieldLayout& field = BeaconLayout[c];
        std::uint32_t raw = frame[field.Position - 1];
        if (field.Size == 2) {
            raw = (raw << 8) | frame[field.Position];
        }
        entries[c] = table.Entries + (raw & table.Mask);
        __builtin_prefetch(entries[c]);
    }
}

char* ChannelTexts::Write(char* p, const double* values, const Entries& entries, const ChannelSeparators& separators,
                          bool json)
{
    // Separators and kept texts are copied whole, padding included.
    for (std::size_t c = 0; c < entries.size(); ++c) {
        const std::string& separator = separators.Texts[c];
        if (separator.size() <= ChannelSeparators::Room) {
            std::memcpy(p, separators.Short[c].data(), ChannelSeparators::Room);
        } else {
            std::memcpy(p, separator.data(), separator.size());
        }
        p += separator.size();
        const double value = values[c];
        const auto bits = std::bit_cast<std::uint64_t>(value);
        Entry* entry = entries[c];
        if (entry != nullptr && entry->Length != 0 && entry->Bits == bits) {
            std::memcpy(p, entry->Text, sizeof entry->Text);
            p += entry->Length;
            continue;
        }
        char* end = WriteShortest(p, value, json);
        const auto length = static_cast<std::size_t>(end - p);
        // NaN and the infinities are written differently in JSON: not kept.
        if (entry != nullptr && std::isfinite(value) && length <= sizeof entry->Text) {
            tables_[c].Made += entry->Length == 0 ? 1 : 0;
            entry->Bits = bits;
            entry->Length = static_cast<std::uint8_t>(length);
            std::memcpy(entry->Text, p, length);
        }
        p = end;
    }
    return p;
}

void ChannelTexts::Append(std::string& out, const TlmRecord& record, const ChannelSeparators& separators, bool json)
{
    Settle();
    Entries entries;
    Locate(record.Frame.data(), entries);
    // Written in place: room for the longest texts, then cut to what was
    // written.
    const std::size_t at = out.size();
    out.resize(at + separators.Total + ChannelCount * ShortestLongest + ChannelSeparators::Room);
    char* end = Write(out.data() + at, record.Values.data(), entries, separators, json);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace velkar
