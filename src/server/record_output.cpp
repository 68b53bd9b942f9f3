/*
 * Streams stored beacons as the output of one read. Add holds each beacon back until the next one
 * arrives, so a beacon that shares its OnboardTime with a neighbour is marked as a conflict on
 * both sides. Write renders a beacon in form_ into out_, and Flush hands out_ to the sink once it
 * passes 64 KiB. Finish must follow the last Add: it writes the held beacon and flushes whatever
 * remains.
 */
#include "server/record_output.h"

#include <nlohmann/json.hpp>

#include "decode/beacon_decoder.h"
#include "decode/utc_time.h"
#include "output/record_lines.h"

namespace velkar::server {

RecordOutput::RecordOutput(ReadForm form, std::function<bool(const std::string&)> sink)
    : form_(form), sink_(std::move(sink))
{
    store_.SetMerged(true);
    if (form_ == ReadForm::AnalysisCsv) {
        out_ = AnalysisCsvHeader(true);
    }
}

std::uint32_t RecordOutput::SourceOf(const std::string& station)
{
    const auto found = sources_.find(station);
    if (found != sources_.end()) {
        return found->second;
    }
    const std::uint32_t source = store_.AddSource(station);
    sources_.emplace(station, source);
    return source;
}

bool RecordOutput::Add(const StoredBeacon& beacon)
{
    bool ok = true;
    // For times 5, 5, 6 the first two are written as conflicts and the third is not: heldConflict_
    // carries the match with the earlier neighbour, and conflict the match with the later one.
    const bool conflict = held_ && held_->OnboardTime == beacon.OnboardTime;
    if (held_) {
        ok = Write(*held_, heldConflict_ || conflict);
    } else {
        held_ = std::make_unique<StoredBeacon>();
    }
    *held_ = beacon;
    heldConflict_ = conflict;
    return ok;
}

bool RecordOutput::Finish()
{
    // If the sink refuses here, held_ stays set and nothing more is flushed.
    if (held_ && !Write(*held_, heldConflict_)) {
        return false;
    }
    held_.reset();
    return Flush(true);
}

bool RecordOutput::Write(const StoredBeacon& beacon, bool conflict)
{
    ++number_;
    if (form_ == ReadForm::Telemetry) {
        std::string hex;
        AppendHex(hex, beacon.Frame.data(), beacon.Frame.size());
        for (const Sighting& s : beacon.HeardBy) {
            // In the Telemetry form each station that heard the frame gets its own JSON line, and
            // every line carries the same hex frame.
            nlohmann::ordered_json line = {
                {"frame", hex}, {"timestamp", IsoUtc(s.ReceptionMs, true)}, {"observer", s.Station}};
            // Output is compact, and invalid UTF-8, such as in a station name, is replaced instead
            // of throwing.
            out_ += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out_ += '\n';
        }
        return Flush(false);
    }
    std::array<std::uint8_t, FrameBytes> frame{};
    // The frame is placed one byte in, with byte 0 left zero, so it must fit in FrameBytes - 1
    // bytes; HeardBy must not be empty.
    std::memcpy(frame.data() + 1, beacon.Frame.data(), beacon.Frame.size());
    const Sighting* kept = &beacon.HeardBy.front();
    for (const Sighting& s : beacon.HeardBy) {
        // The earliest reception is decoded; when times are equal, the first one listed is kept.
        if (s.ReceptionMs < kept->ReceptionMs) {
            kept = &s;
        }
    }
    const std::string keptText = UtcText(kept->ReceptionMs);
    record_.HeardBy.clear();
    DecodeFrame(frame.data(), {keptText, kept->ReceptionMs, SourceOf(kept->Station)}, record_);
    record_.Conflict = conflict;
    for (const Sighting& s : beacon.HeardBy) {
        record_.HeardBy.push_back({SourceOf(s.Station), UtcText(s.ReceptionMs), s.ReceptionMs});
    }
    switch (form_) {
    case ReadForm::RecordsJsonl: AppendJsonLine(out_, store_, record_, number_); break;
    case ReadForm::AnalysisCsv: AppendAnalysisCsvLine(out_, store_, record_, number_); break;
    case ReadForm::Frames: AppendFrameLine(out_, record_); break;
    case ReadForm::Telemetry: break;
    }
    return Flush(false);
}

bool RecordOutput::Flush(bool always)
{
    if (out_.empty() || (!always && out_.size() < 64 * 1024)) {
        return true;
    }
    const bool ok = sink_(out_);
    // out_ is cleared whether or not the sink took it; a refusal shows only in the return value.
    out_.clear();
    return ok;
}

}  // namespace velkar::server
