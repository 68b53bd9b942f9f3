/*
 * Lays out the 60 channel cells in 20 rows of 3. Each cell has a radio button for the caption, a
 * read-only line edit for the value, and a unit label, all placed in twips through Twips. The
 * constructor fits fonts, so captions fit their buttons and the value boxes fit the widest text
 * each channel can show in the locale. All boxes share one ValueBoxStyle owned by the grid.
 * Exclusive choice is kept by hand: the buttons are not auto-exclusive, and Highlight clears every
 * button but the chosen one and moves the single Tab stop. The event filter turns hovering over
 * value boxes, arrow keys on buttons and double-clicks on captions into the grid's signals.
 */
#include "ui/channel_grid.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>
#include <optional>

#include "decode/beacon_layout.h"
#include "ui/geometry.h"
#include "ui/text_fit.h"
#include "ui/value_box_style.h"
#include "view/channel_chart.h"
#include "view/text_extent.h"

namespace velkar::ui {

namespace {

// Channel index of each cell, rows top to bottom, columns left to right.
constexpr int CellChannel[20][3] = {
    {0, 1, 2},    {3, 4, 5},    {6, 7, 8},    {9, 10, 11},  {12, 13, 14}, {15, 16, 17}, {18, 19, 20},
    {21, 22, 23}, {24, 25, 26}, {27, 28, 29}, {32, 31, 30}, {35, 34, 33}, {38, 37, 36}, {41, 40, 39},
    {44, 43, 42}, {47, 46, 45}, {50, 49, 48}, {53, 52, 51}, {54, 55, 56}, {57, 59, 58},
};

// Left edge in twips of each grid column's option button. The value box sits 1920 twips further
// right and the unit label 2760.
constexpr int OptionLeft[3] = {120, 3480, 6840};

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void SetBase(QLineEdit* box, std::uint32_t bgr)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, Bgr(bgr));
    box->setPalette(palette);
}

// The desktop's font is often wider than the one the cells were laid out
// for: shrink it until the longest caption fits its option button.
QFont CaptionFont(const QFont& font, int room)
{
    // Fitted to every channel's caption, not only those shown, so that one font serves the whole
    // grid.
    QStringList captions;
    for (const ChannelInfo& channel : ChannelTable) {
        captions.append(Text(channel.Caption));
    }
    return FittedFont(font, captions, room);
}

QStringList Candidates(int channel, const LocaleFormat& locale)
{
    QStringList texts;
    for (const std::string& text : ShownTextCandidates(channel, locale)) {
        texts.append(QString::fromStdString(text));
    }
    return texts;
}

}  // namespace

ChannelGrid::ChannelGrid(QWidget* parent, const LocaleFormat& locale) : QWidget(parent)
{
    setObjectName("ChannelGrid");
    boxStyle_ = new ValueBoxStyle;
    boxStyle_->setParent(this);
    setGeometry(0, 0, InnerWidth, 5160 / 15);
    // The room for caption text is the button's 1815-twip width, less the radio indicator and its
    // spacing, less one pixel.
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    setFont(CaptionFont(font(), 1815 / 15 - indicator - 1));
    QFont valueFont = font();
    valueFont.setStretch(QFont::Condensed);  // where the desktop has a condensed face
    // The boxes of measured numbers (up to "-32768.00" wide) take one font,
    // fitted to the widest of them: numbers side by side look alike. Only
    // a channel whose numbers run longer (an uptime) shrinks on its own.
    std::array<QStringList, ChannelCount> candidates;
    // A channel shares the common number font only when it is shown as a number and none of its
    // candidate texts is longer than 9 characters.
    std::array<bool, ChannelCount> shared{};
    QStringList numbers;
    for (int i = 0; i < ChannelCount; ++i) {
        candidates[i] = Candidates(i, locale);
        shared[i] = BeaconLayout[static_cast<std::size_t>(i)].Display == DisplayKind::Number &&
                    std::all_of(candidates[i].cbegin(), candidates[i].cend(),
                                [](const QString& text) { return text.size() <= 9; });
        if (shared[i]) {
            numbers.append(candidates[i]);
        }
    }
    // Fitted once, at the first shared box. Every shared box is a Number box and so has the same
    // 735-twip width, giving the same TextRoom.
    std::optional<QFont> numberFont;
    for (int r = 0; r < 20; ++r) {
        const int top = 120 + 240 * r;
        for (int c = 0; c < 3; ++c) {
            const int i = CellChannel[r][c];
            const int left = OptionLeft[c];

            auto* option = new QRadioButton(this);
            option->setObjectName(QString("Option1_%1").arg(i));
            option->setAutoExclusive(false);  // the program clears the others itself
            option->setGeometry(Twips(left, top, 1815, 255));
            // Emits the channel's index, not its cell, since the rows run in a different channel
            // order.
            connect(option, &QRadioButton::clicked, this, [this, i] { emit channelClicked(i); });
            option->installEventFilter(this);
            // One Tab stop for the grid: the chosen button (the first before
            // any choice); the arrow keys move from button to button.
            option->setFocusPolicy(i == CellChannel[0][0] ? Qt::StrongFocus : Qt::ClickFocus);
            option1_[i] = option;

            auto* box = new QLineEdit(this);
            box->setObjectName(QString("Text1_%1").arg(i));
            box->setReadOnly(true);
            // The date box is wider.
            const bool date = BeaconLayout[static_cast<std::size_t>(i)].Display == DisplayKind::Date;
            box->setGeometry(Twips(left + 1920, top, date ? 1455 : 735, 285));
            background_[i] = PlainBackground;
            box->setStyle(boxStyle_);
            SetBase(box, PlainBackground);
            // Polished before TextRoom, so the room is measured with the box's style and font
            // applied.
            box->ensurePolished();
            if (!shared[i]) {
                box->setFont(FittedFont(valueFont, candidates[i], TextRoom(box)));
            } else {
                if (!numberFont) {
                    numberFont = FittedFont(valueFont, numbers, TextRoom(box));
                }
                box->setFont(*numberFont);
            }
            box->installEventFilter(this);
            box->setFocusPolicy(Qt::ClickFocus);  // read-only: selectable, no Tab stop
            text1_[i] = box;

            auto* unit = new QLabel(this);
            unit->setObjectName(QString("Label2_%1").arg(i));
            // Channels 21 to 23 get a wider unit label.
            unit->setGeometry(Twips(left + 2760, top, (i >= 21 && i <= 23) ? 495 : 375, 255));
            label2_[i] = unit;
        }
    }
}

// Captions are set on every button. A label is set only when its channel has a unit; otherwise it
// keeps its current text.
void ChannelGrid::LabelChannels()
{
    for (int i = 0; i < ChannelCount; ++i) {
        option1_[i]->setText(Text(ChannelTable[i].Caption));
    }
    for (int i = 0; i < ChannelCount; ++i) {
        if (!ChannelTable[i].Unit.empty()) {
            label2_[i]->setText(Text(ChannelTable[i].Unit));
        }
    }
}

void ChannelGrid::SetTexts(const std::array<std::string, ChannelCount>& texts)
{
    for (int i = 0; i < ChannelCount; ++i) {
        const QString text = QString::fromStdString(texts[i]);
        // Unchanged texts are skipped, so a box's selection and tooltip are not reset on each
        // update.
        if (text1_[i]->text() != text) {
            text1_[i]->setText(text);
            // Shows the start of a text too long for its box.
            text1_[i]->setCursorPosition(0);
            text1_[i]->setToolTip(text);
        }
    }
}

void ChannelGrid::ClearTexts()
{
    for (QLineEdit* box : text1_) {
        box->clear();
        box->setToolTip(QString());
    }
}

void ChannelGrid::SetBackground(int channel, std::uint32_t bgr)
{
    // The last colour set is cached, so an unchanged background costs no palette change.
    if (background_[channel] != bgr) {
        background_[channel] = bgr;
        SetBase(text1_[channel], bgr);
    }
}

void ChannelGrid::Highlight(int chosen)
{
    // A chosen value outside 0–59, such as -1, clears every button and gives the Tab stop back to
    // the first cell.
    const bool any = chosen >= 0 && chosen < ChannelCount;
    for (int i = 0; i < ChannelCount; ++i) {
        SetBackground(i, ValueBoxBackground(i, chosen));
        if (i != chosen) {
            option1_[i]->setChecked(false);
        }
        const bool stop = any ? i == chosen : i == CellChannel[0][0];
        option1_[i]->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// The arrow keys on an option button choose the neighbouring cell's channel.
bool ChannelGrid::MoveByArrow(int from, int key)
{
    // Each channel appears in exactly one cell, so the search finds at most one match.
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (CellChannel[r][c] != from) {
                continue;
            }
            int row = r;
            int column = c;
            switch (key) {
            case Qt::Key_Left: column = std::max(0, c - 1); break;
            case Qt::Key_Right: column = std::min(2, c + 1); break;
            case Qt::Key_Up: row = std::max(0, r - 1); break;
            case Qt::Key_Down: row = std::min(19, r + 1); break;
            default: return false;
            }
            const int to = CellChannel[row][column];
            // At the grid's edge the clamped move lands on the same cell. The key is still
            // consumed, but nothing is chosen.
            if (to != from) {
                option1_[to]->setFocus(Qt::TabFocusReason);
                // Checking the button does not clear the old one; that is left to the receiver of
                // channelClicked.
                option1_[to]->setChecked(true);
                emit channelClicked(to);
            }
            return true;
        }
    }
    return false;
}

bool ChannelGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        for (int i = 0; i < ChannelCount; ++i) {
            if (watched == text1_[i]) {
                emit valueBoxHovered(event->type() == QEvent::Enter ? i : -1);
                break;
            }
        }
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        for (int i = 0; i < ChannelCount; ++i) {
            // Keys pressed with any modifier are left to the button's normal handling.
            if (watched == option1_[i] && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
                if (MoveByArrow(i, key)) {
                    return true;
                }
                break;
            }
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (int i = 0; i < ChannelCount; ++i) {
            if (watched == option1_[i]) {
                emit captionDoubleClicked(i);
                break;
            }
        }
    }
    // Every event also reaches the base filter, which lets it through; only a handled arrow key is
    // stopped above.
    return QWidget::eventFilter(watched, event);
}

void ChannelGrid::SetChecked(int channel)
{
    // Sets only this button; the others keep their state until Highlight clears them.
    option1_[channel]->setChecked(true);
}

}  // namespace velkar::ui
