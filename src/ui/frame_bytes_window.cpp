/*
 * Shows a telemetry record's frame as hex rows in a read-only text box, highlights a chosen
 * channel's bytes, and explains how that channel's value is made from its raw number. ShowRecord
 * stores a copy of the record with the grid's texts and redraws, then calls ShowChannel with the
 * last chosen channel so the highlight follows a new record. ShowChannel reads the channel's
 * position, size and scale steps from BeaconLayout and its caption and unit from ChannelTable. The
 * copy button turns the stored record into a frame line.
 */
#include "ui/frame_bytes_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include "decode/beacon_layout.h"
#include "output/record_lines.h"
#include "view/record_view.h"

#include <algorithm>

namespace velkar::ui {

namespace {

constexpr int BytesARow = 16;
// "0000  " before the bytes of a row, then "XX " a byte.
constexpr int OffsetWidth = 6;

}  // namespace

// Each row holds an offset of four upper-case hex digits and a space, then a space and two digits
// for each byte: 20 bytes give rows "0000" with 16 bytes and "0010" with 4.
QString HexRows(const std::uint8_t* bytes, std::size_t size)
{
    QString text;
    for (std::size_t row = 0; row < size; row += BytesARow) {
        text += QString("%1 ").arg(row, 4, 16, QChar('0')).toUpper();
        for (std::size_t i = row; i < size && i < row + BytesARow; ++i) {
            text += QString(" %1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
        }
        text += '\n';
    }
    return text;
}

FrameBytesWindow::FrameBytesWindow(const LocaleFormat& locale) : QWidget(nullptr, Qt::Window), locale_(locale)
{
    setObjectName("FrameBytes");
    setWindowTitle("Frame Bytes");
    // The window has no parent, so Escape closing it is the keyboard way out.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    hex_ = new QPlainTextEdit(this);
    hex_->setObjectName("FrameHex");
    hex_->setReadOnly(true);
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    hex_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(hex_->font());
    // Every row whole, with room for the frame, margins and a scrollbar.
    const int chrome = 2 * hex_->frameWidth() + 2 * int(hex_->document()->documentMargin()) +
                       hex_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    // A row takes 53 characters, and the width is measured as 54 zeros in the fixed font plus the
    // frame, margins and scrollbar, so rows never need a horizontal scroll.
    hex_->setMinimumSize(metrics.horizontalAdvance(QString(OffsetWidth + 3 * BytesARow, '0')) + chrome,
                         metrics.lineSpacing() * 10 + chrome);
    layout->addWidget(hex_);
    explanation_ = new QLabel(this);
    explanation_->setObjectName("FrameExplanation");
    explanation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The explanation wraps in room of its own: the window keeps its size.
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored width keeps a long explanation from widening the window, and the fixed height holds
    // three lines.
    explanation_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    explanation_->setFixedHeight(explanation_->fontMetrics().lineSpacing() * 3 + 4);
    layout->addWidget(explanation_);
    copy_ = new QPushButton("Copy as Hex", this);
    copy_->setObjectName("CopyAsHex");
    layout->addWidget(copy_, 0, Qt::AlignRight);
    connect(copy_, &QPushButton::clicked, this, [this] {
        std::string line;
        // The button is enabled only while a record is shown, so record_ holds that record here.
        AppendFrameLine(line, record_);
        line.pop_back();  // the line's end
        QApplication::clipboard()->setText(QString::fromStdString(line));
    });
    // Starts in the "no record" state, with the copy button disabled.
    ShowRecord(nullptr);
}

void FrameBytesWindow::ShowRecord(const TlmRecord* record,
                                  const std::array<std::string, ChannelCount>& gridTexts)
{
    gridTexts_ = gridTexts;
    shown_ = record != nullptr;
    copy_->setEnabled(shown_);
    if (!shown_) {
        hex_->setPlainText("no record");
        explanation_->clear();
        return;
    }
    // The record is copied, so the caller's pointer need not outlive this call.
    record_ = *record;
    hex_->setPlainText(HexRows(record_.Frame.data(), record_.Frame.size()));
    // Reapplies the channel that was last chosen to the new record.
    ShowChannel(channel_);
}

void FrameBytesWindow::ShowChannel(int channel)
{
    channel_ = channel;
    // With no record or an out-of-range channel the highlight is cleared, and the prompt appears
    // only when a record is shown.
    if (!shown_ || channel < 0 || channel >= ChannelCount) {
        hex_->setExtraSelections({});
        explanation_->setText(shown_ ? "Hover over a value box to see its bytes." : QString());
        return;
    }
    const FieldLayout& field = BeaconLayout[static_cast<std::size_t>(channel)];
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    // Positions in the layout count from 1; Highlight turns them into frame offsets.
    Highlight(field.Position, field.Size);
    // The grid's own text is the last step; without one, what it would show.
    std::string shown = gridTexts_[static_cast<std::size_t>(channel)];
    if (shown.empty()) {
        shown = ChannelText(record_, channel, std::string(), locale_);
    }
    if (shown.empty()) {
        // As a last resort the decoded number is formatted plainly.
        shown = NumberText(record_.Values[static_cast<std::size_t>(channel)], locale_);
    }
    const std::string formula = FormulaText(field);
    // The text reads caption, raw value, formula or counted quantity, shown value, then the unit
    // if there is one.
    QString text = QString("%1: raw %2").arg(QString::fromUtf8(info.Caption.data(), int(info.Caption.size())))
                       .arg(RawValue(field, record_.Frame.data()));
    const bool scaled = std::any_of(field.Steps.begin(), field.Steps.end(),
                                    [](const ScaleStep& step) { return step.Kind != ScaleStep::None; });
    // An unscaled field names only what its raw number counts.
    text += scaled ? " \u2192 " + QString::fromStdString(formula) : QString::fromStdString(formula.substr(3));
    text += " \u2192 " + QString::fromStdString(shown);
    if (!info.Unit.empty()) {
        text += " " + QString::fromUtf8(info.Unit.data(), int(info.Unit.size()));
    }
    explanation_->setText(text);
}

void FrameBytesWindow::Highlight(int position, int size)
{
    QList<QTextEdit::ExtraSelection> selections;
    for (int k = 0; k < size; ++k) {
        const int index = position - 1 + k;  // offset in the frame
        const QTextBlock block = hex_->document()->findBlockByNumber(index / BytesARow);
        QTextCursor cursor(block);
        // Each row's text starts with 6 characters before the first byte's digits, and each byte
        // takes 3 characters; field position 1 with size 2 marks characters 6 to 7 and 9 to 10 of
        // the first row.
        cursor.setPosition(block.position() + OffsetWidth - 1 + 3 * (index % BytesARow) + 1);
        cursor.setPosition(cursor.position() + 2, QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        selection.format.setBackground(QColor(255, 255, 192));
        selection.format.setFontWeight(QFont::Bold);
        selections.append(selection);
    }
    hex_->setExtraSelections(selections);
}

QString FrameBytesWindow::HexText() const { return hex_->toPlainText(); }

QString FrameBytesWindow::Explanation() const { return explanation_->text(); }

}  // namespace velkar::ui
