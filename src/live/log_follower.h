#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "intake/byte_framer.h"
#include "live/intake_pipeline.h"

namespace velkar::live {

class FollowedFile;

// Follows a log that another program appends to: a FollowedFile reads it
// on its own thread into the pipeline's queue; this object, on the
// pipeline's thread, turns what the pipeline stored into statuses. The
// framer cuts the bytes (a KISS log, frame lines or JSON lines, told from
// the first bytes, unless another form is given).
class LogFollower : public QObject {
    Q_OBJECT
public:
    explicit LogFollower(IntakePipeline& pipeline, QObject* parent = nullptr, FramerFactory framer = AnyLogFramer());
    ~LogFollower() override;

    // Starts the pipeline on an empty store and reads what the file holds now.
    void Follow(const QString& path);
    // Ends the reading thread at once; what it read and queued is stored
    // first when keep is true.
    void Stop(bool keep = true);
    bool Following() const { return !path_.isEmpty(); }
    const QString& Path() const { return path_; }
    // Beacons stored since Follow or the file's last restart.
    std::uint64_t Beacons() const { return pipeline_.Beacons(); }

signals:
    // "<path>: <N> beacons read, following", with a note when the file was
    // read again; "<path>: <N> beacons read, <x> of <y> MiB" during a long
    // read; why the file cannot be read. count: the text is the running
    // count alone.
    void statusChanged(const QString& text, bool count = false);
    void recordsArrived();
    // The store was emptied: the file is read again from its start.
    void restarted();

private:
    void Stored(const BatchEvent& event);

    IntakePipeline& pipeline_;
    FramerFactory framer_;
    std::unique_ptr<FollowedFile> file_;
    QString path_;
    QString note_;         // why the file is read again, shown with the count
    bool arrived_ = false;  // records came since the last count shown
};

}  // namespace velkar::live
