// The record shown, the grid, the chart and Frame Bytes as the store
// changes: after each file of an Open, and as records come and roll out live.
#include <QLabel>

#include "ui/channel_grid.h"
#include "ui/chart_panel.h"
#include "ui/frame_bytes_window.h"
#include "ui/main_window.h"
#include "ui/status_row.h"
#include "ui/window_fit.h"
#include "view/channel_chart.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// A live store tells of new and rolled-out records once per read.
void MainWindow::RecordsAppended(int /*count*/)
{
    if (liveMode_ != LiveMode::None) {
        RecordsArrived();
    }
}

// A live store filled anew (a followed log read again, or its first pass
// handed over) is shown from its newest record; an Open shows its records
// after each file by itself.
void MainWindow::StoreReplaced()
{
    if (liveMode_ != LiveMode::None && !opening_) {
        view_.Position = 1;
        view_.Maximum = 0;
        RecordsArrived();
    }
}

void MainWindow::RecordsRolledOut(int count)
{
    RecordsAppended(count);
}

void MainWindow::AfterFile()
{
    if (addressDirty_) {
        label6_->setText(Q(reading_.AddressLine));
        addressDirty_ = false;
    }
    chosen_ = DefaultChannel;
    chart_->SetCaption(Q(FrameCaption(DefaultChannel)));
    grid_->Highlight(DefaultChannel);
    grid_->SetChecked(DefaultChannel);
    RefreshAfterFile(store_, view_, locale_);
    PushView();
    ShowChart(DefaultChannel);
    emit storeChanged();
}

void MainWindow::ShowRecordAt(int position)
{
    UserMovedView();
    view_.Position = std::clamp(position, 1, std::max(1, store_.RecordCount()));
    ScrollbarChange();
}

void MainWindow::SelectChannel(int index)
{
    chosen_ = index;
    chart_->SetCaption(Q(FrameCaption(index)));
    grid_->Highlight(index);
    view_.Maximum = store_.RecordCount();
    ShowRecord(store_, view_, locale_);
    PushView();
    ShowChart(index);
}

void MainWindow::ShowChart(int index)
{
    ChartData chart;
    if (!BuildChart(store_, index, chart, locale_)) {
        chart_->ShowEmpty(Q(chart.Legend));
        return;
    }
    chart_->ShowData(std::move(chart));
}

// The user chose a record: a rolled-out one is told again, and the running
// counts come back.
void MainWindow::UserMovedView()
{
    rollOutTold_ = false;
    rollOutStanding_ = false;
}

void MainWindow::ScrollbarChange()
{
    ScrollbarChanged(store_, view_, locale_);
    PushView();
}

// The view's texts and the scrollbar's range into the controls.
void MainWindow::PushView()
{
    grid_->SetTexts(view_.Texts);
    status_->SetCounter(Q(view_.Counter), Q(view_.CounterNote));
    label1_->setText(Q(view_.OnboardTime));
    status_->SetRecordRange(view_.Maximum, view_.Position);
    chart_->MarkRow(view_.Maximum > 0 ? view_.Position : 0);
    if (frameBytes_) {
        const auto records = store_.Records();
        const bool any = view_.Position >= 1 && static_cast<std::size_t>(view_.Position) <= records.size();
        frameBytes_->ShowRecord(any ? &records[static_cast<std::size_t>(view_.Position - 1)] : nullptr, view_.Texts);
    }
}

void MainWindow::ShowFrameBytes()
{
    if (!frameBytes_) {
        frameBytes_ = new FrameBytesWindow(locale_);
        frameBytes_->setAttribute(Qt::WA_DeleteOnClose);
        frameBytes_->adjustSize();
        PlaceBeside(*frameBytes_, *this);
        PushView();
        frameBytes_->ShowChannel(hoveredChannel_);
        frameBytes_->show();
    }
    if (frameBytes_->isMinimized()) {
        frameBytes_->setWindowState(frameBytes_->windowState() & ~Qt::WindowMinimized);
    }
    frameBytes_->raise();
    frameBytes_->activateWindow();
}

}  // namespace velkar::ui
