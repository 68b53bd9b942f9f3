#pragma once

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "decode/read_state.h"
#include "intake/intake_batch.h"
#include "intake/kiss_reader.h"
#include "live/intake_pipeline.h"
#include "output/kiss_recording.h"

namespace velkar::live {

// Seconds between reconnection attempts, the last repeated; an attempt
// counts as failed until the connection delivers bytes, so a server that
// accepts and drops at once gets the same pauses as one that refuses.
inline constexpr int RetrySeconds[] = {1, 2, 5, 10, 30};
// Seconds a connect may wait for an answer.
inline constexpr int ConnectSeconds = 10;

// A state of the client, told as it changes: its kind, the beacons
// received so far, and what the kind needs to be said.
struct TncStatus {
    enum class Kind {
        Connected,    // the connection is up
        Received,     // beacons arrived: Beacons is the running count
        Lost,         // the connection went; retried in RetrySeconds
        Unreachable,  // a connect failed for Reason; retried in RetrySeconds
    };
    Kind What = Kind::Connected;
    std::uint64_t Beacons = 0;
    int RetrySeconds = 0;
    QString Address;  // host:port
    QString Reason;
    bool FirstRoll = false;  // this count filled the store
    QString RecordingFailure;

    // The same state again, whatever the count or the pause.
    bool SameState(const TncStatus& other) const
    {
        return What == other.What && Address == other.Address && Reason == other.Reason &&
               RecordingFailure == other.RecordingFailure;
    }
    // "connected to 127.0.0.1:8001, no frames yet", "<N> beacons received",
    // "connection lost, retrying in 5 s", "could not connect to
    // 127.0.0.1:8001: <reason>, retrying in 1 s".
    QString Text() const;
};

// A KISS client of a software TNC over TCP: the event loop delivers bytes,
// which are cut by KISS's own stream rule into batches for the pipeline
// (this object lives on the pipeline's thread: it reads little and never
// blocks); each beacon is stamped with its arrival time in UTC. A lost
// connection is retried with growing pauses until Disconnect.
class KissClient : public QObject {
    Q_OBJECT
public:
    explicit KissClient(IntakePipeline& pipeline, QObject* parent = nullptr);
    // Quietly: a connection closed now reports nothing.
    ~KissClient() override;

    // Starts the pipeline on an empty store named after the TNC and counts
    // from zero; a recording opened before stays open.
    void Connect(const QString& host, quint16 port);
    // Also closes the recording.
    void Disconnect();
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // Beacons received since Connect.
    std::uint64_t Beacons() const { return builder_.Beacons(); }
    // The recording of this session, opened and closed by the caller.
    KissRecording& Recording() { return recording_; }
    // Appends stored records to the recording, if open; a failure closes
    // it, is said with each status from then on and told once by
    // recordingStopped.
    void Record(const std::vector<const TlmRecord*>& records);
    // Says with each status that beacons are not recorded, and why.
    void NoteRecordingFailure(const std::string& why) { recordingFailure_ = why; }

    // Milliseconds since 1970 (UTC) of an arrival; the system clock unless replaced.
    std::function<std::int64_t()> Clock;

signals:
    void statusChanged(const velkar::live::TncStatus& status);
    // The recording failed and was closed, cut back to its last whole frame.
    void recordingStopped(const QString& why);

private:
    void ReadAvailable();
    void Attempt();
    void KeepAlive();
    void Drop();
    void Lost(TncStatus::Kind what, const QString& reason);
    QString Address() const;
    TncStatus Status(TncStatus::Kind what) const;

    IntakePipeline& pipeline_;
    ReadState reading_;
    BatchBuilder builder_;
    std::string recordingFailure_;
    KissRecording recording_;
    KissFramer framer_;
    QTcpSocket socket_;
    QTimer retry_;
    QTimer answer_;
    bool timedOut_ = false;
    QString host_;
    quint16 port_ = 0;
    int attempt_ = 0;
    bool wanted_ = false;
    bool wasConnected_ = false;
};

}  // namespace velkar::live
