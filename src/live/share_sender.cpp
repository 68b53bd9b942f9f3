/*
 * Posts beacons to a sharing server, one form-encoded POST per beacon, at most four at a time. The
 * queue holds beacons handed in by Added that were not kept, and outbox items that Refill reads
 * from a cursor; held_ keeps an outbox item from being queued twice. Answered sorts each reply:
 * successes are acknowledged to the outbox in batches by Flush, and failures are retried after a
 * growing wait, held back, written to rejected.log, or turned into a refusal that stops all
 * posting. Kick sends whenever a slot is free and nothing blocks it.
 */
#include "live/share_sender.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace velkar::live {

namespace {

// LongestBackoff is in seconds; Batch is how many outbox items Refill asks for at once.
constexpr int MostInFlight = 4;
constexpr int LongestBackoff = 300;
constexpr std::size_t Batch = 256;
// Before any post was taken, this many refused in a row say the
// configuration is wrong, not the beacons.
constexpr int RefusedInARow = 3;

QByteArray FormBody(const SidsFields& fields)
{
    // QUrlQuery leaves a plus as it is, so each literal plus is escaped afterwards: a value a+b is
    // sent as a%2Bb.
    QUrlQuery query;
    for (const auto& [name, value] : fields) {
        query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    }
    // A form reads "+" as a space.
    return query.query(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
}

// Answers that say the address or the access is wrong, not the beacon.
bool ConfigurationAnswer(int status)
{
    // Redirects count here because Send never follows them.
    return (status >= 300 && status < 400) || status == 401 || status == 403 || status == 404 || status == 405 ||
           status == 413;
}

// "404 Not Found: no such page", printable and short.
QString AnswerText(QNetworkReply* reply, int status)
{
    QString text = QString::number(status);
    const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (!phrase.isEmpty()) {
        text += " " + phrase;
    }
    // At most 4096 bytes of the body are read, and only its first line, cut to 200 characters, is
    // used.
    QString body = QString::fromUtf8(reply->read(4096)).trimmed().section('\n', 0, 0).left(200);
    for (QChar& c : body) {
        if (!c.isPrint()) {
            c = ' ';
        }
    }
    // The body is not added when it only repeats the reason phrase.
    if (!body.isEmpty() && body.compare(phrase, Qt::CaseInsensitive) != 0) {
        text += ": " + body;
    }
    return text;
}

}  // namespace

ShareSender::ShareSender(QNetworkAccessManager& network, QString url, QByteArray token, Outbox& outbox,
                         std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      network_(network),
      url_(std::move(url)),
      token_(std::move(token)),
      outbox_(outbox),
      folder_(std::move(folder)),
      server_(outbox.Server(url_.toStdString()))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &ShareSender::Kick);
    flush_.setSingleShot(true);
    flush_.setInterval(250);
    connect(&flush_, &QTimer::timeout, this, &ShareSender::Flush);
}

ShareSender::~ShareSender()
{
    // Replies are disconnected before the abort, so Answered never runs for them; Flush then hands
    // over the acknowledgements gathered so far.
    for (QNetworkReply* reply : inFlight_) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    Flush();
}

void ShareSender::Added(const std::vector<ShareBeacon>& beacons, const ShareStation& station, bool kept)
{
    // taken_ counts every beacon; only those not kept are queued here, marked Unsaved, under a key
    // of -1 and a running number.
    taken_ += beacons.size();
    if (!kept) {
        for (const ShareBeacon& beacon : beacons) {
            queue_.push_back({{{-1, ++nextUnsaved_}, beacon, station, 0}, true});
        }
    }
    Kick();
    emit changed();
}

void ShareSender::Gained(std::uint64_t count)
{
    if (count == 0) {
        return;
    }
    earlier_ += count;
    // The next Refill reads the outbox from its start, and held_ drops items already queued or in
    // flight.
    cursor_ = {};  // they may lie before what was read
    Kick();
    emit changed();
}

std::vector<ShareBeacon> ShareSender::Unsaved() const
{
    std::vector<ShareBeacon> beacons;
    // Posts in flight are not included, only those queued or held back.
    for (const auto* list : {&queue_, &heldBack_}) {
        for (const Post& post : *list) {
            if (post.Unsaved) {
                beacons.push_back(post.Item.Beacon);
            }
        }
    }
    return beacons;
}

QDateTime ShareSender::NextTry() const
{
    return retry_.isActive() ? QDateTime::currentDateTimeUtc().addMSecs(retry_.remainingTime()) : QDateTime();
}

void ShareSender::Flush()
{
    flush_.stop();
    if (sent_.empty()) {
        return;
    }
    outbox_.Sent(server_, sent_);
    for (const Outbox::Key& key : sent_) {
        held_.erase(key);
    }
    sent_.clear();
    if (Waiting() == 0) {
        outbox_.Compact();
    }
}

void ShareSender::Refill()
{
    // With Batch 256, nothing is read while 64 or more posts are queued, or while server_ is zero.
    if (queue_.size() >= Batch / 4 || server_ == 0) {
        return;
    }
    for (Outbox::Item& item : outbox_.Next(server_, cursor_, Batch)) {
        cursor_ = item.At;
        if (held_.insert(item.At).second) {
            queue_.push_back({std::move(item), false});
        }
    }
}

void ShareSender::Kick()
{
    // A pending retry wait or a standing refusal stops all sending.
    if (retry_.isActive() || !refusal_.isEmpty()) {
        return;
    }
    while (static_cast<int>(inFlight_.size()) < MostInFlight) {
        // Refill runs when the queue is empty or starts with an unsaved beacon; the outbox items
        // it reads join at the back.
        if (queue_.empty() || queue_.front().Unsaved) {
            Refill();
        }
        if (queue_.empty()) {
            break;
        }
        Post post = std::move(queue_.front());
        queue_.pop_front();
        Send(std::move(post));
    }
}

void ShareSender::Send(Post post)
{
    QNetworkRequest request{QUrl(url_)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // A post that moves no data for 30 seconds ends without a status and is retried.
    request.setTransferTimeout(30000);
    // A redirected POST would become a GET, or go where the token should not.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token_.isEmpty()) {
        request.setRawHeader("Authorization", "Token " + token_);
    }
    QNetworkReply* reply = network_.post(request, FormBody(SidsFieldsOf(post.Item.Beacon, post.Item.Station)));
    inFlight_.push_back(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, post = std::move(post)] { Answered(reply, post); });
}

void ShareSender::Answered(QNetworkReply* reply, Post post)
{
    reply->deleteLater();
    // The reply is deleted later because this runs inside its finished signal.
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), reply), inFlight_.end());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came, so the network error text is used.
    const QString answer = status != 0 ? AnswerText(reply, status) : reply->errorString();
    if (status >= 200 && status < 300) {
        Done(post);
        if (!anyTaken_) {
            outbox_.Took(server_);
        }
        anyTaken_ = true;
        refusedInRow_ = 0;
        backoff_ = 0;
        lastAnswer_ = answer;
        // Those refused before: now they are the beacons' own fault.
        while (!heldBack_.empty()) {
            // Popping from the back and pushing to the front keeps their order: held-back A then B
            // come out as A, B at the head of the queue.
            queue_.push_front(std::move(heldBack_.back()));
            heldBack_.pop_back();
        }
    } else if (ConfigurationAnswer(status)) {
        Refuse(std::move(post), answer);
    } else if (status >= 400 && status < 500 && status != 429) {
        // After a success, a 4xx is blamed on the beacon; before any success it may be the
        // configuration, so the post is held back.
        if (anyTaken_) {
            Reject(post, answer);
        } else {
            ++refusedInRow_;
            lastAnswer_ = answer;
            if (!post.Unsaved) {
                outbox_.Tried(server_, post.Item.At, answer.toStdString());
            }
            heldBack_.push_back(std::move(post));
            Refill();
            // The third such answer in a row, or one with nothing else queued or in flight left to
            // test the server, becomes a refusal of every post.
            if (refusedInRow_ >= RefusedInARow || (queue_.empty() && inFlight_.empty())) {
                Post last = std::move(heldBack_.back());
                heldBack_.pop_back();
                Refuse(std::move(last), answer);
            }
        }
    } else {
        // 5xx, 429 and answers without a status are retried.
        Retry(std::move(post), answer, reply);
    }
    Kick();
    emit changed();
}

void ShareSender::Done(const Post& post)
{
    ++shared_;
    if (!post.Unsaved) {
        sent_.push_back(post.Item.At);
        // Outbox items are acknowledged at once when 64 have gathered, otherwise by the timer;
        // unsaved posts have nothing to acknowledge.
        if (sent_.size() >= 64) {
            Flush();
        } else if (!flush_.isActive()) {
            flush_.start();
        }
    }
}

void ShareSender::Retry(Post post, const QString& answer, QNetworkReply* reply)
{
    lastAnswer_ = answer;
    if (!post.Unsaved) {
        outbox_.Tried(server_, post.Item.At, answer.toStdString());
    }
    // Back to the front, so it is the first post sent after the wait.
    queue_.push_front(std::move(post));
    if (!retry_.isActive()) {
        // One wait covers every post failing together, and the backoff grows only when a new wait
        // starts: 1, 2, 4 … 256, then 300 seconds.
        backoff_ = std::min(LongestBackoff, backoff_ == 0 ? 1 : 2 * backoff_);
        int wait = backoff_;
        bool number = false;
        // Only a Retry-After in seconds is read, capped at a day; it can lengthen the wait but
        // never shorten it, so backoff 4 with Retry-After 120 waits 120 seconds.
        const int after = QString::fromLatin1(reply->rawHeader("Retry-After")).toInt(&number);
        if (number && after > 0) {
            wait = std::max(wait, std::min(after, 24 * 3600));
        }
        retry_.start(std::chrono::seconds(wait));
    }
}

void ShareSender::Refuse(Post post, const QString& answer)
{
    queue_.push_front(std::move(post));
    // The held-back posts go in front of this one, in their order, so all of them wait in the
    // queue.
    while (!heldBack_.empty()) {
        queue_.push_front(std::move(heldBack_.back()));
        heldBack_.pop_back();
    }
    lastAnswer_ = answer;
    // Only the first refusal stops the retry timer, tells the outbox and emits refused; later ones
    // only update lastAnswer_.
    if (!refusal_.isEmpty()) {
        return;
    }
    retry_.stop();
    outbox_.Refused(server_, answer.toStdString());
    refusal_ = QStringLiteral("the server refuses every post: %1 at %2; the beacons wait in the outbox")
                   .arg(answer, ShownUrl(url_));
    emit refused(refusal_);
}

void ShareSender::Reject(const Post& post, const QString& answer)
{
    const SidsFields fields = SidsFieldsOf(post.Item.Beacon, post.Item.Station);
    // The line holds the UTC time, the shown address, the answer and the beacon's form fields, but
    // not the token; a log that cannot be opened is skipped.
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + " " + ShownUrl(url_) + " " + answer;
    for (const auto& [name, value] : fields) {
        line += " " + QString::fromStdString(name) + "=" + QString::fromStdString(value);
    }
    QFile log(QString::fromStdString((folder_ / "rejected.log").string()));
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        log.write((line + "\n").toUtf8());
    }
    // A rejected outbox item leaves held_ and is not queued again; the outbox marks it rejected
    // instead of sent.
    if (!post.Unsaved) {
        outbox_.Rejected(server_, post.Item.At, answer.toStdString());
        held_.erase(post.Item.At);
    }
    ++rejected_;
    lastAnswer_ = answer;
}

}  // namespace velkar::live
