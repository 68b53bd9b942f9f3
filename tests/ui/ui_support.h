#pragma once

#include <QImage>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "pass_generator.h"
#include "ui/main_window.h"

namespace velkar::test {

// A control of the window by its object name; fails the test when missing.
template <typename T>
T* Control(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control named %s", qPrintable(name));
    }
    return found;
}

// The pixel at p of what the widget draws, in its own logical coordinates.
inline QColor DrawnPixel(QWidget* widget, QPoint p)
{
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(p.x() * ratio), int(p.y() * ratio)));
}

// A window of the program in folder, shown, its message boxes answered.
inline std::unique_ptr<ui::MainWindow> ShownWindow(const std::filesystem::path& folder,
                                                   const LocaleFormat& locale = LocaleFormat::C())
{
    auto w = std::make_unique<ui::MainWindow>(QString::fromStdString(folder.string()), locale);
    w->MessageBox = [](QMessageBox::Icon, const QString&, const QString&) {};
    w->show();
    return w;
}

// Qt's warnings (the thread rule's among them) kept to fail the test;
// the offscreen platform's notes of what it cannot do, and of a missing
// runtime folder, aside.
inline QStringList& Warnings()
{
    static QStringList warnings;
    return warnings;
}
inline void KeepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith("This plugin does not support") &&
        !text.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) {
        Warnings().append(text);
    }
}
inline void WatchWarnings()
{
    Warnings().clear();
    qInstallMessageHandler(KeepWarnings);
}
// Empty when no warning came since WatchWarnings.
inline QString WarningsSeen()
{
    qInstallMessageHandler(nullptr);
    return Warnings().join("\n");
}

// Waits for the Open that runs now (or the one a call starts) to end,
// at most timeoutMs; false when it did not.
template <typename Start>
bool AfterOpen(ui::MainWindow& w, Start start, int timeoutMs = 60000)
{
    QSignalSpy finished(&w, &ui::MainWindow::openFinished);
    start();
    return finished.count() > 0 || finished.wait(timeoutMs);
}

// The Open command over these logs, run to its end.
inline bool Opened(ui::MainWindow& w, const QStringList& paths, int timeoutMs = 60000)
{
    return AfterOpen(w, [&] { w.OpenLogs(paths); }, timeoutMs);
}

// A TNC's KISS port on 127.0.0.1: the window connects to it, and it sends
// the beacons of a pass, ten seconds apart.
class TncPeer {
public:
    TncPeer()
    {
        if (!server_.listen(QHostAddress::LocalHost)) {
            qFatal("no port for the TNC");
        }
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { peer_ = server_.nextPendingConnection(); });
    }
    quint16 Port() const { return server_.serverPort(); }
    // True once the window is connected (waits up to five seconds).
    bool WaitForClient() { return QTest::qWaitFor([this] { return peer_ != nullptr; }, 5000); }
    // Beacons first .. first + count - 1.
    void Send(int first, int count)
    {
        QByteArray bytes;
        for (int i = first; i < first + count; ++i) {
            const kiss::Bytes framed = kiss::Framed(kiss::PlausibleBeacon(1526135977 + i * 10, i, random_));
            bytes.append(reinterpret_cast<const char*>(framed.data()), static_cast<int>(framed.size()));
        }
        peer_->write(bytes);
        peer_->flush();
    }

private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
    std::uint32_t random_ = 1;
};

}  // namespace velkar::test
