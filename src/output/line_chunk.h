#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/tlm_record.h"

namespace velkar {

class ChannelTexts;
class RecordStore;

// Lines of the JSON or analysis CSV form whose channels are still to be
// written: each record's text before and after its channels, with its frame
// and values, so that the channels' texts can be written elsewhere.
class LineChunk {
public:
    explicit LineChunk(bool json) : json_(json) {}

    void Add(const RecordStore& store, const TlmRecord& record, std::uint64_t number);
    std::size_t Count() const { return count_; }
    void Clear();

    // The characters Write may take.
    std::size_t Room() const;
    // The lines, as AppendJsonLine or AppendAnalysisCsvLine write them with
    // texts, at p; returns their end.
    char* Write(char* p, ChannelTexts& texts) const;

private:
    struct Line {
        std::array<double, ChannelCount> Values;
        std::array<std::uint8_t, FrameBytes> Frame;
        std::size_t LeadEnd, TailEnd;  // in texts_
    };
    bool json_;
    std::string texts_;  // each record's lead, then its tail
    std::vector<Line> lines_;
    std::size_t count_ = 0;
};

}  // namespace velkar
