#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "output/share_outbox.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace velkar::live {

// Posts one server's beacons by SiDS: at most four at a time, each left in
// the outbox until the server answers 2xx; redirects are not followed.
// Network errors, timeouts, 5xx and 429 are tried again after 1 s,
// doubling up to 5 min (or as Retry-After says). Answers that say the
// address or the access is wrong (3xx, 401, 403, 404, 405, 413, or a 4xx
// for every post before any was taken) stop the posting with every beacon
// kept. A 4xx for one beacon once others were taken drops it to the
// outbox's refused rows and rejected.log.
class ShareSender : public QObject {
    Q_OBJECT
public:
    ShareSender(QNetworkAccessManager& network, QString url, QByteArray token, Outbox& outbox,
                std::filesystem::path folder, QObject* parent = nullptr);
    ~ShareSender() override;

    std::int64_t ServerId() const { return server_; }
    const QString& Url() const { return url_; }
    // The beacons are in the outbox (kept) or only in memory.
    void Added(const std::vector<ShareBeacon>& beacons, const ShareStation& station, bool kept);
    // Beacons an earlier program left, now this one's.
    void Gained(std::uint64_t count);
    // Posts what waits, before it is counted.
    void Resume() { Kick(); }

    std::uint64_t Taken() const { return taken_; }
    std::uint64_t Earlier() const { return earlier_; }
    std::uint64_t Shared() const { return shared_; }
    std::uint64_t Rejected() const { return rejected_; }
    std::uint64_t Waiting() const { return taken_ + earlier_ - shared_ - rejected_ - lost_; }
    // Beacons only in memory when the program ends.
    std::uint64_t Lost() const { return lost_; }
    void SetLost(std::uint64_t count) { lost_ = count; }
    // The beacons only in memory, not in the outbox.
    std::vector<ShareBeacon> Unsaved() const;
    // Why posting stopped; empty while it goes on.
    const QString& Refusal() const { return refusal_; }
    const QString& LastAnswer() const { return lastAnswer_; }
    // When the next try is due; null unless waiting for one.
    QDateTime NextTry() const;
    // Writes what was sent to the outbox.
    void Flush();

signals:
    void changed();
    void refused(const QString& message);

private:
    struct Post {
        Outbox::Item Item;
        bool Unsaved = false;
    };
    void Kick();
    void Refill();
    void Send(Post post);
    void Answered(QNetworkReply* reply, Post post);
    void Retry(Post post, const QString& answer, QNetworkReply* reply);
    void Refuse(Post post, const QString& answer);
    void Reject(const Post& post, const QString& answer);
    void Done(const Post& post);

    QNetworkAccessManager& network_;
    QString url_;
    QByteArray token_;
    Outbox& outbox_;
    std::filesystem::path folder_;
    std::int64_t server_ = 0;
    std::deque<Post> queue_;     // to post, in order
    std::deque<Post> heldBack_;  // refused before any post was taken
    std::set<Outbox::Key> held_; // queued, in flight or sent and not yet written
    std::vector<Outbox::Key> sent_;
    std::vector<QNetworkReply*> inFlight_;
    Outbox::Key cursor_;
    std::int64_t nextUnsaved_ = 0;
    QTimer retry_, flush_;
    int backoff_ = 0;  // seconds; 0 while the server answers
    bool anyTaken_ = false;
    int refusedInRow_ = 0;
    std::uint64_t taken_ = 0, earlier_ = 0, shared_ = 0, rejected_ = 0, lost_ = 0;
    QString refusal_, lastAnswer_;
};

// Every server a station shares with, and the outbox they share.
class Sharing : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString Url;
        QByteArray Token;
    };
    // retryRejected: what a server refused earlier is sent again.
    Sharing(const std::vector<Target>& targets, ShareStation station, const std::filesystem::path& folder,
            bool retryRejected = false, QObject* parent = nullptr);
    ~Sharing() override;

    // Records heard at a known UTC time go to every server; the others are
    // counted as left out.
    void Share(const std::vector<const TlmRecord*>& records);
    std::uint64_t Taken() const { return taken_; }
    std::uint64_t Earlier() const;
    std::uint64_t Shared() const;
    std::uint64_t Waiting() const;
    std::uint64_t Rejected() const;
    std::uint64_t LeftOut() const { return leftOut_; }
    // Where every server either has nothing waiting or refuses.
    bool Settled() const;
    bool AnyRefused() const;
    // Writes what waits only in memory to the outbox, where it can; the
    // number that could not be kept, lost when the program ends.
    std::uint64_t Close();
    // "shared 123, 4 waiting, 1 rejected"; a line per server for a tooltip.
    QString StatusText() const;
    QString DetailText() const;
    // The outbox's last failure; empty while it keeps every beacon.
    const QString& OutboxError() const { return outboxError_; }
    const std::vector<std::unique_ptr<ShareSender>>& Senders() const { return senders_; }

signals:
    void changed();
    // Said when the outbox starts failing (after it opened; OutboxError()
    // tells a failure to open), and when a server refuses.
    void outboxFailed(const QString& reason);
    void refused(const QString& message);
    // Beacons waiting for a mistyped address now go to this one.
    void notice(const QString& text);

private:
    void Adopt();
    void Gained(const std::map<std::int64_t, std::uint64_t>& taken);

    std::unique_ptr<QNetworkAccessManager> network_;
    ShareStation station_;
    std::filesystem::path folder_;
    std::unique_ptr<Outbox> outbox_;
    std::vector<std::unique_ptr<ShareSender>> senders_;
    QTimer adopt_;
    std::uint64_t taken_ = 0, leftOut_ = 0;
    QString outboxError_;
};

// $XDG_DATA_HOME/velkar-decoder/outbox
std::filesystem::path OutboxFolder();
// A URL as it may be shown: without a user name or password.
QString ShownUrl(const QString& url);

}  // namespace velkar::live
