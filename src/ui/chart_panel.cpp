/*
 * Shows one channel's values, one per row, as bars or as a line in a QCustomPlot inside a
 * captioned frame, with a text axis of row labels, a vertical marker at the chosen record's row
 * and a "B" check box that switches between bars and line. ShowData or ShowEmpty replaces chart_,
 * re-places the marker through MarkRow and resets the view through ShowAllRows, which fits the
 * value axis and replots. Mouse handlers turn a short left click into rowClicked, a double click
 * into the full view, and keep panning and zooming within the rows. Each replot records the drawn
 * marker row in drawnMark_, so the replot that MarkRow queues is skipped when a replot has already
 * drawn the mark.
 */
#include "ui/chart_panel.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <cmath>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <qcustomplot.h>

#include "ui/dense_bars.h"
#include "ui/geometry.h"

namespace velkar::ui {

namespace {

// Converts a std::string to a QString through QString::fromStdString.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Value axis numbers with the user's decimal separator, never grouped.
class LocaleTicker : public QCPAxisTicker {
public:
    explicit LocaleTicker(QString separator) : separator_(std::move(separator)) {}

protected:
    // Formats with the C locale so the decimal point is always '.', then swaps in the user's
    // separator; 1234.5 with separator "," becomes "1234,5", and grouping is omitted so no
    // thousands mark can be confused with it.
    QString getTickLabel(double tick, const QLocale&, QChar formatChar, int precision) override
    {
        QLocale plain = QLocale::c();
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        QString label = QCPAxisTicker::getTickLabel(tick, plain, formatChar, precision);
        label.replace('.', separator_);
        return label;
    }

private:
    QString separator_;
};

// The caption lies on the frame's top line, and the line is drawn at the
// same height with or without a caption.
QString FrameStyle(const QFont& captionFont)
{
    // Half the caption height becomes the frame's top margin, and the title sits in that margin,
    // so the border line runs through the middle of the caption; with a 16-pixel font the margin
    // is 8px.
    const int half = QFontMetrics(captionFont).height() / 2;
    const QString face = FaceColour().name();
    return QString("QGroupBox#Frame1 { border: 1px solid #a0a0a0; margin-top: %1px; background-color: %2; }"
                   "QGroupBox#Frame1::title { subcontrol-origin: margin; subcontrol-position: top left;"
                   " left: 6px; padding: 0px 2px; background-color: %2; }")
        .arg(half)
        .arg(face);
}

}  // namespace

// The constructor dereferences parent for the plot font, so parent must not be null.
ChartPanel::ChartPanel(QWidget* parent, const LocaleFormat& locale) : QGroupBox(parent), locale_(locale)
{
    setObjectName("Frame1");
    // Twips divides by 15, so the frame lies at (8, 360) and is 673 by 289 pixels.
    setGeometry(Twips(120, 5400, 10095, 4335));
    QFont captionFont = font();
    captionFont.setPointSizeF(9.75);
    captionFont.setBold(true);
    setFont(captionFont);
    setStyleSheet(FrameStyle(captionFont));

    msChart1_ = new QCustomPlot(this);
    msChart1_->setObjectName("MSChart1");
    msChart1_->setGeometry(Twips(120, 240, 9855, 3975));
    msChart1_->setToolTip("graphical value");
    const QFont plotFont = parent->font();
    msChart1_->setFont(plotFont);
    msChart1_->xAxis->setTickLabelFont(plotFont);
    msChart1_->yAxis->setTickLabelFont(plotFont);
    msChart1_->xAxis->setTickLabelRotation(-90);
    // Only the value axis gets the locale ticker; the row axis gets the text ticker further down.
    msChart1_->yAxis->setTicker(QSharedPointer<LocaleTicker>::create(Q(locale.DecimalSeparator)));
    msChart1_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Dragging and wheel zoom move only the row axis; FitValues alone sets the value axis.
    msChart1_->axisRect()->setRangeDrag(Qt::Horizontal);
    msChart1_->axisRect()->setRangeZoom(Qt::Horizontal);
    msChart1_->setNoAntialiasingOnDrag(true);
    msChart1_->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    msChart1_->installEventFilter(this);
    // Recording the marker row after every replot lets the replot that MarkRow queues see that the
    // mark is already on screen.
    connect(msChart1_, &QCustomPlot::afterReplot, this, [this] { drawnMark_ = ShownMark(); });
    connect(msChart1_, &QCustomPlot::mouseDoubleClick, this, [this] { ShowAllRows(); });
    // A click (not a drag) on a row chooses its record.
    connect(msChart1_, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
        // A press with any other button stores a point far off the plot, so the release that
        // follows is never close enough to count as a click.
        pressedAt_ = event->button() == Qt::LeftButton ? event->pos() : QPoint(-100, -100);
    });
    connect(msChart1_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* event) {
        // The pixel is mapped to a key and rounded to the nearest row: a key of 2.4 gives row 2.
        const int row = static_cast<int>(std::lround(msChart1_->xAxis->pixelToCoord(event->pos().x())));
        // Moving fewer than 4 pixels between press and release counts as a click, not a drag, and
        // the release must land inside the axis rect on an existing row.
        if ((event->pos() - pressedAt_).manhattanLength() < 4 && msChart1_->axisRect()->rect().contains(event->pos()) &&
            row >= 1 && row <= static_cast<int>(chart_.Values.size())) {
            emit rowClicked(row);
        }
        pressedAt_ = QPoint(-100, -100);
    });
    // KeepRowsInView may call setRange, which fires this signal again, but the second time the
    // range is already inside the rows and nothing changes.
    connect(msChart1_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { KeepRowsInView(); });

    // Legend along the bottom edge, below the axis rect.
    auto* legendRow = new QCPLayoutGrid;
    // Grid row 1 of the plot layout lies below the axis rect, which is row 0.
    msChart1_->plotLayout()->addElement(1, 0, legendRow);
    legendRow->setMargins(QMargins(4, 0, 4, 2));
    legendRow->addElement(0, 0, msChart1_->legend);
    msChart1_->legend->setFillOrder(QCPLegend::foColumnsFirst);
    msChart1_->legend->setFont(plotFont);
    msChart1_->legend->setBorderPen(Qt::NoPen);
    // A tiny stretch factor gives the legend row only the height it needs and leaves the rest to
    // the plot.
    msChart1_->plotLayout()->setRowStretchFactor(1, 0.001);
    // Kept hidden until ShowData or ShowEmpty has named the series.
    msChart1_->legend->setVisible(false);

    bars_ = new DenseBars(msChart1_->xAxis, msChart1_->yAxis);
    bars_->setObjectName("BarSeries");
    // Starts at 0.8 of a row; ShowData sets the width again for each data set.
    bars_->setWidth(0.8);
    bars_->setAntialiased(false);
    bars_->setPen(QPen(QColor(0, 0, 160)));
    bars_->setBrush(QColor(60, 90, 200));
    lines_ = new QCPGraph(msChart1_->xAxis, msChart1_->yAxis);
    lines_->setObjectName("LineSeries");
    lines_->setPen(QPen(QColor(0, 0, 160), 1));
    lines_->setAntialiased(false);
    // Before any data the axis shows a single row slot, from 0.5 to 1.5.
    msChart1_->xAxis->setRange(0.5, 1.5);
    // ShowData and ShowEmpty cast this ticker back to QCPAxisTickerText, so it must stay a text
    // ticker.
    msChart1_->xAxis->setTicker(QSharedPointer<QCPAxisTickerText>::create());
    // A straight-line item through (row, 0) and (row, 1) is a vertical line through the whole plot
    // at that row.
    marker_ = new QCPItemStraightLine(msChart1_);
    marker_->setObjectName("ShownRecordMarker");
    marker_->setPen(QPen(MarkerColour(), 2));
    marker_->setAntialiased(false);
    marker_->setSelectable(false);
    marker_->setVisible(false);

    check1_ = new QCheckBox("B", this);
    check1_->setObjectName("Check1");
    check1_->setFont(plotFont);
    // At 640, 264 and 25 by 17 pixels it overlaps the plot's lower right corner, so raise keeps it
    // above the plot.
    check1_->setGeometry(Twips(9600, 3960, 375, 255));
    check1_->setStyleSheet("QCheckBox { spacing: 1px; }");
    check1_->setChecked(true);
    check1_->raise();
    // clicked fires only on user action, so setChecked here does not call SetBars.
    connect(check1_, &QCheckBox::clicked, this, [this](bool set) { SetBars(set); });
    // Brings series visibility and the legend in line with barsShown_, which starts true.
    ApplyType();
}

QColor ChartPanel::MarkerColour()
{
    return QColor(230, 80, 0);
}

void ChartPanel::MarkRow(int row)
{
    // The row is kept even when it is out of range, so a later ShowData with enough rows shows the
    // mark again.
    markedRow_ = row;
    const bool shown = row >= 1 && row <= static_cast<int>(chart_.Values.size());
    if (shown) {
        // Both points share the row as x, which makes the line vertical.
        marker_->point1->setCoords(row, 0);
        marker_->point2->setCoords(row, 1);
    }
    marker_->setVisible(shown);
    // Replotted once the events are handled, unless a replot after this
    // call (a whole load ends with one) has drawn the mark already.
    if (!markQueued_) {
        markQueued_ = true;
        // Several MarkRow calls within one pass of the event loop leave only one queued check, and
        // the check replots only if the drawn mark differs from the current one; drawnMark_ starts
        // at -1, which ShownMark never returns, so the first check replots unless a replot came
        // first.
        QTimer::singleShot(0, this, [this] {
            markQueued_ = false;
            if (ShownMark() != drawnMark_) {
                msChart1_->replot();
            }
        });
    }
}

int ChartPanel::ShownMark() const
{
    // A hidden marker counts as row 0, the same as no mark.
    return marker_->visible() ? markedRow_ : 0;
}

void ChartPanel::SetCaption(const QString& caption)
{
    setTitle(caption);
}

void ChartPanel::SetTypeBoxShown(bool shown)
{
    check1_->setVisible(shown);
}

void ChartPanel::ApplyType()
{
    // Only one series is visible and in the legend at a time, so the legend always has a single
    // entry.
    bars_->setVisible(barsShown_);
    lines_->setVisible(!barsShown_);
    if (barsShown_) {
        lines_->removeFromLegend();
        bars_->addToLegend();
    } else {
        bars_->removeFromLegend();
        lines_->addToLegend();
    }
}

void ChartPanel::SetBars(bool bars)
{
    barsShown_ = bars;
    ApplyType();
    // Refitting is needed because bars include the zero base and lines do not.
    FitValues();
    msChart1_->replot();
}

void ChartPanel::ShowData(ChartData data)
{
    // Precondition: Labels has at least as many entries as Values, since a label is read for each
    // row that gets a tick.
    chart_ = std::move(data);
    const ChartData& chart = chart_;
    const QString legend = Q(chart.Legend);
    bars_->setName(legend);
    lines_->setName(legend);
    msChart1_->legend->setVisible(true);

    const int rows = static_cast<int>(chart.Values.size());
    const QVector<double> values(chart.Values.begin(), chart.Values.end());
    // Rows are numbered from 1, matching the click, marker and tooltip code.
    QVector<double> keys(rows);
    for (int i = 0; i < rows; ++i) {
        keys[i] = i + 1;
    }
    // Outlines only where a bar is wider than a few pixels.
    const bool outlined = rows > 0 && msChart1_->axisRect()->width() / rows >= 4;
    // Integer pixels per row: with a 640-pixel axis rect, 100 rows give 6 and get outlined
    // 0.8-wide bars, while 400 rows give 1 and get touching unoutlined bars, which also lets
    // DenseBars take its fast drawing path.
    bars_->setPen(outlined ? QPen(QColor(0, 0, 160)) : QPen(Qt::NoPen));
    bars_->setWidth(outlined ? 0.8 : 1.0);  // dense bars touch, leaving no stray gaps
    // The keys are built in ascending order, so the data is passed as already sorted.
    bars_->setData(keys, values, true);
    lines_->setData(keys, values, true);
    // A line through one point draws nothing: mark the point.
    lines_->setScatterStyle(rows == 1 ? QCPScatterStyle(QCPScatterStyle::ssDisc, 6) : QCPScatterStyle());

    // One label and tick every N rows; automatic spacing labels every row,
    // which fits the axis up to 40 rows.
    const int every = chart.AutoScale ? 1 : chart.LabelEvery;
    // With LabelEvery 5 and 12 rows, ticks and labels go to rows 1, 6 and 11; LabelEvery has to be
    // positive or the loop never advances.
    QVector<double> tickRows;
    QVector<QString> tickLabels;
    for (int i = 0; i < rows; i += every) {
        tickRows.append(i + 1);
        tickLabels.append(Q(chart.Labels[static_cast<std::size_t>(i)]));
    }
    // Tick labels can only be replaced through the text ticker set in the constructor.
    msChart1_->xAxis->ticker().dynamicCast<QCPAxisTickerText>()->setTicks(tickRows, tickLabels);
    // Checks the kept row against the new row count, showing or hiding the marker.
    MarkRow(markedRow_);
    ShowAllRows();
}

void ChartPanel::ShowEmpty(const QString& legend)
{
    // Empty values hide the marker in MarkRow and give the single-slot view in ShowAllRows.
    chart_ = ChartData{};
    bars_->setName(legend);
    lines_->setName(legend);
    msChart1_->legend->setVisible(true);
    bars_->data()->clear();
    lines_->data()->clear();
    // Removes the previous data set's labels, which would otherwise stay on the empty axis.
    msChart1_->xAxis->ticker().dynamicCast<QCPAxisTickerText>()->clear();
    MarkRow(markedRow_);
    ShowAllRows();
}

// Zooming and panning stay within the rows: at most all of them in view.
void ChartPanel::KeepRowsInView()
{
    const double low = 0.5;
    // An empty chart still allows one slot; with 10 rows the limits are 0.5 and 10.5, so a view of
    // 8 to 13 is moved back to 5.5 to 10.5, and a view 10 or more rows wide becomes the whole
    // range.
    const double high = std::max<double>(1, static_cast<double>(chart_.Values.size())) + 0.5;
    const QCPRange range = msChart1_->xAxis->range();
    QCPRange kept = range;
    if (range.size() >= high - low) {
        kept = QCPRange(low, high);
    } else if (range.lower < low) {
        kept = QCPRange(low, low + range.size());
    } else if (range.upper > high) {
        kept = QCPRange(high - range.size(), high);
    }
    // Setting the range only when it changes ends the recursion through rangeChanged.
    if (kept.lower != range.lower || kept.upper != range.upper) {
        msChart1_->xAxis->setRange(kept);
    }
}

void ChartPanel::ShowAllRows()
{
    const int rows = static_cast<int>(chart_.Values.size());
    // Uses the same limits as KeepRowsInView, so the full view is the widest it allows.
    msChart1_->xAxis->setRange(0.5, std::max(1, rows) + 0.5);
    FitValues();
    msChart1_->replot();
}

// Bars stand on zero; lines follow the data, with room above and below.
void ChartPanel::FitValues()
{
    // The line series holds the same data as the bars, and its value range excludes the bars' zero
    // base.
    bool found = false;
    // Bars count their zero base in their range; the line's is the data's.
    QCPRange range = lines_->getValueRange(found);
    if (chart_.Values.empty() || !found) {
        msChart1_->yAxis->setRange(0, 1);
        return;
    }
    if (barsShown_) {
        // Padding goes only on the sides away from zero: values 2 to 8 give 0 to 8.4, and values
        // -5 to -1 give -5.25 to 0.
        range.expand(0.0);
        const double pad = range.size() > 0 ? range.size() * 0.05 : 1.0;
        msChart1_->yAxis->setRange(range.lower - (range.lower < 0 ? pad : 0), range.upper + (range.upper > 0 ? pad : 0));
        return;
    }
    // A flat line still gets room: all values 20 give 19 to 21, and all values 3 give 2.5 to 3.5.
    const double pad = range.size() > 0 ? range.size() * 0.08 : std::max(std::fabs(range.upper) * 0.05, 0.5);
    msChart1_->yAxis->setRange(range.lower - pad, range.upper + pad);
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only tooltip events on the plot are handled; everything else goes to the base class.
    if (watched == msChart1_ && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRect area = msChart1_->axisRect()->rect();
        if (area.contains(help->pos()) && !chart_.Values.empty()) {
            // Rounded to a row number as in the click handler, and HoverText decides whether that
            // row has any text.
            const int row = static_cast<int>(std::lround(msChart1_->xAxis->pixelToCoord(help->pos().x())));
            const QString text = Q(HoverText(chart_, row, locale_));
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(), text, msChart1_);
                // Consuming the event keeps the plot's own tooltip from replacing the row's text.
                return true;
            }
        }
    }
    // If the pointer is off the axis rect, the chart is empty or no text comes back, the event
    // goes on and the plot's fixed tooltip appears.
    return QGroupBox::eventFilter(watched, event);
}

}  // namespace velkar::ui
