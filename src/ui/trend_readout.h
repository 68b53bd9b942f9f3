#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <vector>

namespace velkar::ui {

// The Trends cursor readout: a title ("#57  <time>") and an entry a
// channel ("■ <caption>  <value> <unit>"), laid out in lines by their
// measured widths. Its height holds the lines that the widest values take at
// its width (two at least), so hovering never moves the tables below;
// where that would take more than four lines, the captions are shortened
// instead. Nothing is cut at its right edge.
class TrendReadout : public QLabel {
    Q_OBJECT
public:
    struct Entry {
        QString Caption;
        QString Value;  // with its unit
        QColor Colour;
    };

    explicit TrendReadout(QWidget* parent);

    // The widest title and values the entries may show: they set the height.
    void SetWidest(const QString& title, const std::vector<Entry>& entries);
    // The values at the cursor.
    void ShowValues(const QString& title, const std::vector<Entry>& entries);
    // The hint shown while the cursor is off the plot.
    void ShowHint();

    static constexpr int MostLines = 4;

signals:
    // It takes another number of lines.
    void heightChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitHeight();
    void Render();
    int Room() const;

    QString widestTitle_;
    std::vector<Entry> widest_;
    QString title_;
    std::vector<Entry> entries_;
    bool hint_ = true;
    int lines_ = 2;
};

}  // namespace velkar::ui
