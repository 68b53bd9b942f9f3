#pragma once

#include <QDateTime>
#include <QDialog>

#include "live/server_download.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace velkar::ui {

// File / Open from Server: the server's address, the range of earliest
// receptions and an optional token or token file. OK is taken only when
// all of it can be used; the reason shows in the dialog otherwise. The
// token box shows no characters and nothing of it is kept.
class ServerOpenDialog : public QDialog {
    Q_OBJECT
public:
    ServerOpenDialog(const QString& url, const QDateTime& now, QWidget* parent = nullptr);

    // After OK: what to ask the server.
    const live::ServerQuery& Query() const { return query_; }

    void accept() override;

private:
    QString Check();

    QDateTime now_;
    live::ServerQuery query_;
    QLineEdit* url_;
    QRadioButton* day_;
    QRadioButton* week_;
    QRadioButton* between_;
    QDateTimeEdit* from_;
    QDateTimeEdit* to_;
    QLineEdit* token_;
    QLineEdit* tokenFile_;
    QLabel* error_;
};

}  // namespace velkar::ui
