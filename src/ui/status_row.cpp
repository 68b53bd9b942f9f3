#include "ui/status_row.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "ui/geometry.h"
#include "ui/text_fit.h"
#include "view/text_extent.h"

namespace velkar::ui {

namespace {

constexpr int RowTop = 9840;
// PageUp and PageDown move this many records.
constexpr int RecordsAPage = 10;

QRect InRow(int left, int top, int width, int height)
{
    return Twips(left, top - RowTop, width, height);
}

QLineEdit* PlainBox(QWidget* parent, const char* name, const QColor& text)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setFrame(false);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    p.setColor(QPalette::Text, text);
    box->setPalette(p);
    return box;
}

}  // namespace

StatusRow::StatusRow(QWidget* parent) : QWidget(parent)
{
    setObjectName("StatusRow");
    setGeometry(0, RowTop / 15, InnerWidth, InnerHeight - RowTop / 15);

    command1_ = new QPushButton("S", this);
    command1_->setObjectName("Command1");
    command1_->setGeometry(InRow(120, 9840, 495, 315));
    connect(command1_, &QPushButton::clicked, this, &StatusRow::screenshotClicked);

    text4_ = PlainBox(this, "Text4", Bgr(0x808080));
    text4_->setGeometry(InRow(720, 9840, 6735, 285));

    text2_ = PlainBox(this, "Text2", palette().color(QPalette::WindowText));
    text2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text2_->setGeometry(InRow(7680, 9840, 975, 285));
    QStringList counters;
    for (const std::string& text : CounterTextCandidates()) {
        counters.append(QString::fromStdString(text));
    }
    text2_->setFont(FittedFont(text2_->font(), counters, TextRoom(text2_)));

    hScroll1_ = new QScrollBar(Qt::Horizontal, this);
    hScroll1_->setObjectName("HScroll1");
    hScroll1_->setGeometry(InRow(8880, 9840, 1335, 375));
    hScroll1_->setRange(1, 1);
    hScroll1_->setValue(1);
    hScroll1_->setSingleStep(1);
    hScroll1_->setPageStep(1);
    hScroll1_->setTracking(false);  // a dragged thumb counts when it is let go
    hScroll1_->setFocusPolicy(Qt::StrongFocus);
    hScroll1_->installEventFilter(this);
    connect(hScroll1_, &QScrollBar::valueChanged, this, &StatusRow::recordChosen);
}

// The folder is shortened first, in its middle; where the file name and
// the outcome alone are too wide, a name longer than two thirds of the room is
// shortened in its middle, down to a third of it, and then the outcome in
// its middle. A server's address may lose its scheme, never its host.
void StatusRow::ShowStatus(const QString& path, const QString& outcome)
{
    const QFontMetrics metrics(text4_->font());
    const int room = TextRoom(text4_);
    QString shown = path + outcome;
    if (metrics.horizontalAdvance(shown) > room) {
        const qsizetype scheme = path.indexOf("://");
        qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
        const bool server = scheme >= 0 && cut <= scheme + 3;
        if (server) {
            cut = scheme + 3;  // a server's scheme goes first, and without a mark
        }
        const QString folder = path.left(cut);
        const QString name = path.mid(cut);
        const QString omitted = folder.isEmpty() || server ? QString() : QString(QChar(0x2026)) + folder.right(1);
        const int nameWidth = metrics.horizontalAdvance(name);
        const int outcomeWidth = metrics.horizontalAdvance(outcome);
        const int folderRoom = room - nameWidth - outcomeWidth;
        if (folderRoom >= metrics.horizontalAdvance(omitted)) {
            QString shortFolder = metrics.elidedText(folder, Qt::ElideMiddle, folderRoom);
            shown = (shortFolder.isEmpty() ? omitted : shortFolder) + name + outcome;
        } else {
            const int rest = room - metrics.horizontalAdvance(omitted);
            // A server's host is the whole subject: it keeps up to three quarters.
            const int least = server ? std::min(nameWidth, rest * 3 / 4) : nameWidth <= rest * 2 / 3 ? nameWidth : rest / 3;
            const int nameRoom = std::min(nameWidth, std::max(least, rest - outcomeWidth));
            const QString shortName = nameRoom >= nameWidth ? name : metrics.elidedText(name, Qt::ElideMiddle, nameRoom);
            const int outcomeRoom = rest - metrics.horizontalAdvance(shortName);
            shown = omitted + shortName + metrics.elidedText(outcome, Qt::ElideMiddle, outcomeRoom);
        }
        if (metrics.horizontalAdvance(shown) > room) {
            shown = metrics.elidedText(shown, Qt::ElideMiddle, room);
        }
    }
    text4_->setText(shown);
    text4_->setCursorPosition(0);
    text4_->setToolTip(path + outcome);
}

void StatusRow::SetCounter(const QString& text, const QString& note)
{
    text2_->setText(text);
    text2_->setToolTip(note);
}

void StatusRow::SetRecordRange(int maximum, int position)
{
    const QSignalBlocker quiet(hScroll1_);
    hScroll1_->setRange(1, std::max(1, maximum));
    hScroll1_->setValue(position);
}

void StatusRow::SetScreenshotButtonShown(bool shown)
{
    command1_->setVisible(shown);
}

// Left and Right step one record, PageUp and PageDown a page of records,
// Home and End go to the first and the last; each is a finished change.
bool StatusRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == hScroll1_ && event->type() == QEvent::KeyPress) {
        const int value = hScroll1_->value();
        int target = value;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left: target = value - 1; break;
        case Qt::Key_Right: target = value + 1; break;
        case Qt::Key_PageUp: target = value - RecordsAPage; break;
        case Qt::Key_PageDown: target = value + RecordsAPage; break;
        case Qt::Key_Home: target = hScroll1_->minimum(); break;
        case Qt::Key_End: target = hScroll1_->maximum(); break;
        default: return QWidget::eventFilter(watched, event);
        }
        hScroll1_->setValue(std::clamp(target, hScroll1_->minimum(), hScroll1_->maximum()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace velkar::ui
