#pragma once

#include <QObject>
#include <QLocale>
#include <QString>

#include <memory>

#include "decode/record_store.h"
#include "output/share_outbox.h"

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace velkar::live {
class Sharing;
}

namespace velkar::ui {

// Sharing beacons from the window: "Share Beacons…" (the station's
// settings, kept in conf.ini; tokens in a file of the user's alone) and
// "Share Loaded Records" in the File menu. While sharing is on, every
// beacon a live session adds to the store goes to every server.
class ShareControl : public QObject, private StoreObserver {
    Q_OBJECT
public:
    ShareControl(QWidget* window, const RecordStore& store, QMenu* fileMenu, QString programDir);
    ~ShareControl() override;

    // "shared 123, 4 waiting"; empty while sharing is off.
    QString StatusText() const;
    QString DetailText() const;
    bool On() const { return sharing_ != nullptr; }
    // Sharing's own place in the status bar: the counts, a symbol when a
    // server or the outbox fails, each server's counts, last answer and
    // next try in its tooltip.
    QLabel* Place() const { return place_; }

signals:
    // What a command of sharing did, for the status line.
    void message(const QString& text);
    // The place is wanted (sharing on) or not.
    void placeShown(bool shown);

private:
    void RecordsAppended(int count) override;
    void EditSettings();
    void ShareLoaded();
    void Start();
    void Update();
    void Warn(const QString& text);

    QWidget* window_;
    const RecordStore& store_;
    QString programDir_;
    QAction* shareLoaded_ = nullptr;
    QLabel* place_ = nullptr;
    std::unique_ptr<live::Sharing> sharing_;
};

// The station's settings as conf.ini keeps them.
struct ShareSettings {
    bool On = false;
    QStringList Urls;
    ShareStation Station;
};
ShareSettings ReadShareSettings(const QString& programDir);
// The token for each URL, in a file readable by the user alone.
QString TokenFilePath();
QByteArray TokenFor(const QString& url);
bool SaveToken(const QString& url, const QString& token, QString& error);

// What a server would refuse in the Share Beacons dialog, naming the
// field; empty when all is well. Latitude and longitude are read in the
// user's decimal form (or with a point) and given back with a point.
QString CheckStation(ShareStation& station, const QLocale& locale);
// A Maidenhead locator of 2, 4, 6 or 8 characters.
bool IsLocator(const QString& text);

}  // namespace velkar::ui
