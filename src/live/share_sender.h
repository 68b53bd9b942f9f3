#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "output/share_outbox.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace velkar::live {

// Posts the beacons of one outbox to one server by SiDS: at most four at a
// time, each left in the outbox until the server answers 2xx. Network
// errors, timeouts, 5xx and 429 are tried again after 1 s, doubling up to
// 5 min (or as Retry-After says); other answers drop the beacon, with the
// reason in rejected.log beside the outbox.
class ShareSender : public QObject {
    Q_OBJECT
public:
    ShareSender(QNetworkAccessManager& network, QString url, QByteArray token, const std::filesystem::path& folder,
                QObject* parent = nullptr);

    // Into the outbox (flushed to the disk), then on their way.
    bool Add(const std::vector<SidsFields>& beacons);
    const QString& Url() const { return url_; }
    std::uint64_t Shared() const { return shared_; }
    std::uint64_t Waiting() const { return outbox_.Waiting().size(); }
    std::uint64_t Rejected() const { return rejected_; }
    // The last failure, or the outbox's, for the tooltip; empty when none.
    QString LastError() const;

signals:
    void changed();

private:
    void Kick();
    void Answered(QNetworkReply* reply, std::uint64_t id);
    void Reject(std::uint64_t id, const QString& reason);

    QNetworkAccessManager& network_;
    QString url_;
    QByteArray token_;
    std::filesystem::path folder_;
    Outbox outbox_;
    std::set<std::uint64_t> inFlight_;
    QTimer retry_;
    int backoff_ = 0;  // seconds; 0 while the server answers
    std::uint64_t shared_ = 0;
    std::uint64_t rejected_ = 0;
    QString lastError_;
};

// Every server a station shares with.
class Sharing : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString Url;
        QByteArray Token;
    };
    Sharing(const std::vector<Target>& targets, ShareStation station, const std::filesystem::path& folder,
            QObject* parent = nullptr);
    ~Sharing() override;

    // Records heard at a known UTC time go to every server; the others are
    // counted as left out.
    void Share(const std::vector<const TlmRecord*>& records);
    std::uint64_t Shared() const;
    std::uint64_t Waiting() const;
    std::uint64_t Rejected() const;
    std::uint64_t LeftOut() const { return leftOut_; }
    // "shared 123, 4 waiting", and a line per server for a tooltip.
    QString StatusText() const;
    QString DetailText() const;
    // The first failure to keep a beacon in an outbox, if any.
    const QString& OutboxError() const { return outboxError_; }
    const std::vector<std::unique_ptr<ShareSender>>& Senders() const { return senders_; }

signals:
    void changed();

private:
    std::unique_ptr<QNetworkAccessManager> network_;
    ShareStation station_;
    std::vector<std::unique_ptr<ShareSender>> senders_;
    std::uint64_t leftOut_ = 0;
    QString outboxError_;
};

// $XDG_DATA_HOME/velkar-decoder/outbox
std::filesystem::path OutboxFolder();

}  // namespace velkar::live
