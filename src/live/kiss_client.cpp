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

KissClient::KissClient(SharedState& state, QObject* parent)
    : QObject(parent), state_(state), store_(state), framer_(reading_, store_, FramingRule::Stream)
{
    store_.Recording = &recording_;
    store_.RecordingStopped = [this](const std::string& why) { emit recordingStopped(QString::fromStdString(why)); };
    Clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &KissClient::Attempt);
    // A connect that gets no answer gives up after ConnectSeconds.
    answer_.setSingleShot(true);
    answer_.setInterval(ConnectSeconds * 1000);
    connect(&answer_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        socket_.abort();
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        answer_.stop();
        wasConnected_ = true;
        KeepAlive();
        emit statusChanged("connected to " + Address() + (store_.Beacons == 0 ? ", no frames yet" : "") + Notes());
    });
    connect(&socket_, &QTcpSocket::readyRead, this, &KissClient::ReadAvailable);
    connect(&socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState now) {
        if (now != QAbstractSocket::UnconnectedState) {
            return;
        }
        framer_.Finish();  // a frame cut off by the loss is dropped
        answer_.stop();
        const bool was = std::exchange(wasConnected_, false);
        const bool timedOut = std::exchange(timedOut_, false);
        Lost(was ? QString("connection lost")
                 : "could not connect to " + Address() + ": " +
                       (timedOut ? QString("no answer in %1 s").arg(ConnectSeconds) : socket_.errorString()));
    });
}

KissClient::~KissClient()
{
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
    store_.Start();
    host_ = host;
    port_ = port;
    reading_.Source = state_.Store.AddSource(Address().toStdString());  // records name the TNC they came from
    wanted_ = true;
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

void KissClient::Lost(const QString& text)
{
    if (!wanted_ || retry_.isActive()) {
        return;
    }
    const int pause = RetrySeconds[std::min<std::size_t>(static_cast<std::size_t>(attempt_), std::size(RetrySeconds) - 1)];
    ++attempt_;
    emit statusChanged(text + ", retrying in " + QString::number(pause) + " s");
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
    reading_.ReceptionMs = now;
    reading_.TimeText = UtcText(now);
    const std::uint64_t before = store_.Beacons;
    const std::uint64_t rolled = store_.RolledOut();
    framer_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    store_.Publish();
    if (store_.Beacons != before) {
        emit statusChanged(Received(rolled == 0 && store_.RolledOut() > 0), true);
        emit recordsArrived();
    }
}

QString KissClient::Notes() const
{
    return store_.RecordingFailure.empty() ? QString()
                                           : "; not recorded: " + QString::fromStdString(store_.RecordingFailure);
}

// "<N> beacons received", with the store's rolling and a failed recording.
QString KissClient::Received(bool firstRoll) const
{
    QString text = QString::number(store_.Beacons) + " beacons received";
    if (firstRoll) {
        text += "; the store is full: from now on the oldest record rolls out for each new one";
    } else {
        text += QString::fromStdString(store_.Kept());
    }
    return text + Notes();
}

}  // namespace velkar::live
