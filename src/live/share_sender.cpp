#include "live/share_sender.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace velkar::live {

namespace {

constexpr int MostInFlight = 4;
constexpr int LongestBackoff = 300;

QByteArray FormBody(const SidsFields& fields)
{
    QUrlQuery query;
    for (const auto& [name, value] : fields) {
        query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    }
    // A form reads "+" as a space.
    return query.query(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
}

}  // namespace

std::filesystem::path OutboxFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(data.toStdString()) / "velkar-decoder" / "outbox";
}

ShareSender::ShareSender(QNetworkAccessManager& network, QString url, QByteArray token,
                         const std::filesystem::path& folder, QObject* parent)
    : QObject(parent),
      network_(network),
      url_(std::move(url)),
      token_(std::move(token)),
      folder_(folder),
      outbox_(OutboxFile(folder, url_.toStdString()))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &ShareSender::Kick);
    QTimer::singleShot(0, this, &ShareSender::Kick);  // what an earlier run left
}

QString ShareSender::LastError() const
{
    return !outbox_.Error().empty() ? QString::fromStdString(outbox_.Error()) : lastError_;
}

bool ShareSender::Add(const std::vector<SidsFields>& beacons)
{
    const bool kept = outbox_.Add(beacons);
    Kick();
    emit changed();
    return kept;
}

void ShareSender::Kick()
{
    if (retry_.isActive()) {
        return;  // backing off
    }
    for (const auto& [id, fields] : outbox_.Waiting()) {
        if (static_cast<int>(inFlight_.size()) >= MostInFlight) {
            break;
        }
        if (inFlight_.count(id) != 0) {
            continue;
        }
        QNetworkRequest request{QUrl(url_)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        request.setTransferTimeout(30000);
        if (!token_.isEmpty()) {
            request.setRawHeader("Authorization", "Token " + token_);
        }
        QNetworkReply* reply = network_.post(request, FormBody(fields));
        inFlight_.insert(id);
        const std::uint64_t sent = id;
        connect(reply, &QNetworkReply::finished, this, [this, reply, sent] { Answered(reply, sent); });
    }
}

void ShareSender::Answered(QNetworkReply* reply, std::uint64_t id)
{
    reply->deleteLater();
    inFlight_.erase(id);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) {
        outbox_.Sent(id);
        ++shared_;
        backoff_ = 0;
        lastError_.clear();
        Kick();
        emit changed();
        return;
    }
    const QString body = QString::fromUtf8(reply->readAll()).trimmed().section('\n', 0, 0).left(200);
    if (status >= 400 && status < 500 && status != 429) {
        Reject(id, QString::number(status) + " " + body);
        Kick();
        emit changed();
        return;
    }
    // Tried again: the server is down, busy or unreachable.
    lastError_ = status != 0 ? QString::number(status) + " " + body : reply->errorString();
    if (!retry_.isActive()) {
        backoff_ = std::min(LongestBackoff, backoff_ == 0 ? 1 : 2 * backoff_);
        int wait = backoff_;
        bool number = false;
        const int after = QString::fromLatin1(reply->rawHeader("Retry-After")).toInt(&number);
        if (number && after > 0) {
            wait = std::max(wait, std::min(after, 24 * 3600));
        }
        retry_.start(std::chrono::seconds(wait));
    }
    emit changed();
}

void ShareSender::Reject(std::uint64_t id, const QString& reason)
{
    const auto found = outbox_.Waiting().find(id);
    QString what;
    if (found != outbox_.Waiting().end()) {
        for (const auto& [name, value] : found->second) {
            if (name == "timestamp" || name == "frame") {
                what += " " + QString::fromStdString(name) + "=" + QString::fromStdString(value).left(32);
            }
        }
    }
    QFile log(QString::fromStdString((folder_ / "rejected.log").string()));
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        log.write((QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + " " + url_ + " " + reason + what + "\n")
                      .toUtf8());
    }
    outbox_.Dropped(id);
    ++rejected_;
    lastError_ = reason;
}

Sharing::Sharing(const std::vector<Target>& targets, ShareStation station, const std::filesystem::path& folder,
                 QObject* parent)
    : QObject(parent), network_(std::make_unique<QNetworkAccessManager>()), station_(std::move(station))
{
    for (const Target& target : targets) {
        senders_.push_back(std::make_unique<ShareSender>(*network_, target.Url, target.Token, folder));
        connect(senders_.back().get(), &ShareSender::changed, this, &Sharing::changed);
    }
}

Sharing::~Sharing()
{
    senders_.clear();  // before the network they use
}

void Sharing::Share(const std::vector<const TlmRecord*>& records)
{
    std::vector<SidsFields> beacons;
    for (const TlmRecord* record : records) {
        if (record->ReceptionMs < 0) {
            ++leftOut_;
            continue;
        }
        beacons.push_back(SidsFieldsOf(*record, station_));
    }
    for (auto& sender : senders_) {
        if (!sender->Add(beacons) && outboxError_.isEmpty()) {
            outboxError_ = sender->LastError();
        }
    }
    emit changed();
}

std::uint64_t Sharing::Shared() const
{
    std::uint64_t n = 0;
    for (const auto& s : senders_) {
        n += s->Shared();
    }
    return n;
}

std::uint64_t Sharing::Waiting() const
{
    std::uint64_t n = 0;
    for (const auto& s : senders_) {
        n += s->Waiting();
    }
    return n;
}

std::uint64_t Sharing::Rejected() const
{
    std::uint64_t n = 0;
    for (const auto& s : senders_) {
        n += s->Rejected();
    }
    return n;
}

QString Sharing::StatusText() const
{
    QString text = QStringLiteral("shared %1, %2 waiting").arg(Shared()).arg(Waiting());
    if (Rejected() > 0) {
        text += QStringLiteral(", %1 rejected").arg(Rejected());
    }
    return text;
}

QString Sharing::DetailText() const
{
    QStringList lines;
    for (const auto& s : senders_) {
        QString line = QStringLiteral("%1: shared %2, %3 waiting, %4 rejected")
                           .arg(QUrl(s->Url()).toDisplayString(QUrl::RemoveUserInfo))
                           .arg(s->Shared())
                           .arg(s->Waiting())
                           .arg(s->Rejected());
        if (!s->LastError().isEmpty()) {
            line += " (" + s->LastError() + ")";
        }
        lines << line;
    }
    return lines.join('\n');
}

}  // namespace velkar::live
