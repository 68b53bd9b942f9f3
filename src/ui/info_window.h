#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;

namespace velkar::ui {

extern const char* const VersionLine;   // "Version 0.1    (12 May 2018)"
extern const char* const Disclaimer;

// Who made the program, its version and its warranty terms.
class InfoWindow : public QWidget {
    Q_OBJECT
public:
    InfoWindow();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Image1 = nullptr;
    QGroupBox* Frame1 = nullptr;
};

}  // namespace velkar::ui
