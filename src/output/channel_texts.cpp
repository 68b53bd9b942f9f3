#include "output/channel_texts.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/beacon_layout.h"
#include "decode/shortest_double.h"

namespace velkar {

static_assert(sizeof(ChannelTexts::Entry) == 32, "two entries a cache line");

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
        std::free(table.Block);
    }
}

void ChannelTexts::Append(std::string& out, const TlmRecord& record, const ChannelSeparators& separators, bool json)
{
    // Each channel's entry, by the raw number in the frame, asked of memory
    // for all channels before the first is read.
    std::array<Entry*, ChannelCount> entries;
    const std::uint8_t* frame = record.Frame.data();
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
    // Written in place: room for the longest texts, then cut to what was
    // written. Separators and kept texts are copied whole, padding included.
    const std::size_t at = out.size();
    out.resize(at + separators.Total + ChannelCount * ShortestLongest + ChannelSeparators::Room);
    char* p = out.data() + at;
    for (std::size_t c = 0; c < entries.size(); ++c) {
        const std::string& separator = separators.Texts[c];
        if (separator.size() <= ChannelSeparators::Room) {
            std::memcpy(p, separators.Short[c].data(), ChannelSeparators::Room);
        } else {
            std::memcpy(p, separator.data(), separator.size());
        }
        p += separator.size();
        const double value = record.Values[c];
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
            entry->Bits = bits;
            entry->Length = static_cast<std::uint8_t>(length);
            std::memcpy(entry->Text, p, length);
        }
        p = end;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace velkar
