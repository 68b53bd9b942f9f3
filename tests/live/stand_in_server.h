#pragma once

// A stand-in telemetry server on 127.0.0.1, in a thread of its own so that
// the code under test may wait in any way it likes: each connection gets
// one canned answer, and the head of each request is kept.
#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pass_generator.h"

namespace velkar::test {

struct Canned {
    enum class Ending {
        Whole,        // the answer, then the connection closed
        Cut,          // half the body of the length it claims, then closed
        Silent,       // nothing at all, the connection kept open
        SilentAfter,  // the head and half the body, then nothing
    };
    QByteArray Status = "200 OK";
    QByteArray Type = "application/x-ndjson";
    QByteArray Body;
    Ending How = Ending::Whole;
};

// A certificate of 127.0.0.1 that no system trusts, and its key: a test
// fixture for loopback only.
inline const char* const LoopbackCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUan500PPDx0BdFH6YOH0N70guuWgwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMzIwNTYyNloYDzIxMjYxMTE5
MjA1NjI2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQ3DpHV4bTuR8g4/pCtdZzTjTaYNGdW2NfzXvT+UfVdmJNTjuH03mcC
dPspMNyHKYPgv4FjItnLCLFxJPK7HBPPo2QwYjAdBgNVHQ4EFgQUfyS1yTT5vojG
0L76DVQ75wIQLvcwHwYDVR0jBBgwFoAUfyS1yTT5vojG0L76DVQ75wIQLvcwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IERclcrbkX9jC1cbJsOTBKGvJz8Cei8Iyzb5/Ov86RUpAiA1DdTOYwQ74l63dc1G
F/lS60soXnFQ0gbrX3lJjck6Eg==
-----END CERTIFICATE-----
)";
inline const char* const LoopbackKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg3eQHcUM4dfF03NoK
QQQKs6jxanm3MPmdY36JJxZrsIahRANCAAQ3DpHV4bTuR8g4/pCtdZzTjTaYNGdW
2NfzXvT+UfVdmJNTjuH03mcCdPspMNyHKYPgv4FjItnLCLFxJPK7HBPP
-----END PRIVATE KEY-----
)";

class StandInServer : public QThread {
public:
    // tls: HTTPS with the loopback certificate.
    explicit StandInServer(Canned answer, bool tls = false) : answer_(std::move(answer)), tls_(tls)
    {
        start();
        port_ = ready_.get_future().get();
    }
    ~StandInServer() override
    {
        quit();
        wait();
    }
    QUrl Url(const QString& path = {}) const
    {
        return QUrl(QString("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path));
    }
    quint16 Port() const { return port_; }
    std::vector<QByteArray> Requests() const
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

protected:
    void run() override
    {
        std::unique_ptr<QTcpServer> owned;
        if (tls_) {
            auto tlsServer = std::make_unique<QSslServer>();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(LoopbackCertificate));
            tls.setPrivateKey(QSslKey(LoopbackKey, QSsl::Ec));
            tlsServer->setSslConfiguration(tls);
            owned = std::move(tlsServer);
        } else {
            owned = std::make_unique<QTcpServer>();
        }
        QTcpServer& server = *owned;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
                Read(socket);  // what came with the TLS handshake
            }
        });
        ready_.set_value(server.serverPort());
        exec();
    }

private:
    void Read(QTcpSocket* socket)
    {
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n") || socket->property("answered").toBool()) {
            return;
        }
        socket->setProperty("answered", true);
        {
            QMutexLocker lock(&mutex_);
            requests_.push_back(head.left(head.indexOf("\r\n\r\n")));
        }
        if (answer_.How == Canned::Ending::Silent) {
            return;
        }
        const QByteArray& body = answer_.Body;
        QByteArray bytes = "HTTP/1.1 " + answer_.Status + "\r\nContent-Type: " + answer_.Type +
                           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        bytes += answer_.How == Canned::Ending::Whole ? body : body.left(body.size() / 2);
        socket->write(bytes);
        if (answer_.How != Canned::Ending::SilentAfter) {
            socket->disconnectFromHost();
        }
    }

    Canned answer_;
    bool tls_ = false;
    std::promise<quint16> ready_;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    std::vector<QByteArray> requests_;
};

// One beacon's 140 bytes in hex, the command byte left out.
inline std::string BeaconHex(int index)
{
    std::uint32_t random = 7 + static_cast<std::uint32_t>(index);
    const kiss::Bytes frame = kiss::PlausibleBeacon(1797156000 + index * 10, index, random);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        hex += digits[frame[i] >> 4];
        hex += digits[frame[i] & 15];
    }
    return hex;
}

// The server's answer: beacons 0 .. beacons - 1, each heard by the first
// `stations` stations, a quarter second apart (2026-12-13 10:00 on).
inline QByteArray TelemetryLines(int beacons, int stations, int shared = -1)
{
    static const char* const calls[] = {"N0CALL", "Q1ABC", "Q2XYZ"};
    QByteArray out;
    for (int b = 0; b < beacons; ++b) {
        const std::string hex = BeaconHex(b);
        const int heard = shared < 0 || b < shared ? stations : 1;
        for (int s = 0; s < heard; ++s) {
            const int seconds = b * 10;
            const QString time = QString("2026-12-13T%1:%2:%3.%4Z")
                                     .arg(10 + seconds / 3600, 2, 10, QChar('0'))
                                     .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                                     .arg(seconds % 60, 2, 10, QChar('0'))
                                     .arg(250 * s, 3, 10, QChar('0'));
            out += "{\"frame\": \"" + QByteArray::fromStdString(hex) + "\", \"timestamp\": \"" + time.toLatin1() +
                   "\", \"observer\": \"" + calls[s] + "\"}\n";
        }
    }
    return out;
}

}  // namespace velkar::test
