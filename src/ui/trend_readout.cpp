/*
 * Lays out the Trends cursor readout in a QLabel. Measure takes the pixel width of the title and
 * of each entry. Flow uses FitReadout to put the entries on lines and to give a cap on an entry's
 * width. Render writes rich text that breaks where an entry's line changes and shortens any entry
 * over the cap. The height comes from FitHeight, which uses the widest title and entries given to
 * SetWidest and runs again whenever the width changes, so the values from ShowValues fill a fixed
 * count of lines_. The hint stands in for the values until ShowValues is called.
 */
#include "ui/trend_readout.h"

#include <QResizeEvent>

#include "view/readout_flow.h"

namespace velkar::ui {

namespace {

const QString Square = QStringLiteral("\u25A0 ");
const QString Apart = QStringLiteral("   ");  // between entries on a line
const QString Between = QStringLiteral("  ");  // between caption and value

QString Html(const QString& text)
{
    // Spaces become non-breaking, so the label never wraps inside an entry.
    return text.toHtmlEscaped().replace(" ", "&nbsp;");
}

struct Measured {
    // Widths[0] is the title's width, and Widths[i + 1] is entry i's.
    std::vector<double> Widths;  // the title's, then each entry's
    double Least = 0;            // an entry cut no narrower keeps its value whole
    double Cut = 0;              // the narrowest entry: its square and "…"
};

Measured Measure(const QFont& font, const QString& title, const std::vector<TrendReadout::Entry>& entries)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font);
    Measured m;
    m.Widths.push_back(QFontMetricsF(bold).horizontalAdvance(title));
    m.Cut = metrics.horizontalAdvance(Square + QChar(0x2026));
    for (const TrendReadout::Entry& e : entries) {
        m.Widths.push_back(metrics.horizontalAdvance(Square + e.Caption + Between + e.Value));
        // Least is the widest "■ …  value" over all entries: an entry with only its caption
        // shortened can be cut this far on every entry.
        m.Least = std::max(m.Least, metrics.horizontalAdvance(Square + QChar(0x2026) + Between + e.Value));
    }
    return m;
}

// Values whole where that keeps to the lines; else the values cut too.
ReadoutFlow Flow(const Measured& m, double room, double gap, int lines)
{
    const ReadoutFlow whole = FitReadout(m.Widths, room, gap, lines, m.Least);
    // If keeping every value whole would need more lines than allowed, the flow is redone with
    // Cut, so values may be shortened too.
    return whole.Lines <= lines ? whole : FitReadout(m.Widths, room, gap, lines, m.Cut);
}

}  // namespace

TrendReadout::TrendReadout(QWidget* parent) : QLabel(parent)
{
    setObjectName("TrendReadout");
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Two lines plus 4 px until FitHeight measures the real widest values.
    setFixedHeight(fontMetrics().lineSpacing() * lines_ + 4);
    ShowHint();
}

int TrendReadout::Room() const
{
    // 2 px are kept spare, and the room is at least 1.
    return std::max(1, contentsRect().width() - 2);
}

void TrendReadout::SetWidest(const QString& title, const std::vector<Entry>& entries)
{
    widestTitle_ = title;
    widest_ = entries;
    FitHeight();
}

void TrendReadout::ShowValues(const QString& title, const std::vector<Entry>& entries)
{
    hint_ = false;
    title_ = title;
    entries_ = entries;
    Render();
}

void TrendReadout::ShowHint()
{
    hint_ = true;
    Render();
}

void TrendReadout::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Only a width change can alter how many lines the entries take.
    if (event->size().width() != event->oldSize().width()) {
        FitHeight();
    }
}

// As many lines as the widest values take, two at least, four at most
// while shortened captions can keep to four.
void TrendReadout::FitHeight()
{
    const QFontMetricsF metrics(font());
    const Measured m = Measure(font(), widestTitle_, widest_);
    // The line count is worked out for at most MostLines and is never below 2.
    const int lines = std::max(2, Flow(m, Room(), metrics.horizontalAdvance(Apart), MostLines).Lines);
    // heightChanged is emitted only when the line count actually changes.
    if (lines != lines_) {
        lines_ = lines;
        setFixedHeight(fontMetrics().lineSpacing() * lines_ + 4);
        emit heightChanged();
    }
    Render();
}

void TrendReadout::Render()
{
    const QFontMetricsF metrics(font());
    if (hint_) {
        // Wrapped by the label; on one shortened line where its lines do not hold it.
        const QString hint = "Hover over the plot to read the values; a click shows that record in the main window.";
        setWordWrap(true);
        setText("<span style='color:#606060'>" + hint.toHtmlEscaped() + "</span>");
        // If the wrapped hint is taller than the fixed height, it is shown instead on one line,
        // elided at the right.
        if (heightForWidth(width()) > height()) {
            setWordWrap(false);
            setText("<span style='color:#606060'>" +
                    metrics.elidedText(hint, Qt::ElideRight, Room()).toHtmlEscaped() + "</span>");
        }
        return;
    }
    setWordWrap(false);
    const Measured m = Measure(font(), title_, entries_);
    const double room = Room();
    const ReadoutFlow flow = Flow(m, room, metrics.horizontalAdvance(Apart), lines_);
    // The cap never exceeds the room, so no entry runs past the right edge.
    const double cap = std::min(flow.Cap, room);
    QFont bold = font();
    bold.setBold(true);
    QString html = "<b>" + Html(QFontMetricsF(bold).elidedText(title_, Qt::ElideRight, room)) + "</b>";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // The caption shortened first, then the value.
        QString shown = e.Caption + Between + e.Value;
        if (m.Widths[i + 1] > cap) {
            // left is the width still open to the caption after the square, the gap and the whole
            // value.
            const double left = cap - metrics.horizontalAdvance(Square + Between + e.Value);
            // If at least an ellipsis fits, only the caption is shortened. Otherwise the whole
            // entry, value included, is elided after the square.
            shown = left >= metrics.horizontalAdvance(QChar(0x2026))
                        ? metrics.elidedText(e.Caption, Qt::ElideRight, left) + Between + e.Value
                        : metrics.elidedText(shown, Qt::ElideRight, std::max(0.0, cap - metrics.horizontalAdvance(Square)));
        }
        // flow.Line is indexed like Widths, so entry i starts a new line when its line differs
        // from the one before it.
        const bool newLine = flow.Line[i + 1] != flow.Line[i];
        // Three non-breaking spaces match Apart, the gap used when measuring.
        html += newLine ? "<br>" : "&nbsp;&nbsp;&nbsp;";
        html += "<span style='color:" + e.Colour.name() + "'>&#9632;</span>&nbsp;" + Html(shown);
    }
    setText(html);
}

}  // namespace velkar::ui
