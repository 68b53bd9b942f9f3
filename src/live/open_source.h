#pragma once

#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "decode/read_state.h"
#include "intake/intake_batch.h"
#include "intake/open_command.h"
#include "live/server_download.h"

namespace velkar::live {

// What an Open reads: the logs of the list (refilled from the dialog's
// outcome), or first a server's answer, which is then read as one log with
// Merge Stations on.
struct OpenRequest {
    FileList List;
    DialogOutcome Outcome;
    bool Merge = false;
    // Carried from the Open before: the frame buffer, the time text, the
    // path read last.
    ReadState Reading;
    std::string InputPath;
    std::optional<ServerQuery> Server;
};

// What the Open made of it, ready once the Finished event is out.
struct OpenEnd {
    OpenResult Result;
    FileList List;
    ReadState Reading;
    std::string InputPath;
    // A server's answer: nothing read when the download failed or was cancelled.
    bool Downloaded = false;
};

// The reading side of an Open, on a thread of its own: downloads where a
// server is asked, reads the logs with a scratch state of its own (the
// reading state, the names of the logs, the merge), and hands the beacons
// to the queue in batches with the command's statuses as typed events, in
// order, ending with Finished. It never touches the owner's store.
class OpenSource {
public:
    explicit OpenSource(BatchQueue& queue);
    // Stops and waits for the thread.
    ~OpenSource();
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;

    void Start(OpenRequest request);
    // The reading stops where it stands; what was read is handed over and
    // the command ends as a cancelled Open does.
    void Cancel() { cancel_ = true; }
    // Ends the thread at once; nothing more is queued.
    void Stop();
    bool Running() const { return thread_ != nullptr; }
    // After the Finished event: what the Open made (the thread has ended).
    OpenEnd Take();

private:
    void Run();
    void Download(BatchBuilder& builder);
    void Read(BatchBuilder& builder);

    BatchQueue& queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};
    std::unique_ptr<QThread> thread_;
    // The thread's own from Start to the Finished event.
    OpenRequest request_;
    OpenEnd end_;
};

}  // namespace velkar::live
