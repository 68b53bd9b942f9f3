/*
 * Checks what the user types for a telemetry server (address, time range, token), builds the
 * request address and downloads the answer into a temporary file. ServerDownload runs one GET at a
 * time: Start opens the file and sends the request, each readyRead goes through Take, which judges
 * status and type once and then writes to the file or keeps error text, and Ended turns the
 * outcome into one error line and emits finished. A single-shot timer, restarted by every sign of
 * life, ends a silent download.
 */
#include "live/server_download.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrlQuery>

namespace velkar::live {

namespace {

// A token file is read to at most MaxTokenFile plus one byte, which is enough to tell a file that
// is too large without reading all of it.
constexpr qsizetype MaxToken = 4096;
constexpr qint64 MaxTokenFile = 64 * 1024;
constexpr qsizetype MaxErrorText = 200;

// Milliseconds are written only when there are some, so a whole second gives the shorter ISO form.
QString IsoUtc(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    return utc.toString(utc.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
}

// The JSON media types a server may give its lines as.
bool JsonLinesType(const QString& type)
{
    return type == "application/x-ndjson" || type == "application/jsonl" || type == "application/x-jsonlines" ||
           type == "application/json" || type.endsWith("+json");
}

// One line of an error answer, fit for a status line.
QString ErrorLine(const QByteArray& body, const QByteArray& token)
{
    // The body up to its first newline, or all of it when it has none, trimmed.
    QByteArray line = body.left(body.indexOf('\n') < 0 ? body.size() : body.indexOf('\n')).trimmed();
    if (!token.isEmpty()) {
        line.replace(token, "<token>");  // a server that echoes what it got
    }
    QString text = QString::fromUtf8(line);
    // Tabs, carriage returns and other control characters become dots, so the text stays one
    // status line.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control) {
            c = '.';
        }
    }
    // A 250-character line comes back as its first 200 characters plus an ellipsis.
    return text.size() > MaxErrorText ? text.left(MaxErrorText) + "\u2026" : text;
}

}  // namespace

QString ParseServerUrl(const QString& text, QUrl& url)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty()) {
        return "no server address given";
    }
    url = QUrl(typed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https")) {
        return "the server address must start with http:// or https://";
    }
    if (url.host().isEmpty()) {
        return "the server address names no host";
    }
    if (!url.userInfo().isEmpty()) {
        return "the server address must not hold a user name or password; give a token instead";
    }
    if (url.hasQuery() || url.hasFragment()) {
        return "the server address must not hold a query (?\u2026) or fragment (#\u2026)";
    }
    url.setScheme(scheme);
    return {};
}

QString ShownUrl(const QUrl& base)
{
    if (base.path() == "/") {
        QUrl root = base;
        root.setPath({});
        return ShownUrl(root);
    }
    return base.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                         QUrl::StripTrailingSlash);
}

QString RangeText(const QDateTime& from, const QDateTime& to)
{
    const auto shown = [](const QDateTime& t) { return t.toUTC().toString("yyyy-MM-dd HH:mm:ss") + " UTC"; };
    if (from.isValid() && to.isValid()) {
        return "from " + shown(from) + " to " + shown(to);
    }
    if (from.isValid()) {
        return "from " + shown(from) + " on";
    }
    if (to.isValid()) {
        return "until " + shown(to);
    }
    return "all records";
}

QDateTime ParseRangeTime(const QString& text, const QDateTime& now)
{
    const QString typed = text.trimmed();
    // One to six digits, then h or d: "-36h" is now minus 129600 seconds and "-2d" is now minus
    // 172800 seconds.
    static const QRegularExpression before("^-([0-9]{1,6})([hd])$");
    if (const QRegularExpressionMatch ago = before.match(typed); ago.hasMatch()) {
        return now.toUTC().addSecs(-ago.captured(1).toLongLong() * (ago.captured(2) == "h" ? 3600 : 86400));
    }
    // Text that is not an ISO date-time is tried as a bare ISO date, taken as its midnight in UTC.
    QDateTime time = QDateTime::fromString(typed, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(typed, Qt::ISODate);
        return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
    }
    // Qt reads a time without an offset as local time; its fields are kept and relabelled as UTC,
    // not converted.
    if (time.timeSpec() == Qt::LocalTime) {
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    }
    return time.toUTC();
}

QUrl TelemetryUrl(const ServerQuery& query)
{
    QUrl url = query.Base;
    QString path = url.path();
    // All trailing slashes go before the endpoint is added, so a base path /v1// gives
    // /v1/api/telemetry.jsonl.
    while (path.endsWith('/')) {
        path.chop(1);
    }
    url.setPath(path + "/api/telemetry.jsonl");
    QUrlQuery items;
    if (query.From.isValid()) {
        items.addQueryItem("from", IsoUtc(query.From));
    }
    if (query.To.isValid()) {
        items.addQueryItem("to", IsoUtc(query.To));
    }
    url.setQuery(items);
    return url;
}

QString CheckToken(QByteArray& token)
{
    // Trimmed in place, so the caller keeps the form that is sent.
    token = token.trimmed();
    if (token.isEmpty()) {
        return "the token is empty";
    }
    if (token.size() > MaxToken) {
        return "the token is longer than 4096 characters";
    }
    // Only printable ASCII other than space passes; where char is signed, a byte of 0x80 or more
    // is negative and fails the first test.
    for (const char c : token) {
        if (c < 0x21 || c > 0x7E) {
            return "the token holds blanks, control characters or non-ASCII letters, which cannot be sent";
        }
    }
    return {};
}

QString ReadTokenFile(const QString& path, QByteArray& token)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return path + " could not be read: " + file.errorString();
    }
    const QByteArray text = file.read(MaxTokenFile + 1);
    if (file.error() != QFileDevice::NoError) {
        return path + " could not be read: " + file.errorString();
    }
    if (text.size() > MaxTokenFile) {
        return path + " is too large to be a token file";
    }
    // Only the first line is kept; the carriage return of a CRLF line end is removed by the
    // trimming in CheckToken.
    token = text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n'));
    const QString why = CheckToken(token);
    return why.isEmpty() ? QString() : path + ": " + why;
}

ServerDownload::ServerDownload(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    silent_.setSingleShot(true);
    connect(&silent_, &QTimer::timeout, this, [this] {
        const qint64 seconds = silence_.count() / 1000;
        // 30000 ms shows as "30 s", 1500 ms as "1 s" because only whole seconds count, and 500 ms
        // as "500 ms".
        const QString limit = seconds >= 1 ? QString("%1 s").arg(seconds) : QString("%1 ms").arg(silence_.count());
        // The reason is set before the abort, so that when the aborted reply ends, Fail keeps the
        // timeout and not the abort's own error.
        Fail(bytes_ == 0 && !checked_ ? "the server did not answer within " + limit
                                      : "the server went silent for " + limit);
        if (reply_) {
            reply_->abort();
        }
    });
}

ServerDownload::~ServerDownload()
{
    if (reply_) {
        // Disconnecting first keeps the aborted reply's signals from reaching an object that is
        // being destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
}

QString ServerDownload::FilePath() const
{
    return file_ ? file_->fileName() : QString();
}

void ServerDownload::RemoveFile()
{
    file_.reset();
}

QString ServerDownload::KeepFile()
{
    if (!file_) {
        return {};
    }
    // Auto-removal is switched off before the object goes, so the file stays on disk for the
    // caller.
    file_->setAutoRemove(false);
    const QString path = file_->fileName();
    file_.reset();
    return path;
}

void ServerDownload::Fail(const QString& error)
{
    // Only the first reason is kept: a write error followed by the abort it causes still reports
    // the write error.
    if (error_.isEmpty()) {
        error_ = error;
    }
}

void ServerDownload::Start(const ServerQuery& query)
{
    // A call while a reply runs is ignored, and the running download keeps its query.
    if (reply_) {
        return;
    }
    done_ = cancelled_ = checked_ = accepted_ = false;
    error_.clear();
    errorBody_.clear();
    bytes_ = 0;
    token_ = query.Token;
    file_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/velkar-server-XXXXXX.jsonl");
    if (!file_->open()) {
        Fail("no temporary file could be made in " + QDir::tempPath() + ": " + file_->errorString());
        file_.reset();
        done_ = true;
        // finished is queued rather than emitted here, because DownloadNow enters its event loop
        // only after Start returns and would otherwise miss the signal and wait.
        QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(TelemetryUrl(query));
    request.setRawHeader("Accept", "application/x-ndjson");
    // tokenSent_ later tells a 401 that asks for a token apart from one that refuses the token
    // given.
    tokenSent_ = !query.Token.isEmpty();
    if (tokenSent_) {
        request.setRawHeader("Authorization", "Token " + query.Token);
    }
    // The token goes to the server asked, never on to another one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         tokenSent_ ? QNetworkRequest::SameOriginRedirectPolicy
                                    : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &ServerDownload::Take);
    // Arriving headers also count as a sign of life.
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { silent_.start(silence_); });
    connect(reply_, &QNetworkReply::finished, this, &ServerDownload::Ended);
    silent_.start(silence_);
}

void ServerDownload::Cancel()
{
    if (reply_) {
        cancelled_ = true;
        reply_->abort();
    }
}

// The status and type of the answer, once known: an answer that is not
// JSON lines ends the download.
bool ServerDownload::CheckAnswer()
{
    checked_ = true;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing or non-2xx status is not a failure here: accepted_ stays false, so Take keeps the
    // start of the body for the message in Ended.
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        return true;  // an error answer: its first line is kept for the message
    }
    // Parameters are cut off and the type is lower-cased, so "Application/X-NDJSON; charset=utf-8"
    // is compared as application/x-ndjson; a missing type is accepted.
    const QString type =
        reply_->header(QNetworkRequest::ContentTypeHeader).toString().section(';', 0, 0).trimmed().toLower();
    if (!type.isEmpty() && !JsonLinesType(type)) {
        Fail("the server answered " + type + ", not JSON lines of telemetry");
        reply_->abort();
        return false;
    }
    accepted_ = true;
    return true;
}

void ServerDownload::Take()
{
    if (!reply_) {
        return;
    }
    silent_.start(silence_);
    if (!checked_ && !CheckAnswer()) {
        return;
    }
    const QByteArray chunk = reply_->readAll();
    if (!accepted_) {
        // An error answer keeps at most its first 1024 bytes in memory, and none of it reaches the
        // file.
        errorBody_ += chunk.left(1024 - errorBody_.size());
        return;
    }
    if (file_->write(chunk) != chunk.size()) {
        Fail("the answer could not be written to " + file_->fileName() + ": " + file_->errorString());
        reply_->abort();
        return;
    }
    bytes_ += chunk.size();
    emit progress(bytes_);
}

void ServerDownload::Ended()
{
    silent_.stop();
    QNetworkReply* reply = reply_;
    if (reply == nullptr) {
        return;
    }
    if (error_.isEmpty() && !cancelled_) {
        // Bytes still buffered in the reply are written before it is let go, except after a
        // failure or a cancel.
        Take();  // what is left
    }
    // Clearing reply_ makes Running false and makes any later Take return at once.
    reply_ = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    // The first matching cause wins: cancel, an earlier error, an HTTP error status, a network
    // error, then a failed flush.
    if (cancelled_) {
        Fail("cancelled");
    } else if (!error_.isEmpty()) {
        // said already
    } else if (status.isValid() && (code < 200 || code > 299)) {
        const QString body = ErrorLine(errorBody_, token_);
        if (code == 401) {
            Fail(tokenSent_ ? "the server did not accept the token (HTTP 401)"
                            : "the server needs a token (HTTP 401)");
        } else {
            const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            // A 503 with reason Service Unavailable and body "busy" gives "the server answered
            // HTTP 503 Service Unavailable: busy".
            Fail(QString("the server answered HTTP %1%2%3")
                     .arg(code)
                     .arg(reason.isEmpty() ? QString() : " " + reason)
                     .arg(body.isEmpty() ? QString() : ": " + body));
        }
    } else if (reply->error() != QNetworkReply::NoError) {
        Fail(reply->errorString());
    } else if (!file_->flush()) {
        Fail("the answer could not be written to " + file_->fileName() + ": " + file_->errorString());
    }
    token_.clear();
    if (error_.isEmpty()) {
        // A good answer is closed but kept for FilePath; a failed one is deleted together with its
        // object.
        file_->close();
    } else {
        file_.reset();  // nothing of a failed answer stays
    }
    done_ = true;
    // deleteLater, because this runs inside the reply's own finished signal.
    reply->deleteLater();
    emit finished();
}

void DownloadNow(ServerDownload& download, const ServerQuery& query)
{
    QEventLoop loop;
    // Connected before Start, so that the finished queued after a failed temporary file still ends
    // the loop.
    QObject::connect(&download, &ServerDownload::finished, &loop, &QEventLoop::quit);
    download.Start(query);
    loop.exec();
}

}  // namespace velkar::live
