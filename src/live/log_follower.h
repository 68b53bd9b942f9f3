#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "decode/shared_state.h"
#include "intake/kiss_reader.h"
#include "live/live_store.h"

namespace velkar::live {

// Follows a KISS log that another program appends to: reads it whole, then
// what is added, when the watcher reports a change or at the latest after a
// second. The log rule cuts the frames; a frame half written at the end is
// completed when its rest arrives. A file that shrinks, is rewritten or is
// replaced is read again from its start into an empty store; a new file at
// the path while the old one lives on under another name (a rotation) adds
// its beacons after those read. A first pass over more than
// FirstPassInWorker bytes is read in a thread of its own into a store of its
// own, which then becomes the state's: the event loop goes on meanwhile.
class LogFollower : public QObject {
    Q_OBJECT
public:
    explicit LogFollower(SharedState& state, QObject* parent = nullptr);
    ~LogFollower() override;

    // Starts on an empty store and reads what the file holds now.
    void Follow(const QString& path);
    void Stop();
    bool Following() const { return !path_.isEmpty(); }
    const QString& Path() const { return path_; }
    std::uint64_t Beacons() const { return store_.Beacons; }
    // Called with each new record as it is stored.
    void OnBeacon(std::function<void(const SharedState&, const TlmRecord&)> take) { store_.Beacon = std::move(take); }

    // Reads what was appended since the last look.
    void Poll();
    // True while a first pass is read in its thread.
    bool Reading() const { return worker_ != nullptr; }

    static constexpr std::uint64_t FirstPassInWorker = 4 * 1024 * 1024;

signals:
    // "<path>: <N> beacons read, following", with a note when the file was
    // read again or cannot be read. count: the text is the running count
    // alone.
    void statusChanged(const QString& text, bool count = false);
    void recordsArrived();
    // The store was emptied: the file is read again from its start.
    void restarted();

private:
    // Beacons to the live store, or to the first pass's store while it reads.
    class RoutedSink : public BeaconSink {
    public:
        void Take(const std::uint8_t* frame, const Reception& reception) override { Target->Take(frame, reception); }
        BeaconSink* Target = nullptr;
    };
    struct FirstPass;

    // Reads from offset_ to the end of what the file holds now; false on a
    // read error (reported).
    bool ReadToEnd(const std::atomic<bool>* stop, const std::function<void()>& progress);
    void StartFirstPass();
    void EndFirstPass();
    void Report(std::uint64_t before);
    bool HeadUnchanged();
    // The first bytes of the file as read, to notice a rewrite.
    static constexpr std::size_t HeadBytes = 64;
    std::vector<std::uint8_t> head_;
    bool Reopen();
    void Restart(const QString& note);
    void CloseFile();

    SharedState& state_;
    ReadState reading_;
    LiveStore store_;
    RoutedSink routed_;
    std::unique_ptr<KissFramer> framer_;
    std::unique_ptr<FirstPass> pass_;
    QThread* worker_ = nullptr;
    QFileSystemWatcher watcher_;
    QTimer timer_;
    QString path_;
    std::string file_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t offset_ = 0;
    QString waiting_;  // why the file cannot be opened, shown once
    QString note_;     // why the file is read again, shown with the count
    bool told_ = false;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace velkar::live
