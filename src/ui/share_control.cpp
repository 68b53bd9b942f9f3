/*
 * Reads and writes the beacon-sharing settings through SettingValue and SaveSettings, keeps one
 * token for each server URL in a JSON file of its own, and checks the station's fields.
 * ShareControl adds two File-menu actions and a status label, and watches the record store. Start
 * builds a new live::Sharing from the saved settings whenever they may have changed. Update
 * refreshes the label and tells the window whether to show it. Records reach the sharer as a live
 * session appends them, or all at once through Share Loaded Records. EditSettings checks
 * everything inside the dialog, and only then saves the settings and token and calls Start.
 */
#include "ui/share_control.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <tuple>

#include "live/share_sender.h"
#include "ui/program_paths.h"

namespace velkar::ui {

namespace {

// ReadShareSettings and EditSettings must use these same setting names, or values written by one
// are not found by the other.
const char* const ShareKey = "SHARE";
const char* const ShareUrlsKey = "SHARE_URLS";
const char* const CallsignKey = "CALLSIGN";
const char* const LocatorKey = "LOCATOR";
const char* const LatitudeKey = "LATITUDE";
const char* const LongitudeKey = "LONGITUDE";
const char* const NoradKey = "NORAD_ID";

// An absent key gives an empty string, so a missing setting reads the same as an empty one.
QString Setting(const QString& programDir, const char* key)
{
    const auto value = SettingValue(programDir, key);
    return value ? QString::fromStdString(*value) : QString();
}

bool WebUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty() &&
           !UrlHasUserInfo(text.toStdString());
}

// Degrees in the user's form ("11,5") or with a point; given back with a
// point, as a server reads it.
bool Degrees(QString& text, double limit, const QLocale& locale)
{
    // The user's locale is tried first, then the C locale, both with group separators refused. So
    // "11,5" in a German locale gives 11.5, while "1,000" in an English locale fails both tries
    // instead of reading as 1000.
    QLocale strict = locale;
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    QLocale point = QLocale::c();
    point.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = strict.toDouble(text, &ok);
    if (!ok) {
        value = point.toDouble(text, &ok);
    }
    // The range test is negated, so NaN, which fails every comparison, is refused too.
    if (!ok || !(value >= -limit && value <= limit)) {
        return false;
    }
    // Ten significant digits with a point, whatever the locale: 48.123456789012 becomes
    // "48.12345679".
    text = QString::number(value, 'g', 10);
    return true;
}

// A missing or unreadable file gives an empty object, and so does text that does not parse as a
// JSON object.
QJsonObject Tokens()
{
    QFile file(TokenFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

QString TokenFilePath()
{
    // The token file lives under the user's config location, apart from the program folder and its
    // settings.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath("velkar-decoder/share-tokens.json");
}

QByteArray TokenFor(const QString& url)
{
    return Tokens().value(url).toString().toUtf8();
}

bool SaveToken(const QString& url, const QString& token, QString& error)
{
    QJsonObject tokens = Tokens();
    // An empty token removes the URL's entry instead of storing an empty string.
    if (token.isEmpty()) {
        tokens.remove(url);
    } else {
        tokens.insert(url, token);
    }
    // The result is not checked here; if the folder cannot be made, open fails below and reports
    // it.
    QDir().mkpath(QFileInfo(TokenFilePath()).path());
    // QSaveFile writes to a temporary file and replaces the real one only on commit, so a failed
    // write leaves the old tokens in place.
    QSaveFile file(TokenFilePath());
    // Readable by the user alone from its first byte.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(tokens).toJson()) < 0 || !file.commit()) {
        // The first failing step's reason goes back with the file's path.
        error = TokenFilePath() + ": " + file.errorString();
        return false;
    }
    return true;
}

bool IsLocator(const QString& text)
{
    // Pairs must come in order and complete: "JN", "JN49", "JN49cm" and "JN49cm12" match, while
    // "JN4" and "JN49c" do not. Letters match in either case.
    static const QRegularExpression form("^[A-Ra-r]{2}([0-9]{2}([A-Xa-x]{2}([0-9]{2})?)?)?$");
    return form.match(text).hasMatch();
}

// The checks run in order and the first failure is returned. Empty fields pass on their own. On
// success, latitude and longitude are rewritten in place with a point.
QString CheckStation(ShareStation& station, const QLocale& locale)
{
    static const QRegularExpression callsign("^[A-Za-z0-9/-]+$");
    if (!station.Callsign.empty() && !callsign.match(QString::fromStdString(station.Callsign)).hasMatch()) {
        return "Call sign: use letters, digits, '/' and '-' only.";
    }
    if (!station.Locator.empty() && !IsLocator(QString::fromStdString(station.Locator))) {
        return "Locator: give a Maidenhead locator of 2, 4, 6 or 8 characters (such as JN49 or JN49cm).";
    }
    // The tuples hold pointers into station, so the write below stores the normalised text back
    // into it.
    for (auto [field, value, limit] : {std::tuple{"Latitude", &station.Latitude, 90.0},
                                       std::tuple{"Longitude", &station.Longitude, 180.0}}) {
        QString text = QString::fromStdString(*value);
        if (text.isEmpty()) {
            continue;
        }
        if (!Degrees(text, limit, locale)) {
            // For example, in an English locale: "Latitude: give degrees from -90 to 90, such as
            // 48.5."
            return QString("%1: give degrees from %2 to %3, such as %4.")
                .arg(field, locale.toString(-limit), locale.toString(limit), locale.toString(48.5));
        }
        *value = text.toStdString();
    }
    // A locator together with even one coordinate is refused.
    if (!station.Locator.empty() && !(station.Latitude.empty() && station.Longitude.empty())) {
        return "Give a locator, or latitude and longitude, not both.";
    }
    // Only one of the two coordinates was given.
    if (station.Latitude.empty() != station.Longitude.empty()) {
        return "Give latitude and longitude together.";
    }
    if (!station.Norad.empty() && QString::fromStdString(station.Norad).contains(QRegularExpression("[^0-9]"))) {
        return "NORAD number: digits only.";
    }
    return {};
}

ShareSettings ReadShareSettings(const QString& programDir)
{
    ShareSettings settings;
    // Only "YES" in any case turns sharing on; any other value, or none, leaves it off.
    settings.On = Setting(programDir, ShareKey).compare("YES", Qt::CaseInsensitive) == 0;
    for (const QString& url : Setting(programDir, ShareUrlsKey).split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts)) {
        if (WebUrl(url)) {
            settings.Urls << url;
        }
    }
    settings.Station.Callsign = Setting(programDir, CallsignKey).toStdString();
    settings.Station.Locator = Setting(programDir, LocatorKey).toStdString();
    settings.Station.Latitude = Setting(programDir, LatitudeKey).toStdString();
    settings.Station.Longitude = Setting(programDir, LongitudeKey).toStdString();
    settings.Station.Norad = Setting(programDir, NoradKey).toStdString();
    return settings;
}

// The window is the QObject parent, so this object is deleted with it. Start must come last,
// because it uses shareLoaded_ and place_.
ShareControl::ShareControl(QWidget* window, const RecordStore& store, QMenu* fileMenu, QString programDir)
    : QObject(window), window_(window), store_(store), programDir_(std::move(programDir))
{
    QAction* edit = fileMenu->addAction("S&hare Beacons\u2026", this, &ShareControl::EditSettings);
    edit->setObjectName("ShareBeacons");
    shareLoaded_ = fileMenu->addAction("Share &Loaded Records", this, &ShareControl::ShareLoaded);
    shareLoaded_->setObjectName("ShareLoadedRecords");
    place_ = new QLabel(window);
    place_->setObjectName("ShareStatus");
    store_.Attach(this);
    Start();
}

ShareControl::~ShareControl()
{
    // This pairs with Attach in the constructor, so the store does not call an observer that is
    // gone.
    store_.Detach(this);
}

void ShareControl::Start()
{
    // The old Sharing and its connections are dropped first; if the checks below fail, sharing_
    // stays null and On() is false.
    sharing_.reset();
    const ShareSettings settings = ReadShareSettings(programDir_);
    // The same test both enables the menu item and decides whether a Sharing is built: sharing on,
    // at least one URL and a call sign.
    shareLoaded_->setEnabled(settings.On && !settings.Urls.isEmpty() && !settings.Station.Callsign.empty());
    if (!shareLoaded_->isEnabled()) {
        Update();
        return;
    }
    std::vector<live::Sharing::Target> targets;
    for (const QString& url : settings.Urls) {
        // Tokens are read once here; a URL without a token gets empty bytes.
        targets.push_back({url, TokenFor(url)});
    }
    sharing_ = std::make_unique<live::Sharing>(targets, settings.Station, live::OutboxFolder());
    connect(sharing_.get(), &live::Sharing::changed, this, &ShareControl::Update);
    connect(sharing_.get(), &live::Sharing::outboxFailed, this, [this](const QString& reason) {
        Warn("Beacons cannot be kept in the outbox; they are posted from memory while the program runs.\n\n" + reason);
    });
    connect(sharing_.get(), &live::Sharing::refused, this, &ShareControl::Warn);
    connect(sharing_.get(), &live::Sharing::notice, this, [this](const QString& text) { emit message(text); });
    // A failure while Sharing was being constructed happened before outboxFailed was connected, so
    // it is read here instead.
    if (!sharing_->OutboxError().isEmpty()) {
        const QString reason = sharing_->OutboxError();
        // Posted to the event loop, so the box opens after the constructor or EditSettings has
        // returned.
        QTimer::singleShot(0, this, [this, reason] {
            Warn("Beacons cannot be kept in the outbox; they are posted from memory while the program runs.\n\n" +
                 reason);
        });
    }
    Update();
}

void ShareControl::Update()
{
    // The warning sign shows while any server refuses or the outbox has failed.
    const bool failing =
        sharing_ && (sharing_->AnyRefused() || !sharing_->OutboxError().isEmpty());
    place_->setText(sharing_ ? (failing ? QStringLiteral("\u26A0 ") : QString()) + StatusText() : QString());
    place_->setToolTip(DetailText());
    // false while sharing is off, so the window can hide the empty label.
    emit placeShown(sharing_ != nullptr);
}

// Said once, without stopping the window.
void ShareControl::Warn(const QString& text)
{
    // open() shows the box without blocking the caller, and WA_DeleteOnClose frees it when it is
    // closed.
    auto* box = new QMessageBox(QMessageBox::Warning, "Share Beacons", text, QMessageBox::Ok, window_);
    box->setObjectName("ShareWarning");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Refreshed so that the failure mark shows at once.
    Update();
}

QString ShareControl::StatusText() const
{
    return sharing_ ? sharing_->StatusText() : QString();
}

QString ShareControl::DetailText() const
{
    return sharing_ ? sharing_->DetailText() : QString();
}

void ShareControl::RecordsAppended(int count)
{
    if (!sharing_ || store_.StorePolicy() != RecordStore::Policy::KeepNewest) {
        return;  // only what a live session adds
    }
    const auto records = store_.Records();
    std::vector<const TlmRecord*> added;
    // Takes the last count records, and the min keeps the start at 0 when count is larger than the
    // store. For example, with 50 records and count 3 it takes 47 to 49.
    for (std::size_t i = records.size() - std::min<std::size_t>(records.size(), count); i < records.size(); ++i) {
        added.push_back(&records[i]);
    }
    sharing_->Share(added);
}

void ShareControl::ShareLoaded()
{
    if (!sharing_) {
        return;
    }
    std::vector<const TlmRecord*> records;
    for (const TlmRecord& record : store_.Records()) {
        records.push_back(&record);
    }
    // LeftOut is a running total, so the difference before and after this call counts only these
    // records. For example, 10 before, 14 after and 100 records give "96 to share, 4 left out".
    const std::uint64_t leftOutBefore = sharing_->LeftOut();
    sharing_->Share(records);
    const std::uint64_t leftOut = sharing_->LeftOut() - leftOutBefore;
    // Station-clock and unknown times are not UTC: a server could not place them.
    QString text = QString("%1 to share").arg(records.size() - leftOut);
    if (leftOut > 0) {
        text += QString(", %1 left out (no UTC time)").arg(leftOut);
    }
    emit message(text + "; " + StatusText());
}

void ShareControl::EditSettings()
{
    const ShareSettings settings = ReadShareSettings(programDir_);
    // The dialog is modal, and nothing is saved unless it ends with OK.
    QDialog dialog(window_);
    dialog.setObjectName("ShareBeaconsDialog");
    ShareStation checked;
    dialog.setWindowTitle("Share Beacons");
    auto* form = new QFormLayout(&dialog);
    auto* on = new QCheckBox("Share every beacon of a live session", &dialog);
    on->setChecked(settings.On);
    auto* callsign = new QLineEdit(QString::fromStdString(settings.Station.Callsign), &dialog);
    auto* locator = new QLineEdit(QString::fromStdString(settings.Station.Locator), &dialog);
    const QLocale locale;
    // Saved degrees use a point; they are shown with the locale's decimal mark, so "48.5" shows as
    // "48,5" in a German locale. CheckStation turns them back.
    const auto shown = [&](const std::string& degrees) {
        return QString::fromStdString(degrees).replace('.', locale.decimalPoint());
    };
    auto* latitude = new QLineEdit(shown(settings.Station.Latitude), &dialog);
    auto* longitude = new QLineEdit(shown(settings.Station.Longitude), &dialog);
    auto* norad = new QLineEdit(QString::fromStdString(settings.Station.Norad), &dialog);
    auto* urls = new QPlainTextEdit(settings.Urls.join('\n'), &dialog);
    urls->setTabChangesFocus(true);
    urls->setPlaceholderText("http://team.example.org:8480/api/telemetry/");
    auto* token = new QLineEdit(&dialog);
    token->setEchoMode(QLineEdit::Password);
    // Only the first URL's stored token decides which of the two placeholders shows.
    token->setPlaceholderText(settings.Urls.isEmpty() || TokenFor(settings.Urls.first()).isEmpty()
                                  ? "none" : "kept; type to replace, clear with a blank");
    callsign->setObjectName("Callsign");
    locator->setObjectName("Locator");
    latitude->setObjectName("Latitude");
    longitude->setObjectName("Longitude");
    norad->setObjectName("NoradId");
    urls->setObjectName("ShareUrls");
    form->addRow(on);
    form->addRow("&Call sign:", callsign);
    form->addRow("&Locator:", locator);
    form->addRow("Latitude (\u00B0N):", latitude);
    form->addRow("Longitude (\u00B0E):", longitude);
    form->addRow("&NORAD number:", norad);
    form->addRow("Server &URLs:", urls);
    form->addRow("&Token:", token);
    auto* note = new QLabel("The token is kept in a file only you can read, never in conf.ini.", &dialog);
    note->setWordWrap(true);
    form->addRow(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // On a problem, the handler warns and returns with the dialog still open, so the user's edits
    // stay. The checks run in order: URLs, then what sharing needs when it is on, then
    // CheckStation.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        QStringList bad;
        ShareStation station{callsign->text().trimmed().toStdString(), locator->text().trimmed().toStdString(),
                             latitude->text().trimmed().toStdString(), longitude->text().trimmed().toStdString(),
                             norad->text().trimmed().toStdString()};
        const QStringList list = urls->toPlainText().split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts);
        for (const QString& url : list) {
            if (!WebUrl(url)) {
                bad << url;
            }
        }
        QString problem;
        if (!bad.isEmpty()) {
            problem = "Server URLs: these are not http:// or https:// URLs without a user name or password "
                      "(the token field takes the token): " + bad.join(", ");
        } else if (on->isChecked() && (list.isEmpty() || callsign->text().trimmed().isEmpty())) {
            problem = "Sharing needs a call sign and at least one server URL.";
        } else {
            problem = CheckStation(station, locale);
        }
        if (!problem.isEmpty()) {
            QMessageBox::warning(&dialog, "Share Beacons", problem);
            return;
        }
        // The normalised station is kept for saving, not the raw text of the boxes.
        checked = station;
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The URL list is split again from the text and saved joined by single spaces.
    const QStringList list = urls->toPlainText().split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts);
    const ExportResult written = SaveSettings(
        programDir_, {{ShareKey, on->isChecked() ? "YES" : "NO"},
                      {ShareUrlsKey, list.join(' ').toStdString()},
                      {CallsignKey, checked.Callsign},
                      {LocatorKey, checked.Locator},
                      {LatitudeKey, checked.Latitude},
                      {LongitudeKey, checked.Longitude},
                      {NoradKey, checked.Norad}});
    QString error;
    // A typed token is stored for each listed URL. The loop stops at the first failing write,
    // whose message stays in error.
    if (!token->text().isEmpty() || token->placeholderText() != "none") {
        for (const QString& url : list) {
            if (!token->text().isEmpty() && !SaveToken(url, token->text(), error)) {
                break;
            }
        }
    }
    // A failed settings write is reported in place of any token error.
    if (!written.Written || !error.isEmpty()) {
        QMessageBox::warning(window_, "Share Beacons",
                             !written.Written ? QString::fromStdString(written.Status().Text()) : error);
    }
    // Start runs whatever the outcome, so sharing follows what is now on disk.
    Start();
}

}  // namespace velkar::ui
