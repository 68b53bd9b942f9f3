/*
 * Sets up sharing for one station: one network manager and one outbox are shared by a ShareSender
 * per target server, and the senders' signals are passed on. Share turns records with a known
 * reception time into beacons. It adds them to the outbox for every server at once and hands each
 * sender the same batch, marking whether the outbox kept it. The constructor opens the outbox,
 * creates the senders, takes over earlier runs, resumes posting and only then counts what was
 * taken over; a timer keeps adopting ended sessions. Totals and texts are sums over the senders,
 * and Close saves or counts what is held only in memory.
 */
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QUrl>

#include "live/share_sender.h"

namespace velkar::live {

namespace {

// Another program's ended session is looked for this often.
constexpr int AdoptEveryMs = 3000;

}  // namespace

std::filesystem::path OutboxFolder()
{
    // GenericDataLocation is the data folder shared by all programs (on Linux $XDG_DATA_HOME, by
    // default ~/.local/share), so the path does not depend on the application's own name.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(data.toStdString()) / "velkar-decoder" / "outbox";
}

QString ShownUrl(const QString& url)
{
    // RemoveUserInfo drops a user name and password, so credentials in an address never reach a
    // status or notice text; Url() itself stays whole for posting.
    return QUrl(url).toDisplayString(QUrl::RemoveUserInfo);
}

Sharing::Sharing(const std::vector<Target>& targets, ShareStation station, const std::filesystem::path& folder,
                 bool retryRejected, QObject* parent)
    : QObject(parent),
      network_(std::make_unique<QNetworkAccessManager>()),
      station_(std::move(station)),
      folder_(folder),
      outbox_(std::make_unique<Outbox>(folder, station_))
{
    // A failed open is only recorded: the senders are still created, and Share calls Open again
    // for every batch, so the outbox can start keeping beacons later.
    if (!outbox_->Open()) {
        outboxError_ = QString::fromStdString(outbox_->Error());
    }
    for (const Target& target : targets) {
        senders_.push_back(std::make_unique<ShareSender>(*network_, target.Url, target.Token, *outbox_, folder));
        ShareSender* sender = senders_.back().get();
        connect(sender, &ShareSender::changed, this, &Sharing::changed);
        connect(sender, &ShareSender::refused, this, &Sharing::refused);
        outbox_->Refused(sender->ServerId(), {});  // tried afresh
    }
    // Posting starts before what an earlier run left is counted.
    const std::vector<std::int64_t> runs = outbox_->TakeOver();
    for (auto& sender : senders_) {
        sender->Resume();
    }
    // singleShot(0) runs the count from the event loop after the constructor returns, so runs is
    // captured by value.
    if (!runs.empty()) {
        QTimer::singleShot(0, this, [this, runs] { Gained(outbox_->Count(runs)); });
    }
    for (auto& sender : senders_) {
        // Beacons that were refused for another address are moved to this server; from is that
        // address, used only for the notice.
        const auto [moved, from] = outbox_->TakeOverRefused(sender->ServerId());
        if (moved > 0) {
            sender->Gained(moved);
            // Queued because nothing can be connected to notice while the constructor runs, so a
            // direct emit would reach no one; the structured bindings are copied through init
            // captures, which C++17 requires.
            QMetaObject::invokeMethod(this, [this, moved = moved, from = QString::fromStdString(from), to = sender->Url()] {
                emit notice(QStringLiteral("%1 beacons that %2 refused go to %3").arg(moved).arg(ShownUrl(from),
                                                                                             ShownUrl(to)));
            }, Qt::QueuedConnection);
        }
        // The rejected beacons put back for this server are counted as gained, like those left by
        // an earlier run.
        if (retryRejected) {
            sender->Gained(outbox_->RetryRejected(sender->ServerId()));
        }
    }
    // Polls every AdoptEveryMs (3 s) for sessions another program ended; what Adopt returns is
    // handed out per server by Gained.
    connect(&adopt_, &QTimer::timeout, this, &Sharing::Adopt);
    adopt_.start(AdoptEveryMs);
}

Sharing::~Sharing()
{
    senders_.clear();  // before the network and the outbox they use
}

void Sharing::Adopt()
{
    Gained(outbox_->Adopt());
}

// taken maps a server id to a count; a sender whose id is absent gains nothing, and ids with no
// sender are ignored.
void Sharing::Gained(const std::map<std::int64_t, std::uint64_t>& taken)
{
    for (auto& sender : senders_) {
        const auto found = taken.find(sender->ServerId());
        if (found != taken.end()) {
            sender->Gained(found->second);
        }
    }
}

void Sharing::Share(const std::vector<const TlmRecord*>& records)
{
    std::vector<ShareBeacon> beacons;
    beacons.reserve(records.size());
    for (const TlmRecord* record : records) {
        // A negative ReceptionMs means no known UTC time; such records only raise leftOut_ and are
        // never posted.
        if (record->ReceptionMs < 0) {
            ++leftOut_;
            continue;
        }
        beacons.push_back(ShareBeaconOf(*record));
    }
    // changed is still emitted so a shown left-out count updates; with no senders the beacons are
    // not added to taken_.
    if (beacons.empty() || senders_.empty()) {
        emit changed();
        return;
    }
    taken_ += beacons.size();
    std::vector<std::int64_t> servers;
    for (const auto& sender : senders_) {
        servers.push_back(sender->ServerId());
    }
    // kept is false when either opening or adding fails, and each sender then holds the batch only
    // in memory.
    const bool kept = outbox_->Open() && outbox_->Add(servers, beacons);
    const bool wasFailing = !outboxError_.isEmpty();
    outboxError_ = kept ? QString() : QString::fromStdString(outbox_->Error());
    for (auto& sender : senders_) {
        sender->Added(beacons, station_, kept);
    }
    // Emitted only when a working outbox starts failing: fail, fail, ok, fail gives two signals,
    // because a success clears outboxError_.
    if (!kept && !wasFailing) {
        emit outboxFailed(outboxError_);
    }
    emit changed();
}

std::uint64_t Sharing::Close()
{
    std::uint64_t lost = 0;
    for (auto& sender : senders_) {
        // Each sender first writes what it has sent to the outbox; its beacons held only in memory
        // are then added for that server alone.
        sender->Flush();
        const std::vector<ShareBeacon> unsaved = sender->Unsaved();
        if (!unsaved.empty() && !(outbox_->Open() && outbox_->Add({sender->ServerId()}, unsaved))) {
            lost += unsaved.size();
            // SetLost takes these beacons out of Waiting: with 10 taken, 6 shared and 4 lost,
            // Waiting becomes 0.
            sender->SetLost(unsaved.size());
        }
    }
    return lost;
}

std::uint64_t Sharing::Earlier() const
{
    std::uint64_t n = 0;
    for (const auto& s : senders_) {
        n += s->Earlier();
    }
    return n;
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

bool Sharing::Settled() const
{
    // A sender stopped by a refusal counts as settled even with beacons waiting; with no senders,
    // all_of gives true.
    return std::all_of(senders_.begin(), senders_.end(),
                       [](const auto& s) { return s->Waiting() == 0 || !s->Refusal().isEmpty(); });
}

bool Sharing::AnyRefused() const
{
    return std::any_of(senders_.begin(), senders_.end(), [](const auto& s) { return !s->Refusal().isEmpty(); });
}

QString Sharing::StatusText() const
{
    // For 120 shared, 3 waiting and 1 rejected this gives "shared 120, 3 waiting, 1 rejected"; the
    // rejected part appears only above zero.
    QString text = QStringLiteral("shared %1, %2 waiting").arg(Shared()).arg(Waiting());
    if (Rejected() > 0) {
        text += QStringLiteral(", %1 rejected").arg(Rejected());
    }
    return text;
}

QString Sharing::DetailText() const
{
    QStringList lines;
    if (!outboxError_.isEmpty()) {
        lines << "The outbox cannot keep beacons: " + outboxError_;
    }
    for (const auto& s : senders_) {
        QString line = QStringLiteral("%1: shared %2, %3 waiting, %4 rejected")
                           .arg(ShownUrl(s->Url()))
                           .arg(s->Shared())
                           .arg(s->Waiting())
                           .arg(s->Rejected());
        if (!s->Refusal().isEmpty()) {
            line += "; posting stopped: " + s->Refusal();
        } else if (!s->LastAnswer().isEmpty()) {
            line += "; last answer: " + s->LastAnswer();
        }
        // NextTry is valid only while a retry is scheduled; it is shown in local time as hours,
        // minutes and seconds.
        if (s->NextTry().isValid()) {
            line += "; next try at " + s->NextTry().toLocalTime().toString("HH:mm:ss");
        }
        lines << line;
    }
    return lines.join('\n');
}

}  // namespace velkar::live
