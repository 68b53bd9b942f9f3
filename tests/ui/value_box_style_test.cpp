// The value boxes' style draws what their former style sheet drew: border,
// background and text, in every state a box can be in, at whole and
// fractional scales.
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include "ui/value_box_style.h"

namespace {

// The look the style must reproduce: a 1 px grey border, 1 px padding left and right, and a
// background whose colour name is filled in for %1 from the row's base colour.
const char* const FormerSheet = "QLineEdit { border: 1px solid #8c8c8c; padding: 0px 1px; background-color: %1; }";

// Draws the widget offscreen at the given device pixel ratio, so both boxes are compared at the
// same scale whatever the screen's ratio is.
QImage Rendered(QWidget* widget, qreal scale)
{
    // QSize times qreal rounds each side, so a 49 by 19 box at 1.25 gives a 61 by 24 image.
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Any pixel the widget leaves untouched stays magenta, so a spot that one style paints and the
    // other skips shows up in the comparison.
    image.fill(Qt::magenta);
    widget->render(&image);
    return image;
}

}  // namespace

class ValueBoxStyleTest : public QObject {
    Q_OBJECT
private slots:
    // Seven states at four scales make 28 rows, named like "hovered at 1.25".
    void DrawsAsTheFormerSheet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qreal>("scale");
        const QString number = "-32768.00";
        for (const qreal scale : {1.0, 1.25, 1.5, 2.0}) {
            const QByteArray at = " at " + QByteArray::number(scale);
            QTest::newRow("plain" + at) << number << QColor(Qt::white) << "" << scale;
            // Light yellow is the base of the chosen box, so its background has to come through
            // the palette as well as through the sheet.
            QTest::newRow("chosen" + at) << number << QColor(255, 255, 192) << "" << scale;
            QTest::newRow("empty" + at) << QString() << QColor(Qt::white) << "" << scale;
            // This text is far wider than the 49 px box, so the rows also compare how the text is
            // clipped at the right edge.
            QTest::newRow("longer than the box" + at) << "2026-12-14 04:30:00 and more" << QColor(Qt::white) << ""
                                                      << scale;
            QTest::newRow("selected" + at) << number << QColor(255, 255, 192) << "selected" << scale;
            QTest::newRow("hovered" + at) << number << QColor(Qt::white) << "hovered" << scale;
            QTest::newRow("disabled" + at) << number << QColor(Qt::white) << "disabled" << scale;
        }
    }
    void DrawsAsTheFormerSheet()
    {
        QFETCH(QString, text);
        QFETCH(QColor, base);
        QFETCH(QString, state);
        QFETCH(qreal, scale);
        QWidget window;
        window.resize(200, 60);
        QFont font = window.font();
        // The value boxes' small condensed font, applied to both boxes in the loop below.
        font.setPointSizeF(7.25);
        font.setStretch(QFont::Condensed);
        velkar::ui::ValueBoxStyle style;
        auto* sheeted = new QLineEdit(&window);
        auto* styled = new QLineEdit(&window);
        // The sheet gets the base as a colour name, e.g. "#ffffc0" for 255, 255, 192, while the
        // styled box gets the same colour through its palette's Base role.
        sheeted->setStyleSheet(QString(FormerSheet).arg(base.name()));
        styled->setStyle(&style);
        QPalette palette = styled->palette();
        palette.setColor(QPalette::Base, base);
        styled->setPalette(palette);
        int top = 5;
        for (QLineEdit* box : {sheeted, styled}) {
            // Both boxes get one size, 49 by 19, one above the other at y 5 and 30; read-only,
            // with the cursor at 0, so long text shows its start.
            box->setGeometry(10, top, 49, 19);
            top += 25;
            box->setReadOnly(true);
            box->setFont(font);
            box->setText(text);
            box->setCursorPosition(0);
        }
        window.show();
        // Focus and hover only take effect once the window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each drawn in its state in turn: one box at a time has the focus.
        QList<QImage> drawn;
        // A box's state is set just before it is rendered, so the second box's setFocus takes the
        // focus away from the first box after the first box is already drawn.
        for (QLineEdit* box : {sheeted, styled}) {
            if (state == "selected") {
                box->setFocus();
                box->setSelection(1, 4);
                QTRY_VERIFY(box->hasFocus());
            } else if (state == "hovered") {
                // Sets the hover flag directly, without moving the real mouse over the box.
                box->setAttribute(Qt::WA_UnderMouse);
            } else if (state == "disabled") {
                box->setEnabled(false);
            }
            drawn.append(Rendered(box, scale));
        }
        // QImage comparison also checks size and format, so the two boxes must match at every
        // pixel.
        QCOMPARE(drawn[1], drawn[0]);
    }
};

QTEST_MAIN(ValueBoxStyleTest)
#include "value_box_style_test.moc"
