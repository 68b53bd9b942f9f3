#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QScrollBar;

namespace velkar::ui {

// The bottom row: screenshot button, status line, record counter, scrollbar.
class StatusRow : public QWidget {
    Q_OBJECT
public:
    explicit StatusRow(QWidget* parent);

    QPushButton* Command1 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text2 = nullptr;
    QScrollBar* HScroll1 = nullptr;
};

}  // namespace velkar::ui
