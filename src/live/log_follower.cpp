/*
 * Follows a log file for the UI. Follow starts the pipeline under the file's name and a
 * FollowedFile feeding its queue; each batchStored reaches Stored, which turns the source's events
 * into statusChanged texts, restarted when records were dropped, and recordsArrived after records
 * came.
 */
#include "live/log_follower.h"

#include "decode/read_state.h"
#include "live/followed_file.h"

namespace velkar::live {

LogFollower::LogFollower(IntakePipeline& pipeline, QObject* parent, FramerFactory framer)
    : QObject(parent), pipeline_(pipeline), framer_(std::move(framer))
{
    connect(&pipeline_, &IntakePipeline::batchStored, this, &LogFollower::Stored);
}

LogFollower::~LogFollower()
{
    file_.reset();  // the thread ends before the queue it fills can go
}

void LogFollower::Follow(const QString& path)
{
    // The previous session's queued batches are dropped, not stored.
    Stop(false);
    path_ = path;
    note_.clear();
    arrived_ = false;
    const std::string file = path.toStdString();
    pipeline_.Start(FileNameOf(file));
    file_ = std::make_unique<FollowedFile>(file, pipeline_.Queue(), framer_);
    file_->Start();
}

void LogFollower::Stop(bool keep)
{
    if (!file_) {
        return;
    }
    // The thread is joined first, so DrainAll with keep set stores everything it queued before the
    // queue is cleared by pipeline_.Stop.
    file_->Stop();
    if (keep) {
        pipeline_.DrainAll();
    }
    file_.reset();
    pipeline_.Stop();
    path_.clear();
}

void LogFollower::Stored(const BatchEvent& event)
{
    if (!file_) {
        return;
    }
    if (event.Restarted) {
        note_ = QString::fromStdString(event.RestartNote);
        // A restart into an empty store tells the note but emits no restarted.
        if (event.Dropped > 0) {
            emit restarted();
        }
    }
    arrived_ = arrived_ || !event.Records.empty();
    for (const IntakeEvent& e : event.Events) {
        switch (e.What) {
        case IntakeEvent::Kind::Progress:
            // For example, Done of 3145728 bytes shows as 3.0 MiB.
            emit statusChanged(QString("%1: %2 beacons read, %3 of %4 MiB")
                                   .arg(path_)
                                   .arg(pipeline_.Beacons())
                                   .arg(double(e.Done) / 1048576.0, 0, 'f', 1)
                                   .arg(double(e.Total) / 1048576.0, 0, 'f', 1));
            break;
        case IntakeEvent::Kind::CaughtUp: {
            QString text = path_ + ": " + QString::number(pipeline_.Beacons()) + " beacons read, following" +
                           QString::fromStdString(pipeline_.Kept());
            // A restart note comes before a rotation note; either is shown once, with the next
            // CaughtUp.
            if (note_.isEmpty() && !e.Text.empty()) {
                note_ = QString::fromStdString(e.Text);  // a rotation
            }
            // count is false when a note is shown in the text.
            const bool count = note_.isEmpty();
            if (!count) {
                text += " (" + note_ + ")";
            }
            note_.clear();
            emit statusChanged(text, count);
            // recordsArrived is emitted at most once per arrival of records, at the next CaughtUp,
            // Waiting or Failure.
            if (std::exchange(arrived_, false)) {
                emit recordsArrived();
            }
            break;
        }
        case IntakeEvent::Kind::Waiting:
        case IntakeEvent::Kind::Failure:
            emit statusChanged(QString::fromStdString(e.Text));
            if (std::exchange(arrived_, false)) {
                emit recordsArrived();
            }
            break;
        }
    }
}

}  // namespace velkar::live
