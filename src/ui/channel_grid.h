#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "decode/channel_table.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace velkar::ui {

// The 60 cells: option button, value box and unit label of each channel.
class ChannelGrid : public QWidget {
    Q_OBJECT
public:
    explicit ChannelGrid(QWidget* parent);

    // Captions onto the option buttons, units onto the unit labels.
    void LabelChannels();
    void SetTexts(const std::array<std::string, ChannelCount>& texts);
    void ClearTexts();
    // One value box light yellow and one option button set; every other
    // box white and every other button cleared, without a click.
    void Highlight(int chosen);
    void SetChecked(int channel);

    std::array<QRadioButton*, ChannelCount> Option1{};
    std::array<QLineEdit*, ChannelCount> Text1{};
    std::array<QLabel*, ChannelCount> Label2{};

    // Grid row (0-based) and column of each channel.
    static int RowOf(int channel);
    static int ColumnOf(int channel);

signals:
    void channelClicked(int channel);
};

}  // namespace velkar::ui
