#include "ui/channel_grid.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>

#include "ui/geometry.h"
#include "view/channel_chart.h"

namespace velkar::ui {

namespace {

// Channel index of each cell, rows top to bottom, columns left to right.
constexpr int CellChannel[20][3] = {
    {0, 1, 2},    {3, 4, 5},    {6, 7, 8},    {9, 10, 11},  {12, 13, 14}, {15, 16, 17}, {18, 19, 20},
    {21, 22, 23}, {24, 25, 26}, {27, 28, 29}, {32, 31, 30}, {35, 34, 33}, {38, 37, 36}, {41, 40, 39},
    {44, 43, 42}, {47, 46, 45}, {50, 49, 48}, {53, 52, 51}, {54, 55, 56}, {57, 59, 58},
};

constexpr int OptionLeft[3] = {120, 3480, 6840};

void SetBackground(QLineEdit* box, std::uint32_t bgr)
{
    QPalette p = box->palette();
    p.setColor(QPalette::Base, Bgr(bgr));
    box->setPalette(p);
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The desktop's font is often wider than the one the cells were laid out
// for: shrink it until the longest caption fits its option button.
QFont FittedFont(QFont font, int room)
{
    int widest = 0;
    while (font.pointSizeF() > 6.5) {
        const QFontMetrics metrics(font);
        widest = 0;
        for (const ChannelInfo& channel : ChannelTable) {
            widest = std::max(widest, metrics.horizontalAdvance(Text(channel.Caption)));
        }
        if (widest <= room) {
            break;
        }
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    return font;
}

// Value boxes: a condensed face where the desktop has one, small enough for
// a date with its time in channel 58's box and nine digits in the others.
QFont ValueFont(QFont font)
{
    font.setStretch(QFont::Condensed);
    while (font.pointSizeF() > 6.5) {
        const QFontMetrics metrics(font);
        if (metrics.horizontalAdvance("2018-05-12 13:39:37") <= 1455 / 15 - 5 &&
            metrics.horizontalAdvance("259200.00") <= 735 / 15 - 5) {
            break;
        }
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    return font;
}

}  // namespace

int ChannelGrid::RowOf(int channel)
{
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (CellChannel[r][c] == channel) {
                return r;
            }
        }
    }
    return -1;
}

int ChannelGrid::ColumnOf(int channel)
{
    const int r = RowOf(channel);
    for (int c = 0; c < 3; ++c) {
        if (CellChannel[r][c] == channel) {
            return c;
        }
    }
    return -1;
}

ChannelGrid::ChannelGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName("ChannelGrid");
    setGeometry(0, 0, InnerWidth, 5160 / 15);
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    setFont(FittedFont(font(), 1815 / 15 - indicator - 1));
    const QFont valueFont = ValueFont(font());
    for (int r = 0; r < 20; ++r) {
        const int top = 120 + 240 * r;
        for (int c = 0; c < 3; ++c) {
            const int i = CellChannel[r][c];
            const int left = OptionLeft[c];

            auto* option = new QRadioButton(this);
            option->setObjectName(QString("Option1_%1").arg(i));
            option->setAutoExclusive(false);  // the program clears the others itself
            option->setGeometry(Twips(left, top, 1815, 255));
            connect(option, &QRadioButton::clicked, this, [this, i] { emit channelClicked(i); });
            Option1[i] = option;

            auto* box = new QLineEdit(this);
            box->setObjectName(QString("Text1_%1").arg(i));
            box->setReadOnly(true);
            box->setFont(valueFont);
            box->setGeometry(Twips(left + 1920, top, i == 58 ? 1455 : 735, 285));
            box->setStyleSheet("QLineEdit { border: 1px solid #8c8c8c; padding: 0px 1px; }");
            SetBackground(box, PlainBackground);
            Text1[i] = box;

            auto* unit = new QLabel(this);
            unit->setObjectName(QString("Label2_%1").arg(i));
            unit->setGeometry(Twips(left + 2760, top, (i >= 21 && i <= 23) ? 495 : 375, 255));
            Label2[i] = unit;
        }
    }
}

void ChannelGrid::LabelChannels()
{
    for (int i = 0; i < ChannelCount; ++i) {
        Option1[i]->setText(Text(ChannelTable[i].Caption));
    }
    for (int i = 0; i < ChannelCount; ++i) {
        if (!ChannelTable[i].Unit.empty()) {
            Label2[i]->setText(Text(ChannelTable[i].Unit));
        }
    }
}

void ChannelGrid::SetTexts(const std::array<std::string, ChannelCount>& texts)
{
    for (int i = 0; i < ChannelCount; ++i) {
        const QString text = QString::fromStdString(texts[i]);
        if (Text1[i]->text() != text) {
            Text1[i]->setText(text);
            Text1[i]->setCursorPosition(0);
        }
    }
}

void ChannelGrid::ClearTexts()
{
    for (QLineEdit* box : Text1) {
        box->clear();
    }
}

void ChannelGrid::Highlight(int chosen)
{
    for (int i = 0; i < ChannelCount; ++i) {
        SetBackground(Text1[i], ValueBoxBackground(i, chosen));
        if (i != chosen) {
            Option1[i]->setChecked(false);
        }
    }
}

void ChannelGrid::SetChecked(int channel)
{
    Option1[channel]->setChecked(true);
}

}  // namespace velkar::ui
