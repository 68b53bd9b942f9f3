#include "ui/status_row.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "ui/geometry.h"

namespace velkar::ui {

namespace {

constexpr int RowTop = 9840;

QRect InRow(int left, int top, int width, int height)
{
    return Twips(left, top - RowTop, width, height);
}

QLineEdit* PlainBox(QWidget* parent, const char* name, const QColor& text)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setFrame(false);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    p.setColor(QPalette::Text, text);
    box->setPalette(p);
    return box;
}

}  // namespace

StatusRow::StatusRow(QWidget* parent) : QWidget(parent)
{
    setObjectName("StatusRow");
    setGeometry(0, RowTop / 15, InnerWidth, InnerHeight - RowTop / 15);

    Command1 = new QPushButton("S", this);
    Command1->setObjectName("Command1");
    Command1->setGeometry(InRow(120, 9840, 495, 315));

    Text4 = PlainBox(this, "Text4", Bgr(0x808080));
    Text4->setGeometry(InRow(720, 9840, 6735, 285));

    Text2 = PlainBox(this, "Text2", palette().color(QPalette::WindowText));
    Text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Text2->setGeometry(InRow(7680, 9840, 975, 285));

    HScroll1 = new QScrollBar(Qt::Horizontal, this);
    HScroll1->setObjectName("HScroll1");
    HScroll1->setGeometry(InRow(8880, 9840, 1335, 375));
    HScroll1->setRange(1, 1);
    HScroll1->setValue(1);
    HScroll1->setSingleStep(1);
    HScroll1->setPageStep(1);
    HScroll1->setTracking(false);  // a dragged thumb counts when it is let go
}

}  // namespace velkar::ui
