/*
 * Shares the beacons of whole logs. ShareTargets checks the sharing options and builds one target
 * per URL. RunShareExporter then reads the logs through RunOpenCommand with a ShareSink as the
 * stream, so each beacon's frame and reception time go to live::Sharing in batches, undecoded.
 * After reading, the Qt event loop runs until sharing settles, a signal sets stopAsked, or
 * --seconds elapses. SayShareEvents prints sharing's messages as they arrive, and EndSharing
 * closes sharing, prints the summary and picks the exit status.
 */
#include "app/export_share.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "app/export_options.h"
#include "decode/tlm_record.h"
#include "decode/read_state.h"
#include "intake/window_link.h"
#include "intake/beacon_sink.h"
#include "intake/open_command.h"
#include "live/share_sender.h"
#include "output/share_outbox.h"

namespace velkar {

namespace {

// Set only by OnStop from a signal handler. It is read by the reader's cancel check and by the 50
// ms watch, hence sig_atomic_t and volatile.
volatile std::sig_atomic_t stopAsked = 0;

void OnStop(int)
{
    stopAsked = 1;
}

// Beacons of the logs, shared in batches: a post needs only the frame and
// its reception, so nothing is decoded.
class ShareSink : public BeaconSink {
public:
    explicit ShareSink(live::Sharing& sharing) : sharing_(sharing) {}
    void Take(const std::uint8_t* frame, const Reception& reception) override
    {
        // Copies exactly the record's frame length from `frame`, so the caller must supply at
        // least that many bytes. Only the frame and ReceptionMs are filled.
        TlmRecord& record = records_.emplace_back();
        std::copy(frame, frame + record.Frame.size(), record.Frame.begin());
        record.ReceptionMs = reception.ReceptionMs;
        // A batch goes out every 1000 beacons, which bounds the records held. The Flush after
        // reading sends the remainder.
        if (records_.size() >= 1000) {
            Flush();
        }
    }
    void Flush()
    {
        // The batch points into records_, which is cleared right after Share returns, so Share
        // must be done with the pointers by then.
        std::vector<const TlmRecord*> batch;
        for (const TlmRecord& r : records_) {
            batch.push_back(&r);
        }
        sharing_.Share(batch);
        records_.clear();
    }

private:
    live::Sharing& sharing_;
    std::vector<TlmRecord> records_;
};

// taken in = shared + waiting + rejected + left out (+ lost), per server
// where there are several.
void PrintShareSummary(const live::Sharing& sharing, std::uint64_t lost)
{
    // LeftOut is added to the total only on the single-server line. For example, Taken 10, Earlier
    // 2 and LeftOut 3 print "15 taken in (2 from earlier runs): …". With several servers, the
    // left-out count is printed once on a line of its own.
    const auto line = [&](const QString& head, std::uint64_t taken, std::uint64_t earlier, std::uint64_t shared,
                          std::uint64_t waiting, std::uint64_t rejected, std::uint64_t lost, bool leftOut) {
        QString text = QStringLiteral("%1%2 taken in").arg(head).arg(taken + earlier + (leftOut ? sharing.LeftOut() : 0));
        if (earlier > 0) {
            text += QStringLiteral(" (%1 from earlier runs)").arg(earlier);
        }
        text += QStringLiteral(": %1 shared, %2 waiting in the outbox, %3 rejected").arg(shared).arg(waiting).arg(rejected);
        if (lost > 0) {
            text += QStringLiteral(", %1 lost: not in the outbox").arg(lost);
        }
        if (leftOut && sharing.LeftOut() > 0) {
            text += QStringLiteral(", %1 left out: no UTC reception time").arg(sharing.LeftOut());
        }
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    };
    const auto& senders = sharing.Senders();
    if (senders.size() == 1) {
        const auto& s = *senders.front();
        line({}, s.Taken(), s.Earlier(), s.Shared(), s.Waiting(), s.Rejected(), s.Lost(), true);
    } else {
        if (sharing.LeftOut() > 0) {
            std::fprintf(stderr, "%llu left out: no UTC reception time\n",
                         static_cast<unsigned long long>(sharing.LeftOut()));
        }
        for (const auto& s : senders) {
            line(live::ShownUrl(s->Url()) + ": ", s->Taken(), s->Earlier(), s->Shared(), s->Waiting(), s->Rejected(),
                 s->Lost(), false);
        }
    }
    // lost is the count Close returned; it is reported together with the outbox's error.
    if (lost > 0) {
        std::fprintf(stderr, "%llu beacons could not be kept in the outbox and were not posted: %s\n",
                     static_cast<unsigned long long>(lost), sharing.OutboxError().toLocal8Bit().constData());
    }
    // A server's refusal comes first. Otherwise its last answer is shown only while beacons still
    // wait for it.
    for (const auto& s : senders) {
        if (!s->Refusal().isEmpty()) {
            std::fprintf(stderr, "  %s\n", s->Refusal().toLocal8Bit().constData());
        } else if (s->Waiting() > 0 && !s->LastAnswer().isEmpty()) {
            std::fprintf(stderr, "  %s: %s\n", live::ShownUrl(s->Url()).toLocal8Bit().constData(),
                         s->LastAnswer().toLocal8Bit().constData());
        }
    }
}

}  // namespace

std::string ShareTargets(const ShareArgs& o, std::vector<live::Sharing::Target>& targets)
{
    std::vector<QString> urls;
    for (const std::string& given : o.Urls) {
        const QUrl url(QString::fromStdString(given), QUrl::StrictMode);
        // The URL is parsed in strict mode, then the scheme and host are checked. The error shows
        // the URL through ShownUrl rather than as typed.
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
            return "option --share needs an http:// or https:// URL, not " + live::ShownUrl(url.toString()).toStdString();
        }
        // Both the parsed user info and the raw text are checked.
        if (!url.userInfo().isEmpty() || UrlHasUserInfo(given)) {
            // Where a URL is kept or shown, a password would be too.
            return "option --share takes no user name or password in the URL; give the token with --token-file";
        }
        urls.push_back(url.toString());
    }
    if (o.Station.Callsign.empty()) {
        return "option --share needs --callsign";
    }
    // The station is placed either by a locator or by a latitude and longitude pair, never by
    // both.
    if (!o.Station.Locator.empty() && !(o.Station.Latitude.empty() && o.Station.Longitude.empty())) {
        return "give --locator or --lat and --lon, not both";
    }
    if (o.Station.Latitude.empty() != o.Station.Longitude.empty()) {
        return "give --lat and --lon together";
    }
    std::string token;
    if (!o.TokenFile.empty()) {
        // Only the first line is the token, with trailing CR and spaces stripped, so a file with
        // CR LF endings works. A file that cannot be read reads as empty and gets the same "holds
        // no token" error.
        std::ifstream in(o.TokenFile);
        std::getline(in, token);
        while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) {
            token.pop_back();
        }
        if (token.empty()) {
            return o.TokenFile + " holds no token";
        }
    }
    // Every server gets the same token, which is empty when no token file was given.
    for (const QString& url : urls) {
        targets.push_back({url, QByteArray::fromStdString(token)});
    }
    return {};
}

void SayShareEvents(live::Sharing& sharing, QObject* context, bool& failed)
{
    // Said at once, each on one line.
    const auto say = [](const QString& text) {
        std::fprintf(stderr, "velkar-export: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    const auto outbox = [say, &failed](const QString& reason) {
        failed = true;
        say("could not keep beacons in the outbox (they are posted from memory): " + reason);
    };
    // Connected with context as the receiver, so Qt stops calling these lambdas once context is
    // destroyed.
    QObject::connect(&sharing, &live::Sharing::outboxFailed, context, outbox);
    QObject::connect(&sharing, &live::Sharing::refused, context, say);
    QObject::connect(&sharing, &live::Sharing::notice, context, say);
    // An outbox error already present before these connections is reported here, and it sets
    // failed as well.
    if (!sharing.OutboxError().isEmpty()) {
        outbox(sharing.OutboxError());
    }
}

int EndSharing(live::Sharing& sharing, bool failed)
{
    // Close returns the number of beacons that could not be kept. Any such beacon, a failure
    // during the run or a refusing server makes the status 1.
    const std::uint64_t lost = sharing.Close();
    PrintShareSummary(sharing, lost);
    return failed || lost > 0 || sharing.AnyRefused() ? 1 : 0;
}

int RunShareExporter(int argc, char** argv, const ExportCommand& command)
{
    std::vector<live::Sharing::Target> targets;
    // Checked before the Qt application exists, so a usage error exits with 2 before anything is
    // started.
    if (const std::string usage = ShareTargets(command.Share, targets); !usage.empty()) {
        std::fputs(UsageFailure(usage).c_str(), stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    // From here on, a signal only asks for a stop; reading and the event loop notice it through
    // stopAsked.
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
#ifdef SIGHUP
    std::signal(SIGHUP, OnStop);
#endif
    live::Sharing sharing(targets, command.Share.Station, live::OutboxFolder(), command.Share.RetryRejected);
    bool failed = false;
    SayShareEvents(sharing, &app, failed);
    int exitCode = 0;
    {
        RecordStore store;
        ReadState reading;
        std::string inputPath;  // nothing is named after it
        WindowLink quiet;
        FileList list;
        ShareSink sink(sharing);
        OpenOptions open;
        open.Stream = &sink;
        open.Cancelled = [] { return stopAsked != 0; };
        // The dialog callback answers as if the user chose the command's logs. open.Cancelled lets
        // a signal stop the reading.
        const OpenResult read = RunOpenCommand(store, reading, inputPath, list, quiet, [&] {
            return DialogOutcome{DialogResult::FilesChosen, command.Options.Logs};
        }, open);
        // Sends what is left below the 1000-beacon batch size, even when reading failed or was
        // cancelled.
        sink.Flush();
        if (read.Failed) {
            std::fprintf(stderr, "velkar-export: %s could not be read: %s\n", read.FailedPath.c_str(),
                         read.Reason.c_str());
            exitCode = 1;
        }
    }
    // Done when nothing waits, or on a signal; the rest is left for the next run.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (stopAsked != 0 || sharing.Settled()) {
            QCoreApplication::quit();
        }
    });
    // Polls every 50 ms, because the signal handler only sets a flag and cannot quit the loop
    // itself.
    watch.start(50);
    if (command.Live.Seconds > 0) {
        // --seconds caps the wait for the servers; its count starts here, once the logs have been
        // read.
        QTimer::singleShot(std::chrono::seconds(command.Live.Seconds), &app, [] { QCoreApplication::quit(); });
    }
    app.exec();
    QCoreApplication::processEvents();  // what was said before the end
    // The worse status wins, so a read failure of 1 stands even when sharing ends with 0.
    exitCode = std::max(exitCode, EndSharing(sharing, failed));
    std::fflush(nullptr);
    return exitCode;
}

}  // namespace velkar
