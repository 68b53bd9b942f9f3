/*
 * Builds the Trends window: a filterable channel list on the left, and on the right a wrapping
 * control bar, the plot in a scroll area, and the readout above the statistics and violation tabs.
 * Checking channels, changing the axis, the pane mode or the gap factor, and SetChannels all end
 * in Rebuild. The plot's signals update the statistics, drive the readout, and show a clicked
 * record in the main window through the context. The window stays attached to the record store
 * from construction to destruction, and a 40 ms single-shot timer runs RedrawAppended. OpenTrends
 * reuses one such child of the main window, and its first show places it beside the main window.
 */
#include "ui/trends_window.h"

#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/flow_layout.h"
#include "ui/main_window.h"
#include "ui/trend_plot.h"
#include "ui/trend_readout.h"
#include "ui/violation_model.h"
#include "view/channel_chart.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }


}  // namespace

TrendsWindow::TrendsWindow(QWidget* parent, TrendsContext context)
    : QMainWindow(parent, Qt::Window), context_(std::move(context))
{
    setObjectName("TrendsWindow");
    setWindowTitle("Trends");
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    BuildControls();
    ReadGapSetting();
    // SaveDialog is a replaceable function member. By default it opens a save-file dialog over
    // this window.
    SaveDialog = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };
    // Attaching here and detaching in the destructor keep the store's observer list matched to
    // this window's lifetime.
    context_.Store.Attach(this);
    appendedTimer_.setSingleShot(true);
    appendedTimer_.setInterval(40);
    connect(&appendedTimer_, &QTimer::timeout, this, &TrendsWindow::RedrawAppended);
    QSize size(1000, 700);
    if (QScreen* screen = parent != nullptr ? parent->screen() : this->screen()) {
        // 1000×700 by default, shrunk to the screen's available size less 20×60.
        size = size.boundedTo(screen->availableGeometry().size() - QSize(20, 60));
    }
    resize(size);
}

TrendsWindow::~TrendsWindow()
{
    context_.Store.Detach(this);
}

void TrendsWindow::BuildControls()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("TrendSplit");
    setCentralWidget(split);

    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(6, 6, 0, 6);
    filter_ = new QLineEdit(left);
    filter_->setObjectName("TrendFilter");
    filter_->setPlaceholderText("Filter channels");
    filter_->setClearButtonEnabled(true);
    list_ = new QListWidget(left);
    list_->setObjectName("TrendChannels");
    // A narrow list shortens names in the middle, where "Batt Curr" and
    // "Batt Curr Dir" still differ.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row i holds channel i. AddChannel and ChannelToggled rely on this through
    // list_->item(channel), and filtering only hides rows, so the order holds.
    for (int channel = 0; channel < ChannelCount; ++channel) {
        auto* item = new QListWidgetItem(Q(ChannelName(channel)), list_);
        item->setData(Qt::UserRole, channel);
        // Items can be checked but not selected.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setToolTip(QString("%1, channel %2").arg(item->text()).arg(channel));
    }
    leftLayout->addWidget(filter_);
    leftLayout->addWidget(list_);
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (int i = 0; i < list_->count(); ++i) {
            // The filter is a case-insensitive substring match on the trimmed text, so an empty
            // filter shows every row.
            list_->item(i)->setHidden(!list_->item(i)->text().contains(text.trimmed(), Qt::CaseInsensitive));
        }
    });
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // While updatingList_ is set, check changes made by code do not count as user toggles.
        if (!updatingList_) {
            ChannelToggled(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
        }
    });

    auto* right = new QWidget(split);
    right_ = right;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 6, 6, 0);
    // The controls wrap onto a second row in a narrow window.
    auto* bar = new FlowLayout;
    axisBox_ = new QComboBox(right);
    axisBox_->setObjectName("TrendAxis");
    axisBox_->addItems({"Reception time", "Record number"});
    paneBox_ = new QComboBox(right);
    paneBox_->setObjectName("TrendPanes");
    paneBox_->addItems({"Overlay", "Stacked"});
    gapBox_ = new QDoubleSpinBox(right);
    gapBox_->setObjectName("TrendGap");
    gapBox_->setRange(1.1, 1000);
    gapBox_->setDecimals(1);
    gapBox_->setSingleStep(0.5);
    gapBox_->setPrefix("Gap > ");
    gapBox_->setSuffix(" \u00D7 median step");
    gapBox_->setToolTip("A line breaks, and a new pass starts, where the step between two records exceeds this");
    bar->addWidget(axisBox_);
    bar->addWidget(paneBox_);
    bar->addWidget(gapBox_);
    // One button per export. Each click passes that row's title, file extension, filter and save
    // member to AskAndExport.
    const struct {
        const char* name;
        const char* text;
        const char* title;
        const char* extension;
        const char* filter;
        bool (TrendsWindow::*save)(const QString&);
    } exports[] = {
        {"ExportPng", "PNG\u2026", "Save the plot as PNG", ".trends.png", "PNG images (*.png)", &TrendsWindow::ExportPng},
        {"ExportSvg", "SVG\u2026", "Save the plot as SVG", ".trends.svg", "SVG images (*.svg)", &TrendsWindow::ExportSvg},
        {"ExportCsv", "CSV\u2026", "Save the plotted channels over the visible range as CSV", ".trends.csv",
         "CSV files (*.csv)", &TrendsWindow::ExportCsv},
    };
    for (const auto& e : exports) {
        auto* button = new QPushButton(e.text, right);
        button->setObjectName(e.name);
        button->setToolTip(e.title);
        bar->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, e] { AskAndExport(e.title, e.extension, e.filter, e.save); });
    }
    rightLayout->addLayout(bar);

    // The plot above, readout and tables below, the split the user's to move.
    auto* vertical = new QSplitter(Qt::Vertical, right);
    vertical->setObjectName("TrendTableSplit");
    vertical->setChildrenCollapsible(false);
    vertical->setHandleWidth(7);
    // Panes that need more height than the window has scroll; the controls
    // and tables stay in view.
    auto* plotScroll = new QScrollArea(vertical);
    plotScroll->setObjectName("TrendPlotScroll");
    plotScroll->setFrameShape(QFrame::NoFrame);
    plotScroll->setWidgetResizable(true);
    plotScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plotScroll->setMinimumHeight(120);
    plot_ = new TrendPlot;
    plot_->setMinimumHeight(160);
    plot_->setMinimumWidth(200);
    plotScroll->setWidget(plot_);
    auto* lower = new QWidget(vertical);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    readout_ = new TrendReadout(lower);
    connect(readout_, &TrendReadout::heightChanged, this, [this] {
        // Posting with zero delay measures the room after the readout's new height has been laid
        // out.
        QTimer::singleShot(0, this, [this] { KeepRoomForWrappedControls(); });
    });
    tabs_ = new QTabWidget(lower);
    tabs_->setObjectName("TrendTabs");
    auto* statsPage = new QWidget;
    auto* statsLayout = new QVBoxLayout(statsPage);
    statsLayout->setContentsMargins(2, 2, 2, 2);
    statistics_ = new QTableWidget(statsPage);
    statistics_->setObjectName("TrendStatistics");
    statistics_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statistics_->verticalHeader()->hide();
    statistics_->setTabKeyNavigation(false);  // Tab goes on to the next control
    statistics_->setWordWrap(false);
    // Each row is one line of text plus 6 px.
    statistics_->verticalHeader()->setDefaultSectionSize(statistics_->fontMetrics().lineSpacing() + 6);
    auto* copy = new QPushButton("Copy as text", statsPage);
    copy->setObjectName("CopyStatistics");
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(StatisticsText()); });
    statsLayout->addWidget(statistics_);
    statsLayout->addWidget(copy, 0, Qt::AlignRight);
    tabs_->addTab(statsPage, "Statistics of the visible range");
    violations_ = new QTableView;
    violations_->setObjectName("TrendViolations");
    violationModel_ = new ViolationModel(this, context_);
    violations_->setModel(violationModel_);
    violations_->verticalHeader()->hide();
    violations_->setTabKeyNavigation(false);
    violations_->setSelectionBehavior(QAbstractItemView::SelectRows);
    violations_->horizontalHeader()->setStretchLastSection(true);
    violations_->setWordWrap(false);
    violations_->verticalHeader()->setDefaultSectionSize(violations_->fontMetrics().lineSpacing() + 6);
    // The violations table keeps at least four lines of height.
    violations_->setMinimumHeight(violations_->fontMetrics().lineSpacing() * 4);
    connect(violations_, &QTableView::clicked, this,
            [this](const QModelIndex& index) { context_.ShowRecord(violationModel_->At(index.row()).Record); });
    tabs_->addTab(violations_, "Violations");
    lowerLayout->addWidget(readout_);
    lowerLayout->addWidget(tabs_);
    vertical->setStretchFactor(0, 1);
    vertical->setStretchFactor(1, 0);
    vertical->setSizes({400, 260});
    rightLayout->addWidget(vertical);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({190, 810});

    status_ = new QLabel(this);
    status_->setObjectName("TrendStatus");
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long status never widens the window
    statusBar()->addWidget(status_, 1);

    connect(axisBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { SetAxis(i == 0 ? TrendAxis::ReceptionTime : TrendAxis::RecordNumber); });
    connect(paneBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { SetPaneMode(i == 0 ? PaneMode::Overlay : PaneMode::Stacked); });
    connect(gapBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double factor) {
        // The setting is written and the plot rebuilt only when the factor differs from the one in
        // use.
        if (factor != gapFactor_) {
            gapFactor_ = factor;
            WriteGapSetting(factor);
            Rebuild();
        }
    });
    connect(plot_, &TrendPlot::visibleRangeChanged, this, [this] { UpdateStatistics(); });
    connect(plot_, &TrendPlot::pointHovered, this, [this](int index) { ShowReadout(index); });
    connect(plot_, &TrendPlot::pointClicked, this, [this](int index) {
        // The hovered point's index maps through Timeline().Records to the record's position.
        context_.ShowRecord(Timeline().Records[static_cast<std::size_t>(index)]);
    });
    // The readout starts with no point hovered.
    ShowReadout(-1);
}

const TrendTimeline& TrendsWindow::Timeline() const { return plot_->Data().Timeline; }

void TrendsWindow::showEvent(QShowEvent* event)
{
    // The window is placed only on its first show, so later shows keep where the user moved it.
    if (!placed_) {
        placed_ = true;
        PlaceBesideMain();
    }
    QMainWindow::showEvent(event);
    // A refresh flagged in dirty_ runs when the window is shown.
    if (dirty_) {
        Refresh();
    }
}

void TrendsWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    KeepRoomForWrappedControls();
}

// The least height holds the controls as they wrap at this width, the plot
// and the tables at their least (Qt's own least size leaves the wrapping
// out), within the screen.
void TrendsWindow::KeepRoomForWrappedControls()
{
    // Asking the right panel's layout for its minimum height at its current width counts the
    // control bar's wrapped rows.
    const int needed = right_->layout()->minimumHeightForWidth(right_->width());
    QScreen* screen = this->screen();
    if (needed <= 0 || screen == nullptr) {
        return;
    }
    const int chrome = frameGeometry().height() - height();
    // needed plus the height outside the right panel, capped at the screen's height minus the
    // window frame. For example, needed 500 in a 700 px window whose right panel is 670 px gives
    // 530.
    const int least = std::min(needed + height() - right_->height(), screen->availableGeometry().height() - chrome);
    if (least != minimumHeight()) {
        setMinimumHeight(least);
    }
}

void TrendsWindow::AddChannel(int channel)
{
    if (channel < 0 || channel >= ChannelCount) {
        return;
    }
    // Checking the item emits itemChanged, so ChannelToggled adds the channel and applies the
    // channel limit.
    list_->item(channel)->setCheckState(Qt::Checked);
}

void TrendsWindow::SetChannels(const std::vector<int>& channels)
{
    // Out-of-range, repeated and surplus channels beyond MaxTrendChannels are dropped, keeping the
    // given order. The checks are then set while updatingList_ is on, so there is one Rebuild
    // instead of one per item.
    updatingList_ = true;
    channels_.clear();
    for (int channel : channels) {
        if (channel >= 0 && channel < ChannelCount && int(channels_.size()) < MaxTrendChannels &&
            std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) {
            channels_.push_back(channel);
        }
    }
    for (int i = 0; i < list_->count(); ++i) {
        const bool on = std::find(channels_.begin(), channels_.end(), i) != channels_.end();
        list_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    updatingList_ = false;
    if (!channels_.empty()) {
        list_->scrollToItem(list_->item(channels_.front()), QAbstractItemView::PositionAtCenter);
    }
    Rebuild();
}

void TrendsWindow::ChannelToggled(int channel, bool checked)
{
    const auto at = std::find(channels_.begin(), channels_.end(), channel);
    if (checked && at == channels_.end()) {
        // At the limit, the new check is quietly undone and the status bar explains why.
        if (int(channels_.size()) >= MaxTrendChannels) {
            updatingList_ = true;
            list_->item(channel)->setCheckState(Qt::Unchecked);
            updatingList_ = false;
            ShowStatus(QString("At most %1 channels at a time: uncheck one first").arg(MaxTrendChannels));
            return;
        }
        channels_.push_back(channel);
    } else if (!checked && at != channels_.end()) {
        channels_.erase(at);
    } else {
        // A toggle that matches channels_ already changes nothing, so no rebuild follows.
        return;
    }
    Rebuild();
}

void TrendsWindow::SetPaneMode(PaneMode mode)
{
    paneMode_ = mode;
    // The combo is kept in step when this is called from code. activated fires only on user
    // choice, so this does not loop.
    paneBox_->setCurrentIndex(mode == PaneMode::Overlay ? 0 : 1);
    Rebuild();
}

void TrendsWindow::SetAxis(TrendAxis axis)
{
    axis_ = axis;
    axisBox_->setCurrentIndex(axis == TrendAxis::ReceptionTime ? 0 : 1);
    Rebuild();
}

void TrendsWindow::ShowStatus(const QString& text)
{
    status_->setText(text);
    status_->setToolTip(text);
}

// Beside the main window where the screen has room for a readable width:
// on its right, else on its left, else on the wider side narrowed to that
// room; where neither side has that room, at the screen's edge on the
// wider side, over the main window's far side.
void TrendsWindow::PlaceBesideMain()
{
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect mainFrame = parentWidget() != nullptr ? parentWidget()->frameGeometry() : QRect();
    // chrome is the frame's extra size around the client area.
    const QSize chrome = frameGeometry().size() - size();
    const int gap = 8;
    const int most = std::max(1, area.width() - chrome.width());
    const int readable = std::min({ReadableWidth, most});
    // Each side's room lies between the main frame and the screen edge, less the gap and the
    // frame. For example, a 1920 px screen, a main window ending at x 1100 and a 16 px frame give
    // 1919 − 1100 − 8 − 16 = 795 on the right.
    const int rightRoom = area.right() - mainFrame.right() - gap - chrome.width();
    const int leftRoom = mainFrame.left() - area.left() - gap - chrome.width();
    int width = std::clamp(this->width(), readable, most);
    const int height = std::min(this->height(), area.height() - chrome.height());
    int x = mainFrame.right() + 1 + gap;
    // If the right side fits, x stays just right of the main window.
    if (rightRoom >= width) {
    } else if (leftRoom >= width) {
        x = mainFrame.left() - gap - width - chrome.width();
    } else if (std::max(rightRoom, leftRoom) >= readable) {
        width = std::max(rightRoom, leftRoom);
        // On the right, the window sits beside the main window. On the left, it starts at the
        // screen's left edge.
        x = rightRoom >= leftRoom ? x : area.left();
    } else {
        width = readable;
        x = rightRoom >= leftRoom ? area.right() + 1 - width - chrome.width() : area.left();
    }
    resize(width, height);
    // A short window gives the plot what the tables can spare.
    if (auto* vertical = findChild<QSplitter*>("TrendTableSplit"); vertical != nullptr && height < 650) {
        vertical->setSizes({height, vertical->widget(1)->minimumSizeHint().height()});
    }
    // The window is aligned with the main window's top, clamped so its bottom stays on screen. The
    // max keeps the bounds ordered when the window is taller than the area.
    const int y = std::clamp(mainFrame.isValid() ? mainFrame.top() : area.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - height - chrome.height()));
    move(std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - width - chrome.width())), y);
}

TrendsWindow* OpenTrends(MainWindow& main)
{
    // Searching direct children finds the one Trends window this main window already owns.
    auto* trends = main.findChild<TrendsWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (trends == nullptr) {
        // The callback captures main by reference. main is the parent and owns the window.
        trends = new TrendsWindow(&main, {main.Store(), main.Session(), main.Locale(), main.ProgramDir(),
                                          [&main](int position) { main.ShowRecordAt(position); }});
    }
    trends->show();
    trends->raise();
    trends->activateWindow();
    return trends;
}

}  // namespace velkar::ui
