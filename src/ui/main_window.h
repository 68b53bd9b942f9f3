#pragma once

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "decode/shared_state.h"
#include "decode/window_link.h"
#include "ui/info_window.h"
#include "intake/open_command.h"
#include "view/locale_format.h"
#include "view/record_view.h"

class QAction;
class QLabel;
class QMenu;

namespace velkar::ui {

class ChannelGrid;
class ChartPanel;
class StatusRow;

extern const char* const WindowCaption;  // "Velkar Telemetry Decoder (QX0ZZ) "
extern const char* const ProgramTitle;   // "Velkar Telemetry Decoder"
extern const char* const ConverterNotFound;  // "nconvert.exe not found"


// Form1: the channel grid, the chart frame, the status row and the menus.
// Owns the program's shared state.
class MainWindow : public QMainWindow, public WindowLink {
    Q_OBJECT
public:
    // programDir: where conf.ini is read and screenshots go by default.
    MainWindow(const QString& programDir, const LocaleFormat& locale);
    ~MainWindow() override;

    // The Open command with the dialog's outcome given, as for logs named
    // on the command line or dropped on the window.
    void OpenLogs(const QStringList& paths);
    void SelectChannel(int index);

    // Test seams: the file-open dialog and the message box.
    std::function<DialogOutcome()> OpenDialog;
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> MessageBox;

    SharedState& State() { return state_; }
    const RecordView& View() const { return view_; }
    const QImage& Picture2() const { return picture2_; }
    QWidget* InnerArea() const { return centralWidget(); }
    InfoWindow* Info() const { return info_; }

    ChannelGrid* Grid = nullptr;
    ChartPanel* Chart = nullptr;
    StatusRow* Status = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label1 = nullptr;

    QMenu* MnuFile = nullptr;
    QMenu* MnuSettings = nullptr;
    QAction* MenuFileOpen = nullptr;
    QAction* MenuFileExit = nullptr;
    QAction* WriteCSVFile = nullptr;
    QAction* WriteTLMFile = nullptr;
    QAction* MnuInfo = nullptr;

    // WindowLink
    void LabelChannels() override;
    void ClearValueTexts() override;
    void SetBusyPointer() override;
    void SetNormalPointer() override;
    void ShowAddressLine(const std::string& line) override;
    void ShowStatus(const std::string& text) override;
    void ProcessEvents() override;
    void ShowMessage(const std::string& text) override;
    void AfterFile() override;

public slots:
    void OpenCommand();
    void WriteCsv();
    void WriteTlm();
    void ShowInfo();
    void TakeScreenshot();
    void ExitProgram();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenus();
    void RunOpen(const std::function<DialogOutcome()>& dialog);
    void ScrollbarChange();
    void PushView();
    void ShowChart(int index);
    void FitCanvas();
    DialogOutcome AskForLogs();

    QString programDir_;
    SharedState state_;
    FileList list3_;
    LocaleFormat locale_;
    RecordView view_;
    QImage picture2_;
    QPointer<InfoWindow> info_;
    bool addressDirty_ = false;
    bool opening_ = false;
};

}  // namespace velkar::ui
