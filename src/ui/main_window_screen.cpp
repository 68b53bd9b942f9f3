// The main window on the screen: its inner area scrolling where the screen
// is too small, and Log Details as a table that fits the screen.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include "intake/load_stats.h"
#include "ui/main_window.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// On a screen too small for the window (a large scale), the inner area
// keeps its size and scrolls in a window that fits; elsewhere nothing changes.
void MainWindow::ScrollWhereItDoesNotFit()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const int titleBar = 40;  // the frame is not known before the window is shown
    const QSize room = screen->availableGeometry().size() - QSize(0, titleBar);
    const QSize whole = size();
    if (whole.width() <= room.width() && whole.height() <= room.height()) {
        return;
    }
    QWidget* inner = takeCentralWidget();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("InnerScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inner);
    setCentralWidget(scroll);
    setFixedSize(whole.boundedTo(room));
}

// A table of what the reader met, a row a log and one for all of them,
// that scrolls within the screen however many logs were read.
void MainWindow::ShowLogDetails()
{
    if (lastOpen_.FileStats.empty()) {
        MessageBox(QMessageBox::Information, "Log Details", "No log has been read.");
        return;
    }
    delete logDetails_;
    auto* dialog = new QDialog(this);
    logDetails_ = dialog;
    dialog->setObjectName("LogDetails");
    dialog->setWindowTitle("Log Details");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* table = new QTableWidget(dialog);
    table->setObjectName("LogDetailsTable");
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);
    table->setWordWrap(false);
    std::vector<std::pair<QString, QStringList>> rows;  // the log, then "key: value" lines
    for (const auto& [path, stats] : lastOpen_.FileStats) {
        rows.push_back({Q(path), Q(LoadStatsText(stats)).split('\n', Qt::SkipEmptyParts)});
    }
    rows.push_back({"All files", Q(LoadStatsText(lastOpen_.TotalStats)).split('\n', Qt::SkipEmptyParts)});
    QStringList keys{"Log"};
    for (const auto& row : rows) {
        for (const QString& line : row.second) {
            if (const QString key = line.section(": ", 0, 0); !keys.contains(key)) {
                keys.append(key);
            }
        }
    }
    table->setColumnCount(int(keys.size()));
    table->setRowCount(int(rows.size()));
    table->setHorizontalHeaderLabels(keys);
    for (int r = 0; r < int(rows.size()); ++r) {
        auto* name = new QTableWidgetItem(QFileInfo(rows[std::size_t(r)].first).fileName());
        name->setToolTip(rows[std::size_t(r)].first);
        table->setItem(r, 0, name);
        for (const QString& line : rows[std::size_t(r)].second) {
            auto* cell = new QTableWidgetItem(line.section(": ", 1));
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, int(keys.indexOf(line.section(": ", 0, 0))), cell);
        }
    }
    table->resizeColumnsToContents();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    // As large as the table asks, within the screen; the table scrolls.
    // Every column whole: the row numbers, the frame, a vertical scrollbar
    // where the rows scroll, and the layout's margins beside the columns.
    const QMargins margins = layout->contentsMargins();
    int width = table->verticalHeader()->sizeHint().width() + 2 * table->frameWidth() +
                table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table) + margins.left() +
                margins.right() + 4;
    for (int c = 0; c < table->columnCount(); ++c) {
        width += table->columnWidth(c);
    }
    const int height = table->horizontalHeader()->height() + table->rowHeight(0) * (table->rowCount() + 1) +
                       buttons->sizeHint().height() + 48;
    QSize size(width, height);
    if (QScreen* screen = this->screen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
        dialog->resize(size);
        dialog->move(CentredIn(screen->availableGeometry(), dialog->frameGeometry().size()));
    }
    dialog->show();
}

}  // namespace velkar::ui
