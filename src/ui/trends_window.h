#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <vector>

#include "decode/record_store.h"
#include "ui/trends_context.h"
#include "view/limits.h"
#include "view/trend_series.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableView;
class QTableWidget;
class QTabWidget;

namespace velkar::ui {

class MainWindow;
class TrendPlot;
class TrendReadout;
class ViolationModel;

// Trends: up to eight channels over the reception time (or record number),
// in panes, with passes, limits, a cursor readout, statistics of the
// visible range and exports of the view. A window of its own beside the
// main one; closing it hides it, so it keeps its choice.
class TrendsWindow : public QMainWindow, private StoreObserver {
    Q_OBJECT
public:
    // parent: the main window, which it opens beside.
    TrendsWindow(QWidget* parent, TrendsContext context);
    ~TrendsWindow() override;

    // Checks a channel (the oldest checked one stays; the ninth is refused).
    void AddChannel(int channel);
    // Exactly these channels, in this order (at most eight are kept).
    void SetChannels(const std::vector<int>& channels);
    const std::vector<int>& Channels() const { return channels_; }
    void SetPaneMode(PaneMode mode);
    void SetAxis(TrendAxis axis);
    // Reads the store and limits.ini again and redraws.
    void Refresh();

    TrendPlot* Plot() const { return plot_; }
    const TrendTimeline& Timeline() const;
    // The statistics table as copied: tab-separated, with a header.
    QString StatisticsText() const;

    // Exports of the view; false (and the status says why) when not written.
    bool ExportPng(const QString& path);
    bool ExportSvg(const QString& path);
    bool ExportCsv(const QString& path);

    // The least width at which two panes of times, titles and pass labels read.
    static constexpr int ReadableWidth = 900;

    // Test seam: the save dialog (title, suggested path, filter) -> chosen path.
    std::function<QString(const QString&, const QString&, const QString&)> SaveDialog;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void KeepRoomForWrappedControls();
    void PlaceBesideMain();
    void ChannelToggled(int channel, bool checked);
    void Rebuild();
    void ReadLimits();
    void UpdateStatistics();
    std::vector<TrendStatistics> VisibleStatisticsValues() const;
    StatisticsTable VisibleStatistics() const;
    void ShowReadout(int index);
    void FitReadoutHeight();
    void ShowStatus(const QString& text);
    void AskAndExport(const QString& title, const QString& extension, const QString& filter,
                      bool (TrendsWindow::*save)(const QString&));
    bool Save(const QString& path, const std::string& bytes);
    void ReadGapSetting();
    void WriteGapSetting(double factor);

    TrendsContext context_;
    std::vector<int> channels_;
    Limits limits_;
    std::string reportedWarnings_;
    bool dirty_ = true;
    // The store's changes: a new store is shown whole; records appended or
    // rolled out are drawn at most 25 times a second, in the zoom the user chose.
    void StoreReplaced() override;
    void RecordsAppended(int count) override;
    void RecordsRolledOut(int count) override;
    void RedrawAppended();
    QTimer appendedTimer_;
    bool placed_ = false;
    bool updatingList_ = false;
    TrendAxis axis_ = TrendAxis::ReceptionTime;
    PaneMode paneMode_ = PaneMode::Overlay;
    double gapFactor_ = DefaultGapFactor;

    QWidget* right_ = nullptr;  // the controls, the plot and the tables
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    QComboBox* axisBox_ = nullptr;
    QComboBox* paneBox_ = nullptr;
    QDoubleSpinBox* gapBox_ = nullptr;
    TrendPlot* plot_ = nullptr;
    TrendReadout* readout_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* statistics_ = nullptr;
    QTableView* violations_ = nullptr;
    ViolationModel* violationModel_ = nullptr;
    QLabel* status_ = nullptr;
};

// The one Trends window of the main window, made on first use, shown and raised.
TrendsWindow* OpenTrends(MainWindow& main);

}  // namespace velkar::ui
