// The Open command in the main window: the dialog here, the reading on the
// Open's source thread, which hands the beacons and the command's statuses
// to this thread as batches; each is stored and shown here on the
// pipeline's tick, so the window goes on painting and answering.
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "intake/station_merge.h"
#include "intake/window_link.h"
#include "live/open_source.h"
#include "output/config_file.h"
#include "output/export_file.h"
#include "ui/program_paths.h"
#include "ui/main_window.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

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

void MainWindow::BuildOpen()
{
    opener_ = new live::IntakePipeline(store_, reading_, this);
    openSource_ = std::make_unique<live::OpenSource>(opener_->Queue());
    connect(opener_, &live::IntakePipeline::batchStored, this, &MainWindow::OpenStored);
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

// The reading stops where it stands. The view shows the store as it stands
// at once: the value boxes, the counter, the chart and the scrollbar all
// show the same records (none while a merge is still being made).
void MainWindow::CancelOpen()
{
    if (!opening_) {
        return;
    }
    openSource_->Cancel();
    if (!serverOpen_ || !serverFile_.empty()) {
        AfterFile();
    }
}

// The Open's first steps: the store and the value boxes emptied.
void MainWindow::EmptyForOpen()
{
    InitChannels(store_, CoreLink());
    store_.Publish();
    CoreLink().ClearValueTexts();
}

void MainWindow::RunOpen(const std::function<DialogOutcome()>& dialog, std::optional<bool> merge)
{
    if (opening_) {
        return;  // one Open command at a time
    }
    opening_ = true;
    EndLive();  // logs replace a live session
    SetOpenRunning(true);
    EmptyForOpen();
    live::OpenRequest request;
    request.Outcome = dialog();
    request.List = list3_;
    request.Merge = merge.value_or(merge_);
    StartOpen(std::move(request));
}

void MainWindow::StartOpen(live::OpenRequest request)
{
    request.Reading = reading_;
    request.InputPath = session_.InputPath;
    storedThisFile_ = 0;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    opener_->StartLoad();
    openSource_->Start(std::move(request));
}

// What the Open's source told, after the batch's beacons are stored.
void MainWindow::OpenStored(const live::BatchEvent& batch)
{
    using Kind = IntakeEvent::Kind;
    storedThisFile_ += batch.Records.size();
    for (const IntakeEvent& event : batch.Events) {
        switch (event.What) {
        case Kind::InputPath:
            session_.InputPath = event.Text;
            break;
        case Kind::Status:
            ShowStatus({event.Path, event.Text});
            break;
        case Kind::Progress:
            ShowOpenProgress(Q(session_.InputPath), event.Done, event.Total);
            break;
        case Kind::AddressLine:
            reading_.AddressLine = event.Text;
            addressDirty_ = true;
            storedThisFile_ = 0;
            break;
        case Kind::FileEnded:
            // The address line of the beacon stored last.
            if (storedThisFile_ > 0 && store_.RecordCount() > 0) {
                FormAddressLine(store_.Records().back().Frame.data(), reading_.AddressLine);
                addressDirty_ = true;
            }
            storedThisFile_ = 0;
            AfterFile();
            break;
        case Kind::Message: {
            const QString text = Q(event.Text);
            QMetaObject::invokeMethod(
                this, [this, text] { MessageBox(QMessageBox::NoIcon, ProgramTitle, text); }, Qt::QueuedConnection);
            break;
        }
        case Kind::Received:
        case Kind::Downloaded:
        case Kind::Failure:
        case Kind::Cancelled:
            ServerOpenEvent(event);
            break;
        case Kind::Finished:
            FinishOpen();
            return;
        default:
            break;
        }
    }
}

// The source has ended: what it carried over (the list, the reading state)
// becomes the window's, and whatever waits for the Open goes on.
void MainWindow::FinishOpen()
{
    live::OpenEnd end = openSource_->Take();
    opener_->Stop();
    QApplication::restoreOverrideCursor();
    // The address line on show is the one the Open's batches told.
    std::string shownLine = std::move(reading_.AddressLine);
    reading_ = end.Reading;
    reading_.AddressLine = std::move(shownLine);
    list3_ = std::move(end.List);
    lastOpen_ = std::move(end.Result);
    if (serverOpen_) {
        FinishServerOpen(end.Downloaded);
    }
    SetOpenRunning(false);
    opening_ = false;
    // Told from the event loop: a command started then runs on its own.
    QMetaObject::invokeMethod(this, [this] { emit openFinished(); }, Qt::QueuedConnection);
    if (closeAfterOpen_) {
        close();
    }
}

// The logs on show are read again with the new setting; a live session
// keeps going and the setting counts from the next Open.
void MainWindow::SetMerge(bool merge)
{
    const bool changed = merge != merge_;
    merge_ = merge;
    mergeStations_->setChecked(merge);
    const ExportResult written = SaveSettings(programDir_, {{MergeKey, merge ? "YES" : "NO"}});
    if (!written.Written) {
        ShowStatus(written.Status());
    }
    const std::vector<std::string> logs = list3_.Entries();
    if (!changed || opening_ || logs.empty() || liveMode_ != LiveMode::None) {
        return;
    }
    QStringList paths;
    for (const std::string& path : logs) {
        paths.append(Q(path));
    }
    // Said once the logs are read again.
    connect(
        this, &MainWindow::openFinished, this,
        [this, merge] {
            if (lastOpen_.Failed || lastOpen_.Cancelled) {
                return;  // the Open said what stopped it
            }
            const QString outcome = lastOpen_.Merged
                                        ? Q(MergeSummaryText(lastOpen_.Merge))
                                        : QString("%1 records from %2 %3")
                                              .arg(store_.RecordCount())
                                              .arg(lastOpen_.FilesRead)
                                              .arg(lastOpen_.FilesRead == 1 ? "file" : "files");
            ShowStatus({{}, (QString("Merge Stations %1, the logs read again: ").arg(merge ? "on" : "off") + outcome)
                                .toStdString()});
        },
        Qt::SingleShotConnection);
    OpenLogs(paths);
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
