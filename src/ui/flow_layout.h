/*
 * Lays out child items in rows from left to right, starting a new row when the next item would
 * pass the right edge. One routine, Arrange, both measures and places: heightForWidth calls it
 * without placing to get the height for a width, and setGeometry calls it to position the items.
 * The layout owns the items it holds and deletes them when it is destroyed.
 */
#pragma once

#include <QLayout>
#include <QStyle>
#include <QWidget>

namespace velkar::ui {

// Items left to right, wrapping onto another row where the width runs out.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr) : QLayout(parent) {}
    ~FlowLayout() override
    {
        // takeAt returns null once the list is empty, which ends the loop.
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // QList::value yields null for an index out of range, as the QLayout contract needs.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    // Tells the parent layout that the height depends on the width, so it calls heightForWidth.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        Arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // As narrow as the widest item: the rest wraps.
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : items_) {
            size = size.expandedTo(item->minimumSize());
        }
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // A negative spacing means none was set, and 6 pixels is used instead.
    int Gap() const { return spacing() >= 0 ? spacing() : 6; }
    // Lays the items out in rect (or only measures); the height they take.
    int Arrange(const QRect& rect, bool place) const
    {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem* item : items_) {
            const QSize hint = item->sizeHint();
            // Wraps only when the row already holds an item, so an item wider than the area still
            // gets a row of its own; with a 100-pixel area, 40-pixel items and a 6-pixel gap, the
            // third item at x 92 would end past 100 and wraps.
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += rowHeight + Gap();
                rowHeight = 0;
            }
            if (place) {
                // An item is never placed wider than the area.
                item->setGeometry(QRect(QPoint(x, y), hint.boundedTo(QSize(area.width(), hint.height()))));
            }
            x += hint.width() + Gap();
            rowHeight = std::max(rowHeight, hint.height());
        }
        // y began below the top margin, so the height covers both margins; with no items it is the
        // margins alone.
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> items_;
};

}  // namespace velkar::ui
