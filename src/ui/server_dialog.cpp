/*
 * Builds a dialog that gathers a server address, a time range and an optional token, and turns
 * them into a live::ServerQuery. The constructor lays out the widgets and ties the time boxes to
 * the "From" button. accept runs Check, which rebuilds query_ from nothing on each try. When Check
 * gives a reason, the reason shows in the red label, the token bytes are dropped from the query
 * and the dialog stays open. On success the token box is emptied before the dialog closes, so
 * Query() then holds the only copy of the token.
 */
#include "ui/server_dialog.h"
#include "ui/window_fit.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velkar::ui {

namespace {

// The boxes are set to UTC, so what is typed reads back as UTC, like now_, and the range Check
// builds is compared in one zone.
QDateTimeEdit* TimeBox(const QDateTime& time, const QString& name, QWidget* parent)
{
    auto* box = new QDateTimeEdit(parent);
    box->setObjectName(name);
    box->setTimeSpec(Qt::UTC);
    box->setDisplayFormat("yyyy-MM-dd HH:mm");
    box->setCalendarPopup(true);
    box->setDateTime(time);
    return box;
}

}  // namespace

ServerOpenDialog::ServerOpenDialog(const QString& url, const QDateTime& now, QWidget* parent)
    : QDialog(parent), now_(now.toUTC())
{
    setObjectName("ServerDialog");
    setWindowTitle("Open from Server");
    auto* form = new QFormLayout(this);

    url_ = new QLineEdit(url, this);
    url_->setObjectName("ServerUrl");
    url_->setPlaceholderText("https://telemetry.example.org");
    url_->setMinimumWidth(320);
    form->addRow("Server &URL:", url_);

    auto* range = new QVBoxLayout;
    day_ = new QRadioButton("Last &24 hours", this);
    day_->setObjectName("LastDay");
    day_->setChecked(true);
    week_ = new QRadioButton("Last &7 days", this);
    week_->setObjectName("LastWeek");
    between_ = new QRadioButton("&From", this);
    between_->setObjectName("Between");
    // The whole hours around the last day.
    const QDateTime hour(now_.date(), QTime(now_.time().hour(), 0), Qt::UTC);
    // For example, at 14:37 UTC the hour is 14:00, so the boxes start at yesterday 14:00 and today
    // 15:00, which takes in the current partial hour.
    from_ = TimeBox(hour.addDays(-1), "FromTime", this);
    to_ = TimeBox(hour.addSecs(3600), "ToTime", this);
    auto* between = new QHBoxLayout;
    between->addWidget(between_);
    between->addWidget(from_);
    between->addWidget(new QLabel("to", this));
    between->addWidget(to_);
    between->addWidget(new QLabel("UTC", this));
    between->addStretch();
    range->addWidget(day_);
    range->addWidget(week_);
    range->addLayout(between);
    form->addRow("Range:", range);
    const auto enableTimes = [this] {
        from_->setEnabled(between_->isChecked());
        to_->setEnabled(between_->isChecked());
    };
    connect(between_, &QRadioButton::toggled, this, enableTimes);
    // toggled fires only on a change, so this first call is what disables both boxes while "Last
    // 24 hours" starts checked.
    enableTimes();

    token_ = new QLineEdit(this);
    token_->setObjectName("Token");
    token_->setEchoMode(QLineEdit::Password);
    token_->setPlaceholderText("optional; never saved");
    form->addRow("&Token:", token_);
    tokenFile_ = new QLineEdit(this);
    tokenFile_->setObjectName("TokenFile");
    tokenFile_->setPlaceholderText("optional; its first line is the token");
    auto* browse = new QPushButton("&Browse\u2026", this);
    browse->setObjectName("BrowseTokenFile");
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(this, "Token File");
        if (!chosen.isEmpty()) {
            tokenFile_->setText(chosen);
        }
    });
    auto* file = new QHBoxLayout;
    file->addWidget(tokenFile_);
    file->addWidget(browse);
    // The label's access key goes to the file box (a row of a layout has no buddy of its own).
    auto* fileLabel = new QLabel("Token fi&le:", this);
    fileLabel->setBuddy(tokenFile_);
    form->addRow(fileLabel, file);

    error_ = new QLabel(this);
    error_->setObjectName("ServerError");
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    // Only the text colour changes to dark red; the label's background stays as it was.
    red.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    error_->setPalette(red);
    error_->hide();
    form->addRow(error_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&Open");
    connect(buttons, &QDialogButtonBox::accepted, this, &ServerOpenDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ServerOpenDialog::reject);
    KeepTitleInView(*this);
    form->addRow(buttons);
}

// The query, or why it cannot be asked.
QString ServerOpenDialog::Check()
{
    // Reset first so that no field from an earlier failed try, such as a custom To, carries into
    // this one.
    query_ = {};
    if (const QString why = live::ParseServerUrl(url_->text(), query_.Base); !why.isEmpty()) {
        return why;
    }
    if (between_->isChecked()) {
        query_.From = from_->dateTime();
        query_.To = to_->dateTime();
        // Equal times are refused as well: a range needs From strictly before To.
        if (query_.From >= query_.To) {
            return "the range must start before it ends";
        }
    } else {
        // The preset ranges set only From, counted back from the time the dialog was opened; To
        // keeps the reset default.
        query_.From = now_.addDays(week_->isChecked() ? -7 : -1);
    }
    // The typed token is not trimmed, but the file path is, so a path of spaces counts as no file.
    const bool typed = !token_->text().isEmpty();
    const QString file = tokenFile_->text().trimmed();
    if (typed && !file.isEmpty()) {
        return "give a token or a token file, not both";
    }
    if (typed) {
        query_.Token = token_->text().toUtf8();
        // CheckToken's reason is returned as it is; an empty reason means the bytes can be used.
        return live::CheckToken(query_.Token);
    }
    // With neither a token nor a file, success comes with an empty Token.
    return file.isEmpty() ? QString() : live::ReadTokenFile(file, query_.Token);
}

void ServerOpenDialog::accept()
{
    const QString why = Check();
    if (!why.isEmpty()) {
        // A refused try keeps no token bytes in query_.
        query_.Token.clear();
        error_->setText(why);
        error_->show();
        return;
    }
    // The box is cleared before closing, so the dialog's widgets keep no copy of the token.
    token_->clear();
    QDialog::accept();
}

}  // namespace velkar::ui
