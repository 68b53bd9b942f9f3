#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "decode/tlm_record.h"
#include "intake/beacon_sink.h"

namespace velkar {

// What a source tells beside its beacons, in order with them.
struct IntakeEvent {
    enum class Kind {
        Progress,  // Done of Total bytes read (a long first read)
        CaughtUp,  // everything the source holds now is read
        Waiting,   // the source cannot be read yet; Text says why
        Failure,   // a read failed; Text says why
        // An Open's, in the order the command meets them:
        InputPath,    // Text: the log read from now on
        Status,       // the status line: Path and Text (what became of it)
        AddressLine,  // Text: the address line the merge left
        FileEnded,    // a log is read: the steps after each file
        Message,      // Text: a message box
        Received,     // Done bytes of a server's answer so far
        Downloaded,   // Text: the file that holds the server's whole answer
        Cancelled,    // the user ended it before anything was read
        Finished,     // the command ended; its result is ready
    };
    Kind What = Kind::CaughtUp;
    std::string Text{};
    std::uint64_t Done = 0, Total = 0;
    std::string Path{};  // a status's subject
};

// Beacons of one source with their receptions, then its events. With
// Restart, the store is emptied before these beacons (the source starts
// again from its beginning, for the reason in RestartNote).
struct IntakeBatch {
    bool Restart = false;
    std::string RestartNote;
    std::vector<std::array<std::uint8_t, FrameBytes>> Frames;
    std::vector<std::string> TimeTexts;
    std::vector<std::int64_t> ReceptionMs;
    // Each beacon's source: an index into the store's sources (a live
    // session has one source and leaves this to the store).
    std::vector<std::uint32_t> SourceOf;
    // A load's: source names the store takes before these beacons, beacons
    // not stored because the store was full, and for merged records the
    // stations that heard each and whether it conflicts with another.
    std::vector<std::string> NewSources;
    std::uint64_t Skipped = 0;
    bool Merged = false;
    std::vector<std::vector<Heard>> HeardBy;
    std::vector<std::uint8_t> Conflicts;
    std::vector<IntakeEvent> Events;

    bool Empty() const
    {
        return !Restart && !Merged && Skipped == 0 && Frames.empty() && NewSources.empty() && Events.empty();
    }
};

// The hand-off between sources and the thread that owns the store: sources
// push batches, the owner takes them. A source that runs ahead of the owner
// waits (a bounded wait, ended by its stop flag) while MaxFrames are queued.
class BatchQueue {
public:
    static constexpr std::size_t MaxFrames = 16000;

    // false when stop was set before the batch could go in.
    bool Push(IntakeBatch batch, const std::atomic<bool>& stop);
    // Never waits: for a source on the owner's own thread.
    void PushNow(IntakeBatch batch);
    // Whole batches, oldest first, until at least maxFrames frames are
    // taken or none is left.
    std::vector<IntakeBatch> Take(std::size_t maxFrames);
    // Drops every queued batch and ends any wait in Push.
    void Clear();
    // Ends the waits in Push so that they see their stop flag.
    void Wake();
    bool Pending() const;
    // Told after every push, on the pushing thread with the queue locked
    // (so it must not call back into the queue); none when empty.
    void SetOnPush(std::function<void()> told);

private:
    mutable std::mutex mutex_;
    std::function<void()> onPush_;
    std::condition_variable room_;
    std::deque<IntakeBatch> batches_;
    std::size_t frames_ = 0;
};

// Collects a framer's beacons into batches of at most BatchFrames and hands
// each full one, and each one with an event, to Send.
class BatchBuilder : public BeaconSink {
public:
    static constexpr std::size_t BatchFrames = 1000;

    explicit BatchBuilder(std::function<bool(IntakeBatch&&)> send) : send_(std::move(send)) {}
    void Take(const std::uint8_t* frame, const Reception& reception) override;
    // A merged record: its frame, kept reception, stations and conflict mark.
    void TakeMerged(const TlmRecord& record);
    // A load's source names, skipped beacons and merge mark, told with the
    // beacons that follow.
    void AddSource(const std::string& name) { batch_.NewSources.push_back(name); }
    void AddSkipped(std::uint64_t beacons) { batch_.Skipped += beacons; }
    void MarkMerged() { batch_.Merged = true; }
    // The store empties before the beacons that follow.
    void Restart(const std::string& note);
    // Sends the beacons so far, then the event.
    void Event(IntakeEvent event);
    // Sends what is collected; false when the send was refused (a stop).
    bool Send();
    std::uint64_t Beacons() const { return beacons_; }
    // Drops what is collected and counts from zero.
    void Reset()
    {
        batch_ = IntakeBatch();
        beacons_ = 0;
    }

private:
    std::function<bool(IntakeBatch&&)> send_;
    IntakeBatch batch_;
    std::uint64_t beacons_ = 0;
};

}  // namespace velkar
