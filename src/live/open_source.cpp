#include "live/open_source.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "intake/window_link.h"

namespace velkar::live {

namespace {

using Kind = IntakeEvent::Kind;

// The command's calls into the window and its beacons, as batches and typed
// events in the order they come. The scratch state's news (names of logs,
// the path being read, merged records, skipped beacons) go with them.
class Handover : public WindowLink, public BeaconSink {
public:
    Handover(RecordStore& store, const std::string& inputPath, BatchBuilder& builder)
        : store_(store), inputPath_(inputPath), builder_(builder)
    {
    }

    void ShowStatus(const StatusLine& status) override { Event({Kind::Status, status.Outcome, 0, 0, status.Path}); }
    void ShowMessage(const std::string& text) override { Event({Kind::Message, text}); }
    // Only the merge names its line; a log's follows from the beacon stored last.
    void ShowAddressLine(const std::string& line) override { Event({Kind::AddressLine, line}); }
    void AfterFile() override { Event({Kind::FileEnded}); }

    // The owner's store keeps the first MaxRecords beacons of the Open; the
    // rest are only counted, as the store would count them.
    void Take(const std::uint8_t* frame, const Reception& reception) override
    {
        if (taken_ >= static_cast<std::uint64_t>(MaxRecords)) {
            Refused(1);
            return;
        }
        TellSources();
        builder_.Take(frame, reception);
        ++taken_;
    }
    bool Refuses() const override { return taken_ >= static_cast<std::uint64_t>(MaxRecords); }
    void Refused(std::uint64_t beacons) override { store_.CountSkipped(beacons); }

    // At most ten times a second.
    void Progress(std::uint64_t read, std::uint64_t size)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress_ < std::chrono::milliseconds(100)) {
            return;
        }
        lastProgress_ = now;
        Event({Kind::Progress, {}, read, size});
    }

    void Event(IntakeEvent event)
    {
        Tell();
        builder_.Event(std::move(event));
    }
    // What the scratch state holds last, handed over.
    void Flush()
    {
        Tell();
        builder_.Send();
    }

private:
    void TellSources()
    {
        const auto& sources = store_.Sources();
        for (; sourcesTold_ < sources.size(); ++sourcesTold_) {
            builder_.AddSource(sources[sourcesTold_]);
        }
    }

    void Tell()
    {
        TellSources();
        if (inputPath_ != pathTold_) {
            pathTold_ = inputPath_;
            builder_.Event({Kind::InputPath, pathTold_});
        }
        if (store_.Merged() && !mergeTold_) {
            mergeTold_ = true;
            builder_.MarkMerged();
        }
        // Only the merge puts records into the scratch store.
        const auto records = store_.Records();
        for (; recordsTold_ < records.size(); ++recordsTold_) {
            builder_.TakeMerged(records[recordsTold_]);
        }
        if (store_.Skipped() > skippedTold_) {
            builder_.AddSkipped(store_.Skipped() - skippedTold_);
            skippedTold_ = store_.Skipped();
        }
    }

    RecordStore& store_;
    const std::string& inputPath_;
    BatchBuilder& builder_;
    std::uint64_t taken_ = 0;
    std::size_t sourcesTold_ = 0;
    std::string pathTold_;
    bool mergeTold_ = false;
    std::size_t recordsTold_ = 0;
    std::uint64_t skippedTold_ = 0;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

}  // namespace

OpenSource::OpenSource(BatchQueue& queue) : queue_(queue) {}

OpenSource::~OpenSource()
{
    Stop();
}

void OpenSource::Start(OpenRequest request)
{
    Stop();
    stop_ = false;
    cancel_ = false;
    request_ = std::move(request);
    // What stays when nothing is read (a download that failed).
    end_ = OpenEnd();
    end_.List = request_.List;
    end_.Reading = request_.Reading;
    end_.InputPath = request_.InputPath;
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start();
}

void OpenSource::Stop()
{
    if (!thread_) {
        return;
    }
    stop_ = true;
    cancel_ = true;
    queue_.Wake();
    thread_->wait();
    thread_.reset();
}

OpenEnd OpenSource::Take()
{
    if (thread_) {
        thread_->wait();  // it has told Finished: its end is at hand
        thread_.reset();
    }
    return std::move(end_);
}

void OpenSource::Run()
{
    BatchBuilder builder([this](IntakeBatch&& batch) { return queue_.Push(std::move(batch), stop_); });
    if (!request_.Server) {
        Read(builder);
    } else {
        Download(builder);
    }
    request_.Server.reset();
    builder.Event({Kind::Finished});
}

// The answer into a temporary file, in an event loop of this thread; then
// read as one log with Merge Stations on, and removed.
void OpenSource::Download(BatchBuilder& builder)
{
    ServerQuery& query = *request_.Server;
    ServerDownload download;
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&download, &ServerDownload::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&download, &ServerDownload::progress, &loop, [&](qint64 bytes) {
        if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) {
            last = std::chrono::steady_clock::now();
            builder.Event({Kind::Received, {}, static_cast<std::uint64_t>(bytes)});
        }
    });
    QTimer watch;  // Cancel and Stop come from the owner's thread
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (cancel_ && download.Running()) {
            download.Cancel();
        }
    });
    watch.start();
    download.Start(query);
    query.Token.fill('\0');
    if (!ended) {
        loop.exec();
    }
    watch.stop();
    if (!download.Ok()) {
        builder.Event(download.Cancelled() ? IntakeEvent{Kind::Cancelled}
                                           : IntakeEvent{Kind::Failure, download.Error().toStdString()});
        return;
    }
    end_.Downloaded = true;
    const std::string path = download.FilePath().toStdString();
    builder.Event({Kind::Downloaded, path});
    request_.Outcome = {DialogResult::FilesChosen, {path}};
    request_.Merge = true;
    Read(builder);
    download.RemoveFile();
}

void OpenSource::Read(BatchBuilder& builder)
{
    RecordStore store;
    ReadState reading = request_.Reading;
    std::string inputPath = request_.InputPath;
    FileList list = request_.List;
    Handover handover(store, inputPath, builder);
    OpenOptions options;
    options.Merge = request_.Merge;
    options.Stream = &handover;
    options.Cancelled = [this] { return cancel_.load(); };
    options.Progress = [&handover](std::uint64_t read, std::uint64_t size) { handover.Progress(read, size); };
    const DialogOutcome outcome = request_.Outcome;
    end_.Result = RunOpenCommand(store, reading, inputPath, list, handover, [&outcome] { return outcome; }, options);
    handover.Flush();
    end_.List = std::move(list);
    end_.Reading = reading;
    end_.InputPath = inputPath;
}

}  // namespace velkar::live
