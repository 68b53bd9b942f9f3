#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "decode/channel_table.h"
#include "decode/tlm_record.h"
#include "view/locale_format.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velkar::ui {

// The bytes of the shown record's beacon frame in hex, 16 a row with
// offsets; the bytes of a hovered channel highlighted with how its value is
// made; "Copy as Hex" copies the frame as a frame line.
class FrameBytesWindow : public QWidget {
    Q_OBJECT
public:
    explicit FrameBytesWindow(const LocaleFormat& locale);

    // The record shown (null: none), with the texts the grid shows for it.
    void ShowRecord(const TlmRecord* record, const std::array<std::string, ChannelCount>& gridTexts = {});
    // A channel's bytes highlighted and explained; -1 for none.
    void ShowChannel(int channel);

    // The hex text as shown, and the explanation line.
    QString HexText() const;
    QString Explanation() const;

private:
    void Highlight(int position, int size);

    LocaleFormat locale_;
    QPlainTextEdit* hex_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* copy_ = nullptr;
    bool shown_ = false;
    TlmRecord record_;
    std::array<std::string, ChannelCount> gridTexts_;
    int channel_ = -1;
};

// Offset, then 16 bytes in upper-case hex: "0000  86 A2 40 ...".
QString HexRows(const std::uint8_t* bytes, std::size_t size);

}  // namespace velkar::ui
