#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "decode/record_store.h"
#include "output/share_outbox.h"

class QAction;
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

signals:
    // The status line's text and its tooltip changed.
    void statusChanged(const QString& text, const QString& detail);

private:
    void RecordsAppended(int count) override;
    void EditSettings();
    void ShareLoaded();
    void Start();

    QWidget* window_;
    const RecordStore& store_;
    QString programDir_;
    QAction* shareLoaded_ = nullptr;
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

}  // namespace velkar::ui
