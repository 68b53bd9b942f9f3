/*
 * Builds a fixed-size window of labels, a framed version line and a picture, with each position
 * given in twips. The texts are set first; then FitTogether shrinks the labels' fonts, group by
 * group, until every text fits its label, so that labels in a group keep one size. The window
 * deletes itself when closed.
 */
#include "ui/info_window.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QSvgRenderer>

#include "ui/geometry.h"

namespace velkar::ui {

// Shown centred inside Frame1 through Label2.
const char* const VersionLine = "Version 0.1    (12 May 2018)";

// Shown in Label11, the only word-wrapped label, so it is the one label fitted by its wrapped
// height.
const char* const Disclaimer =
    "THIS PROGRAM IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT "
    "NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE. THE WHOLE RISK "
    "AS TO THE QUALITY OF THE PROGRAM AND OF THE DATA IT SHOWS IS WITH YOU. IN NO EVENT SHALL THE VELKAR "
    "TELEMETRY DECODER CONTRIBUTORS BE LIABLE FOR ANY DAMAGES, GENERAL, SPECIAL, INCIDENTAL OR "
    "CONSEQUENTIAL, ARISING OUT OF THE USE OR INABILITY TO USE THE PROGRAM.";

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& where, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(where);
    return label;
}

QFont Sized(QFont font, double points, bool bold = false, bool underline = false)
{
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// A wrapping label fits if its wrapped text is no taller than the label; any other label fits if
// one line of text is no wider than the label.
bool Fits(const QLabel* label, const QFont& font)
{
    const QFontMetrics metrics(font);
    if (label->wordWrap()) {
        return metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text()).height() <= label->height();
    }
    return metrics.horizontalAdvance(label->text()) <= label->width();
}

// The desktop's font may be wider than the one the window was laid out
// for: shrink the labels of one kind together until each text fits its
// label, so that labels of a kind keep one size.
void FitTogether(std::initializer_list<QLabel*> labels)
{
    // The list must not be empty, since the first label supplies the starting size.
    QFont font = (*labels.begin())->font();
    const auto allFit = [&] {
        for (QLabel* label : labels) {
            QFont own = label->font();
            own.setPointSizeF(font.pointSizeF());
            if (!Fits(label, own)) {
                return false;
            }
        }
        return true;
    };
    // Steps down by 0.25 point, for example 8.25, 8.0, 7.75, and stops at 6 points even if some
    // text still does not fit.
    while (font.pointSizeF() > 6.0 && !allFit()) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    for (QLabel* label : labels) {
        // Each label keeps its own family, weight and underline and takes only the shared size.
        QFont own = label->font();
        own.setPointSizeF(font.pointSizeF());
        label->setFont(own);
    }
}

void Colour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    // A QLabel draws its text in the WindowText colour.
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

}  // namespace

InfoWindow::InfoWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("Info");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Info");
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));
    // 9105 and 4455 twips give 607 by 297 pixels.
    setFixedSize(9105 / 15, 4455 / 15);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    const QFont base = Sized(font(), 8.25);
    setFont(base);

    Label1 = MakeLabel(this, "Label1", Twips(120, 120, 3855, 375), "Velkar Telemetry Decoder");
    Label1->setFont(Sized(base, 13.5));
    Label3 = MakeLabel(this, "Label3", Twips(120, 600, 3615, 255),
                       QString::fromUtf8("\u00A9 2018\u20132026 the Velkar Telemetry Decoder contributors"));
    Label10 = MakeLabel(this, "Label10", Twips(120, 840, 3255, 255), "Free software: GNU GPL v3 or later");
    Label8 = MakeLabel(this, "Label8", Twips(120, 1080, 735, 255), "QX0ZZ");
    Label8->setFont(Sized(base, 8.25, true));
    Colour(Label8, Qt::black);

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName("Frame1");
    Frame1->setGeometry(Twips(120, 1440, 3375, 615));
    Frame1->setStyleSheet("QGroupBox#Frame1 { border: 1px solid #a0a0a0; background-color: white; }");
    Label2 = MakeLabel(Frame1, "Label2", Twips(120, 240, 3135, 255));
    Label2->setAlignment(Qt::AlignCenter);

    Label6 = MakeLabel(this, "Label6", Twips(120, 2280, 855, 255), "Homepage:");
    Label4 = MakeLabel(this, "Label4", Twips(1080, 2280, 1815, 255), "velkar.invalid");
    Label7 = MakeLabel(this, "Label7", Twips(120, 2520, 615, 255), "e-mail:");
    Label5 = MakeLabel(this, "Label5", Twips(1080, 2520, 1815, 255), "decoder@velkar.invalid");
    for (QLabel* link : {Label4, Label5}) {
        link->setFont(Sized(base, 8.25, false, true));
        // Bgr takes the low byte as red, so 0xFF0000 gives pure blue, and 0x808080 below gives
        // grey.
        Colour(link, Bgr(0xFF0000));
    }

    Label11 = MakeLabel(this, "Label11", Twips(120, 3240, 8895, 1095));
    QFont arial = base;
    // The first of these families found on the system is used.
    arial.setFamilies({"Arial", "Liberation Sans", "DejaVu Sans"});
    arial.setPointSizeF(8.25);
    Label11->setFont(arial);
    Label11->setWordWrap(true);
    Label11->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Colour(Label11, Bgr(0x808080));

    Image1 = MakeLabel(this, "Image1", Twips(4320, 120, 4665, 3000));
    // 311 by 200 pixels is the size of Image1, since 4665 and 3000 twips divided by 15 give those
    // numbers; the picture is drawn onto white.
    QPixmap picture(311, 200);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QSvgRenderer(QString(":/velkar/info-picture.svg")).render(&painter);
    painter.end();
    Image1->setPixmap(picture);

    // Set at load.
    Label2->setText(VersionLine);
    Label11->setText(Disclaimer);
    // Each call is one group that ends up sharing a font size; the two link labels and the five
    // plain text labels each form one group.
    FitTogether({Label1});
    FitTogether({Label2, Label3, Label6, Label7, Label10});
    FitTogether({Label8});
    FitTogether({Label4, Label5});
    FitTogether({Label11});
}

}  // namespace velkar::ui
