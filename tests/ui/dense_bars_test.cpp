// Dense bars draw the very pixels of QCustomPlot's own bars, whatever the
// rows, their signs, gaps in the data and the outline.
#include <QTest>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

#include "ui/dense_bars.h"

namespace {

// Renders one chart off screen and returns its pixels, so two calls that differ only in the dense
// flag can be compared pixel for pixel; antialiasing is off so that edges depend only on which
// pixels the bars cover.
QImage Drawn(bool dense, int rows, bool outlined, bool withGap, double scale = 1.0)
{
    QCustomPlot plot;
    plot.resize(640, 300);
    // Both kinds are used through the same QCPBars pointer, so every setting below reaches
    // DenseBars and QCPBars alike; the plot owns the bars once they are created on its axes.
    QCPBars* bars = dense ? new velkar::ui::DenseBars(plot.xAxis, plot.yAxis) : new QCPBars(plot.xAxis, plot.yAxis);
    bars->setAntialiased(false);
    bars->setPen(outlined ? QPen(QColor(0, 0, 160)) : QPen(Qt::NoPen));
    bars->setBrush(QColor(60, 90, 200));
    // Keys step by 1, so a width of 1.0 makes neighbouring bars touch, while 0.8 leaves gaps in
    // which the outline of each bar stays visible.
    bars->setWidth(outlined ? 0.8 : 1.0);
    QVector<double> keys(rows);
    QVector<double> values(rows);
    for (int i = 0; i < rows; ++i) {
        keys[i] = i + 1;
        // Gives both signs: the sine term spans ±1000 and the added 17 * (i % 7) is at most 102,
        // so the values stay within ±1102, inside the ±1200 value range set below.
        values[i] = 1000.0 * std::sin(i * 0.37) + 17.0 * (i % 7);
    }
    // With 5000 rows the NaN lands on index 2500 and the infinity on index 1666; below 11 rows no
    // gap is made, so the empty and single-row cases stay plain.
    if (withGap && rows > 10) {
        values[rows / 2] = std::numeric_limits<double>::quiet_NaN();
        values[rows / 3] = std::numeric_limits<double>::infinity();
    }
    // The third argument tells QCPBars the keys are already sorted, which holds because they
    // ascend from 1.
    bars->setData(keys, values, true);
    // Each bar sits half a unit from the edge, so 5000 bars share 640 pixels and many of them fall
    // into each pixel column.
    plot.xAxis->setRange(0.5, rows + 0.5);
    plot.yAxis->setRange(-1200, 1200);
    return plot.toPixmap(640, 300, scale).toImage();
}

}  // namespace

class DenseBarsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row renders both ways at the given device scale; the fractional scales make bar edges
    // fall between whole pixels.
    void SamePixelsAsOneBarAtATime_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("outlined");
        QTest::addColumn<bool>("withGap");
        QTest::addColumn<double>("scale");
        QTest::newRow("5000 touching") << 5000 << false << false << 1.0;
        QTest::newRow("5000 touching, scale 1.5") << 5000 << false << false << 1.5;
        QTest::newRow("5000 touching, scale 2") << 5000 << false << false << 2.0;
        QTest::newRow("3001 touching, scale 1.25") << 3001 << false << false << 1.25;
        QTest::newRow("5000 with a gap and an infinity") << 5000 << false << true << 1.0;
        QTest::newRow("700 touching") << 700 << false << false << 1.0;
        QTest::newRow("40 outlined") << 40 << true << false << 1.0;
        QTest::newRow("one") << 1 << false << false << 1.0;
    }
    void SamePixelsAsOneBarAtATime()
    {
        QFETCH(int, rows);
        QFETCH(bool, outlined);
        QFETCH(bool, withGap);
        QFETCH(double, scale);
        const QImage dense = Drawn(true, rows, outlined, withGap, scale);
        QCOMPARE(dense, Drawn(false, rows, outlined, withGap, scale));
        // A dense plot with zero rows draws only axes, so a difference from it shows the bars left
        // pixels of their own.
        QVERIFY(dense != Drawn(true, 0, outlined, withGap, scale));  // bars were drawn at all
    }
};

QTEST_MAIN(DenseBarsTest)
#include "dense_bars_test.moc"
