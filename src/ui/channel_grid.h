#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "decode/channel_table.h"
#include "view/locale_format.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QStyle;

namespace velkar::ui {

// The 60 cells: option button Option1_<i>, value box Text1_<i> and unit
// label Label2_<i> of each channel.
class ChannelGrid : public QWidget {
    Q_OBJECT
public:
    // The value boxes' fonts are fitted to the widest text each channel can
    // show in this locale.
    ChannelGrid(QWidget* parent, const LocaleFormat& locale);

    // Captions onto the option buttons, units onto the unit labels.
    void LabelChannels();
    // Texts into the value boxes, each also its box's tooltip.
    void SetTexts(const std::array<std::string, ChannelCount>& texts);
    void ClearTexts();
    // One value box light yellow and one option button set; every other
    // box white and every other button cleared, without a click. The chosen
    // button is the grid's one Tab stop.
    void Highlight(int chosen);
    void SetChecked(int channel);

signals:
    void channelClicked(int channel);
    // A double-click on a channel's caption (its option button).
    void captionDoubleClicked(int channel);
    // The mouse is over a channel's value box; -1 when it left the box.
    void valueBoxHovered(int channel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetBackground(int channel, std::uint32_t bgr);
    bool MoveByArrow(int from, int key);

    std::array<QRadioButton*, ChannelCount> option1_{};
    std::array<QLineEdit*, ChannelCount> text1_{};
    std::array<QLabel*, ChannelCount> label2_{};
    std::array<std::uint32_t, ChannelCount> background_{};
    QStyle* boxStyle_ = nullptr;  // the value boxes' look, shared
};

}  // namespace velkar::ui
