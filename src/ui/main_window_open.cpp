// The Open command in the main window: the dialog and the handing over of
// the records here, the reading in a worker thread while the window goes
// on painting and answering.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <chrono>

#include "intake/window_link.h"
#include "ui/main_window.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// What the worker reads into; the window takes it over when the Open ends.
struct OpenWork {
    RecordStore Store;
    ReadState Reading;
    std::string InputPath;
};

// What the Open command asks of the window, from the worker: statuses and
// messages are posted to the window; the rest waits for the end of the Open.
class WorkerLink : public WindowLink {
public:
    explicit WorkerLink(MainWindow& window) : window_(window) {}

    void ShowStatus(const StatusLine& status) override
    {
        QMetaObject::invokeMethod(&window_, [w = &window_, status] { w->ShowStatus(status); }, Qt::QueuedConnection);
    }
    void ShowMessage(const std::string& text) override
    {
        QMetaObject::invokeMethod(&window_, [w = &window_, text] { w->MessageBox(QMessageBox::NoIcon, ProgramTitle, Q(text)); },
                                  Qt::QueuedConnection);
    }

private:
    MainWindow& window_;
};

// Progress at most ten times a second.
class ProgressPost {
public:
    explicit ProgressPost(MainWindow& window, const OpenWork& work) : window_(window), work_(work) {}
    void operator()(std::uint64_t read, std::uint64_t size)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        const QString path = Q(work_.InputPath);
        QMetaObject::invokeMethod(&window_, [w = &window_, path, read, size] { w->ShowOpenProgress(path, read, size); },
                                  Qt::QueuedConnection);
    }

private:
    MainWindow& window_;
    const OpenWork& work_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

DialogOutcome MainWindow::AskForLogs()
{
    // The dialog opens in the folder of the log read last.
    const QString folder = session_.InputPath.empty() ? QString() : QFileInfo(Q(session_.InputPath)).absolutePath();
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QString(), folder, LogFileFilters, nullptr,
                                                                QFileDialog::HideNameFilterDetails);
    if (chosen.isEmpty()) {
        return {DialogResult::Cancelled, {}};
    }
    DialogOutcome outcome{DialogResult::FilesChosen, {}};
    for (const QString& path : chosen) {
        outcome.Paths.push_back(path.toStdString());
    }
    return outcome;
}

void MainWindow::SetOpenRunning(bool running)
{
    for (QAction* command : storeCommands_) {
        command->setEnabled(!running);
    }
    cancelOpenAction_->setEnabled(running);
}

void MainWindow::ShowOpenProgress(const QString& path, std::uint64_t read, std::uint64_t size)
{
    if (!opening_) {
        return;  // a late report
    }
    const double mib = 1024.0 * 1024.0;
    QString text = QString(": %1").arg(double(read) / mib, 0, 'f', 1);
    if (size > 0) {
        text += QString(" of %1").arg(double(size) / mib, 0, 'f', 1);
    }
    ShowStatus({path.toStdString(), (text + " MiB read (Esc cancels)").toStdString()});
}

void MainWindow::CancelOpen()
{
    if (cancelOpen_) {
        *cancelOpen_ = true;
    }
    if (download_) {
        download_->Cancel();
    }
}

// The store is emptied and the dialog asked here; the files are read into a
// store of the worker's own, which becomes the window's at the end. The
// window's commands that touch the store are off meanwhile.
void MainWindow::RunOpen(const std::function<DialogOutcome()>& dialog, std::optional<bool> merge)
{
    if (opening_) {
        return;  // one Open command at a time
    }
    opening_ = true;
    EndLive();  // logs replace a live session
    SetOpenRunning(true);
    InitChannels(store_, CoreLink());
    store_.Publish();
    CoreLink().ClearValueTexts();
    const DialogOutcome outcome = dialog();

    auto work = std::make_shared<OpenWork>();
    work->Reading = reading_;
    work->Reading.AddressLine.clear();  // set again only by a beacon read
    work->InputPath = session_.InputPath;
    FileList list = list3_;
    OpenResult result;
    cancelOpen_ = std::make_shared<std::atomic<bool>>(false);
    OpenOptions options;
    options.Merge = merge.value_or(merge_);
    options.Cancelled = [cancel = cancelOpen_] { return cancel->load(); };
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QThread* worker = QThread::create([&, work] {
        WorkerLink link(*this);
        ProgressPost progress(*this, *work);
        options.Progress = std::ref(progress);
        result = RunOpenCommand(work->Store, work->Reading, work->InputPath, list, link, [&outcome] { return outcome; },
                                options);
    });
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
    delete worker;
    QApplication::restoreOverrideCursor();

    store_.TakeFrom(work->Store);
    std::string shownLine = std::move(reading_.AddressLine);
    reading_ = work->Reading;
    session_.InputPath = work->InputPath;
    if (reading_.AddressLine.empty()) {
        reading_.AddressLine = std::move(shownLine);
    } else {
        addressDirty_ = true;
    }
    list3_ = list;
    lastOpen_ = std::move(result);
    cancelOpen_.reset();
    store_.Publish();
    if (lastOpen_.FilesRead > 0 || lastOpen_.Merged || lastOpen_.Cancelled || store_.RecordCount() > 0) {
        AfterFile();
    }
    SetOpenRunning(false);
    opening_ = false;
    if (closeAfterOpen_) {
        close();
    }
}

void MainWindow::OpenCommand() { RunOpen(OpenDialog); }

void MainWindow::OpenLogs(const QStringList& paths)
{
    DialogOutcome outcome{DialogResult::FilesChosen, {}};
    for (const QString& path : paths) {
        outcome.Paths.push_back(path.toStdString());
    }
    RunOpen([outcome] { return outcome; });
}

// Closing while an Open reads: the Open stops first, then the window closes.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (opening_) {
        closeAfterOpen_ = true;
        CancelOpen();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace velkar::ui
