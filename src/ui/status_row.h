#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QScrollBar;

namespace velkar::ui {

// The bottom row: screenshot button Command1, status line Text4, record
// counter Text2 and the record scrollbar HScroll1.
class StatusRow : public QWidget {
    Q_OBJECT
public:
    explicit StatusRow(QWidget* parent);

    // The status line: a path and what became of it. The path is shortened
    // in its middle so that the outcome stays in view; the tooltip holds
    // the whole text.
    void ShowStatus(const QString& path, const QString& outcome);
    // The counter; note, where there is one, is its tooltip.
    void SetCounter(const QString& text, const QString& note);
    // The scrollbar's range 1..maximum (at least 1) and its value, quietly.
    void SetRecordRange(int maximum, int position);
    void SetScreenshotButtonShown(bool shown);

signals:
    // The scrollbar's value changed: a click, a key, a released thumb.
    void recordChosen(int position);
    void screenshotClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* command1_ = nullptr;
    QLineEdit* text4_ = nullptr;
    QLineEdit* text2_ = nullptr;
    QScrollBar* hScroll1_ = nullptr;
};

}  // namespace velkar::ui
