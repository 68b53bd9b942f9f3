/*
 * Reads KISS frames from a TNC over TCP on the event loop's thread. Connect starts the pipeline
 * and calls Attempt; answer_ aborts a connect that gets no answer, and stateChanged to Unconnected
 * finishes the framer and calls Lost, which arms retry_ with a pause from RetrySeconds. Bytes from
 * readyRead are stamped with Clock's time, cut by the framer into the builder and pushed straight
 * to the pipeline's queue. Status goes out through statusChanged, and Record appends stored
 * records to the optional recording.
 */
#include "live/kiss_client.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

#include "decode/utc_time.h"

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace velkar::live {

KissClient::KissClient(IntakePipeline& pipeline, QObject* parent)
    : QObject(parent), pipeline_(pipeline),
      builder_([this](IntakeBatch&& batch) {
          pipeline_.Queue().PushNow(std::move(batch));  // this thread drains it: never wait
          return true;
      }),
      framer_(reading_, builder_, FramingRule::Stream)
{
    // Tests can replace Clock to fix arrival times.
    Clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &KissClient::Attempt);
    // A connect that gets no answer gives up after ConnectSeconds.
    answer_.setSingleShot(true);
    answer_.setInterval(ConnectSeconds * 1000);
    connect(&answer_, &QTimer::timeout, this, [this] {
        // The abort brings the socket to Unconnected; timedOut_ then makes the state handler
        // report the missing answer instead of the socket's error text.
        timedOut_ = true;
        socket_.abort();
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        answer_.stop();
        // Marks this attempt as having connected, so a later loss reports Lost rather than
        // Unreachable.
        wasConnected_ = true;
        KeepAlive();
        emit statusChanged(Status(TncStatus::Kind::Connected));
    });
    connect(&socket_, &QTcpSocket::readyRead, this, &KissClient::ReadAvailable);
    connect(&socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState now) {
        if (now != QAbstractSocket::UnconnectedState) {
            return;
        }
        framer_.Finish();  // a frame cut off by the loss is dropped
        answer_.stop();
        // Both flags are reset here, so the next attempt starts from the unconnected state.
        const bool was = std::exchange(wasConnected_, false);
        const bool timedOut = std::exchange(timedOut_, false);
        if (was) {
            Lost(TncStatus::Kind::Lost, {});
        } else {
            Lost(TncStatus::Kind::Unreachable,
                 timedOut ? QString("no answer in %1 s").arg(ConnectSeconds) : socket_.errorString());
        }
    });
}

KissClient::~KissClient()
{
    // The socket's signals are cut first, so the abort below reports nothing and does not arm a
    // retry.
    socket_.disconnect(this);
    retry_.stop();
    socket_.abort();
}

QString KissClient::Address() const
{
    return host_ + ":" + QString::number(port_);
}

void KissClient::Connect(const QString& host, quint16 port)
{
    Drop();
    host_ = host;
    port_ = port;
    builder_.Reset();
    // Resets the queue and store, and names the session's source host:port.
    pipeline_.Start(Address().toStdString());  // records name the TNC they came from
    wanted_ = true;
    // The pauses start from the first entry for a new address.
    attempt_ = 0;
    Attempt();
}

void KissClient::Attempt()
{
    timedOut_ = false;
    answer_.start();
    socket_.connectToHost(host_, port_);
}

// A peer that vanished without closing is noticed within two minutes:
// probes after a minute of silence, then every 10 s, six of them.
void KissClient::KeepAlive()
{
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_LINUX)
    const qintptr fd = socket_.socketDescriptor();
    if (fd >= 0) {
        const int idle = 60, interval = 10, count = 6;
        ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
#endif
}

void KissClient::Disconnect()
{
    Drop();
    recording_.Close();
}

void KissClient::Drop()
{
    wanted_ = false;
    retry_.stop();
    answer_.stop();
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
    framer_.Finish();
}

void KissClient::Lost(TncStatus::Kind what, const QString& reason)
{
    // No retry after Drop, and no second retry if one is already armed.
    if (!wanted_ || retry_.isActive()) {
        return;
    }
    // The index is capped at the last entry: attempts 0, 1, 2, 3 wait 1, 2, 5 and 10 s, and every
    // later one waits 30 s, until bytes arrive and reset attempt_.
    const int pause = RetrySeconds[std::min<std::size_t>(static_cast<std::size_t>(attempt_), std::size(RetrySeconds) - 1)];
    ++attempt_;
    TncStatus status = Status(what);
    status.Reason = reason;
    status.RetrySeconds = pause;
    emit statusChanged(status);
    retry_.start(pause * 1000);
}

void KissClient::ReadAvailable()
{
    const QByteArray bytes = socket_.readAll();
    if (bytes.isEmpty()) {
        return;
    }
    attempt_ = 0;  // the pauses start again only once a connection delivered
    // Every frame that ends in these bytes arrived now.
    const std::int64_t now = Clock();
    // Set before Feed, so every frame the framer completes from these bytes gets this reception
    // time.
    reading_.ReceptionMs = now;
    reading_.TimeText = UtcText(now);
    const std::uint64_t before = Beacons();
    framer_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    // Pushes whatever the bytes completed to the pipeline's queue now.
    builder_.Send();
    if (Beacons() != before) {
        const std::uint64_t full = MaxRecords;
        TncStatus status = Status(TncStatus::Kind::Received);
        // True only for the read whose count crosses from at most MaxRecords to above it, so the
        // full-store notice is given once.
        status.FirstRoll = before <= full && Beacons() > full;
        emit statusChanged(status);
    }
}

void KissClient::Record(const std::vector<const TlmRecord*>& records)
{
    for (const TlmRecord* record : records) {
        // Checked per record, since Append failing closes the recording.
        if (!recording_.IsOpen()) {
            return;
        }
        if (!recording_.Append(record->TimeText, record->ReceptionMs, record->Frame.data(), FrameBytes)) {
            recordingFailure_ = recording_.Error();
            emit recordingStopped(QString::fromStdString(recordingFailure_));
            return;
        }
    }
}

TncStatus KissClient::Status(TncStatus::Kind what) const
{
    TncStatus status;
    status.What = what;
    status.Beacons = Beacons();
    status.Address = Address();
    status.RecordingFailure = QString::fromStdString(recordingFailure_);
    return status;
}

QString TncStatus::Text() const
{
    const QString notes = RecordingFailure.isEmpty() ? QString() : "; not recorded: " + RecordingFailure;
    // Used only by the Lost and Unreachable kinds.
    const QString retry = ", retrying in " + QString::number(RetrySeconds) + " s";
    switch (What) {
    case Kind::Connected:
        return "connected to " + Address + (Beacons == 0 ? ", no frames yet" : "") + notes;
    case Kind::Received: {
        QString text = QString::number(Beacons) + (Beacons == 1 ? " beacon received" : " beacons received");
        if (FirstRoll) {
            text += "; the store is full: from now on the oldest record rolls out for each new one";
        } else if (Beacons > std::uint64_t(MaxRecords)) {
            text += " (newest " + QString::number(MaxRecords) + " kept)";
        }
        return text + notes;
    }
    case Kind::Lost:
        return "connection lost" + retry;
    case Kind::Unreachable:
        return "could not connect to " + Address + ": " + Reason + retry;
    }
    return {};
}

}  // namespace velkar::live
