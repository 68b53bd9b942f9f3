#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

class QTemporaryFile;

namespace velkar::live {

// What is asked of a telemetry server: its address, the range of earliest
// receptions [From, To) (an invalid time is left out) and the token, which
// is sent and never shown, logged or stored.
struct ServerQuery {
    QUrl Base;
    QDateTime From, To;
    QByteArray Token;
};

// Checks an address typed by the user: http or https, a host, no user
// name or password, no query or fragment. Returns the error, empty when
// sound; url gets the address.
QString ParseServerUrl(const QString& text, QUrl& url);

// The address as shown and kept in conf.ini.
QString ShownUrl(const QUrl& base);

// "from 2026-12-12 10:00Z to 2026-12-13 10:00Z", "from … on", "until …", "all".
QString RangeText(const QDateTime& from, const QDateTime& to);

// A time of a range as typed: ISO 8601 (an offset converted, none read as
// UTC, a date alone its midnight), or "-24h" / "-7d" before now. Invalid
// when it cannot be read.
QDateTime ParseRangeTime(const QString& text, const QDateTime& now);

// <base>/api/telemetry.jsonl?from=<ISO>&to=<ISO>, either left out when invalid.
QUrl TelemetryUrl(const ServerQuery& query);

// A token as sent in "Authorization: Token <token>": blanks around it
// removed; the error when it is empty or holds what a header cannot carry.
QString CheckToken(QByteArray& token);
// A token file's first line, checked as above. The error names the file,
// never its contents.
QString ReadTokenFile(const QString& path, QByteArray& token);

// Downloads a server's JSON lines into a temporary file of the user's
// temporary folder, written as the bytes come, so memory does not grow with
// the answer. Ends with finished(); the file is removed by RemoveFile() or
// with the object.
class ServerDownload : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultSilence{30000};

    explicit ServerDownload(QObject* parent = nullptr);
    ~ServerDownload() override;

    // How long the server may stay silent (connecting, or between bytes).
    void SetSilenceLimit(std::chrono::milliseconds limit) { silence_ = limit; }
    void Start(const ServerQuery& query);
    // Ends a running download; finished() follows with Cancelled().
    void Cancel();

    bool Running() const { return reply_ != nullptr; }
    bool Ok() const { return done_ && error_.isEmpty() && !cancelled_; }
    bool Cancelled() const { return cancelled_; }
    // Why the download failed, one line.
    const QString& Error() const { return error_; }
    // The downloaded answer (after Ok()).
    QString FilePath() const;
    qint64 Bytes() const { return bytes_; }
    void RemoveFile();
    // Hands the file over to the caller, who removes it; returns its path.
    QString KeepFile();

signals:
    void progress(qint64 bytes);
    void finished();

private:
    void Fail(const QString& error);
    void Take();
    void Ended();
    bool CheckAnswer();

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QTemporaryFile> file_;
    QTimer silent_;
    std::chrono::milliseconds silence_ = DefaultSilence;
    bool tokenSent_ = false;
    bool checked_ = false;   // the answer's status and type were looked at
    bool accepted_ = false;  // a 2xx answer of JSON lines
    QByteArray errorBody_;   // the start of an error answer's text
    QByteArray token_;       // while running, to keep it out of messages
    qint64 bytes_ = 0;
    bool done_ = false;
    bool cancelled_ = false;
    QString error_;
};

// Runs a download to its end in an event loop of its own.
void DownloadNow(ServerDownload& download, const ServerQuery& query);

}  // namespace velkar::live
