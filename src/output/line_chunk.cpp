/*
 * Holds a run of records' lines with gaps for their channels. Add stores each record's frame and
 * values and the text before and after its channels, Room bounds the output, and Write fills the
 * gaps through ChannelTexts. Clear keeps lines_, so its Line slots are reused by the next run.
 */
#include "output/line_chunk.h"

#include <cstring>

#include "decode/shortest_double.h"
#include "output/channel_texts.h"
#include "output/record_lines.h"

namespace velkar {

void LineChunk::Add(const RecordStore& store, const TlmRecord& record, std::uint64_t number)
{
    if (count_ == lines_.size()) {
        lines_.emplace_back();
    }
    Line& line = lines_[count_++];
    line.Values = record.Values;
    line.Frame = record.Frame;
    if (json_) {
        AppendJsonLead(texts_, record, number);
        line.LeadEnd = texts_.size();
        AppendJsonTail(texts_, store, record);
    } else {
        AppendAnalysisLeading(texts_, store, record, number);
        line.LeadEnd = texts_.size();
        AppendAnalysisCsvTail(texts_, store, record);
    }
    line.TailEnd = texts_.size();
}

void LineChunk::Clear()
{
    texts_.clear();
    count_ = 0;
}

std::size_t LineChunk::Room() const
{
    const ChannelSeparators& separators = json_ ? JsonSeparators() : CsvSeparators();
    // Each line's channels may take all their separators plus the longest value texts; one extra
    // Room covers the padded separator copy that is written whole.
    return texts_.size() + count_ * (separators.Total + ChannelCount * ShortestLongest) + ChannelSeparators::Room;
}

char* LineChunk::Write(char* p, ChannelTexts& texts) const
{
    const ChannelSeparators& separators = json_ ? JsonSeparators() : CsvSeparators();
    // The next record's entries are asked of memory while this one is written.
    ChannelTexts::Entries entries[2];
    // Settle comes before any Locate, because it voids entries located earlier.
    texts.Settle();
    if (count_ > 0) {
        texts.Locate(lines_[0].Frame.data(), entries[0]);
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Line& line = lines_[i];
        if (i + 1 < count_) {
            // Entries alternate between two slots: the next record's slot is filled while
            // entries[i % 2] is written.
            texts.Locate(lines_[i + 1].Frame.data(), entries[(i + 1) % 2]);
        }
        std::memcpy(p, texts_.data() + at, line.LeadEnd - at);
        p += line.LeadEnd - at;
        p = texts.Write(p, line.Values.data(), entries[i % 2], separators, json_);
        std::memcpy(p, texts_.data() + line.LeadEnd, line.TailEnd - line.LeadEnd);
        p += line.TailEnd - line.LeadEnd;
        at = line.TailEnd;
    }
    return p;
}

}  // namespace velkar
