#include "ui/chart_panel.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QToolTip>
#include <qcustomplot.h>

#include "ui/geometry.h"
#include "view/channel_chart.h"

namespace velkar::ui {

ChartPanel::ChartPanel(QWidget* parent) : QGroupBox(parent)
{
    setObjectName("Frame1");
    setGeometry(Twips(120, 5400, 10095, 4335));
    QFont captionFont = font();
    captionFont.setPointSizeF(9.75);
    captionFont.setBold(true);
    setFont(captionFont);

    MSChart1 = new QCustomPlot(this);
    MSChart1->setObjectName("MSChart1");
    MSChart1->setGeometry(Twips(120, 240, 9855, 3975));
    MSChart1->setToolTip("graphical value");
    QFont plotFont = parent->font();
    MSChart1->setFont(plotFont);
    MSChart1->xAxis->setTickLabelFont(plotFont);
    MSChart1->yAxis->setTickLabelFont(plotFont);
    MSChart1->xAxis->setTickLabelRotation(-90);
    MSChart1->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    MSChart1->axisRect()->setRangeDrag(Qt::Horizontal);
    MSChart1->axisRect()->setRangeZoom(Qt::Horizontal);
    MSChart1->setNoAntialiasingOnDrag(true);
    MSChart1->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    MSChart1->installEventFilter(this);
    connect(MSChart1, &QCustomPlot::mouseDoubleClick, this, [this] { ShowAllRows(); });

    // Legend along the bottom edge, below the axis rect.
    auto* legendRow = new QCPLayoutGrid;
    MSChart1->plotLayout()->addElement(1, 0, legendRow);
    legendRow->setMargins(QMargins(4, 0, 4, 2));
    legendRow->addElement(0, 0, MSChart1->legend);
    MSChart1->legend->setFillOrder(QCPLegend::foColumnsFirst);
    MSChart1->legend->setFont(plotFont);
    MSChart1->legend->setBorderPen(Qt::NoPen);
    MSChart1->plotLayout()->setRowStretchFactor(1, 0.001);
    MSChart1->legend->setVisible(false);

    BarSeries = new QCPBars(MSChart1->xAxis, MSChart1->yAxis);
    BarSeries->setWidth(0.8);
    BarSeries->setAntialiased(false);
    BarSeries->setPen(QPen(QColor(0, 0, 160)));
    BarSeries->setBrush(QColor(60, 90, 200));
    LineSeries = new QCPGraph(MSChart1->xAxis, MSChart1->yAxis);
    LineSeries->setPen(QPen(QColor(0, 0, 160), 1));
    LineSeries->setAntialiased(false);
    MSChart1->xAxis->setRange(0.5, 1.5);

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    MSChart1->xAxis->setTicker(ticker);

    Check1 = new QCheckBox("B", this);
    Check1->setObjectName("Check1");
    QFont checkFont = parent->font();
    Check1->setFont(checkFont);
    Check1->setGeometry(Twips(9600, 3960, 375, 255));
    Check1->setStyleSheet("QCheckBox { spacing: 1px; }");
    Check1->setChecked(true);
    Check1->raise();
    connect(Check1, &QCheckBox::clicked, this, [this](bool set) {
        SetBars(set);
        emit chartTypeClicked(set);
    });
    ApplyType();
}

void ChartPanel::ApplyType()
{
    BarSeries->setVisible(bars_);
    LineSeries->setVisible(!bars_);
    if (bars_) {
        LineSeries->removeFromLegend();
        BarSeries->addToLegend();
    } else {
        BarSeries->removeFromLegend();
        LineSeries->addToLegend();
    }
}

void ChartPanel::SetBars(bool bars)
{
    bars_ = bars;
    ApplyType();
    MSChart1->replot();
}

void ChartPanel::ShowData(const ChartData& chart, const QString& unit, const QStringList& receptionTimes)
{
    const QString legend = QString::fromStdString(chart.Legend);
    BarSeries->setName(legend);
    LineSeries->setName(legend);
    MSChart1->legend->setVisible(true);

    const int rows = static_cast<int>(chart.Values.size());
    values_ = QVector<double>(chart.Values.begin(), chart.Values.end());
    QVector<double> keys(rows);
    for (int i = 0; i < rows; ++i) {
        keys[i] = i + 1;
    }
    // Outlines only where a bar is wider than a few pixels.
    const bool outlined = rows > 0 && MSChart1->axisRect()->width() / rows >= 4;
    BarSeries->setPen(outlined ? QPen(QColor(0, 0, 160)) : QPen(Qt::NoPen));
    BarSeries->setWidth(outlined ? 0.8 : 1.0);  // dense bars touch, leaving no stray gaps
    BarSeries->setData(keys, values_, true);
    LineSeries->setData(keys, values_, true);

    // One label and tick every N rows; automatic spacing labels every row,
    // which fits the axis up to 40 rows.
    const int every = chart.AutoScale ? 1 : chart.LabelEvery;
    tickRows_.clear();
    tickLabels_.clear();
    for (int i = 0; i < rows; i += every) {
        tickRows_.append(i + 1);
        tickLabels_.append(QString::fromStdString(chart.Labels[static_cast<std::size_t>(i)]));
    }
    auto ticker = MSChart1->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    ticker->setTicks(tickRows_, tickLabels_);

    unit_ = unit;
    receptionTimes_ = receptionTimes;
    ShowAllRows();
}

void ChartPanel::ShowEmpty(const QString& legend)
{
    BarSeries->setName(legend);
    LineSeries->setName(legend);
    MSChart1->legend->setVisible(true);
    values_.clear();
    receptionTimes_.clear();
    tickRows_.clear();
    tickLabels_.clear();
    BarSeries->data()->clear();
    LineSeries->data()->clear();
    MSChart1->xAxis->ticker().dynamicCast<QCPAxisTickerText>()->clear();
    ShowAllRows();
}

void ChartPanel::ShowAllRows()
{
    const int rows = static_cast<int>(values_.size());
    MSChart1->xAxis->setRange(0.5, rows + 0.5);
    if (rows > 0) {
        bool found = false;
        QCPRange range = BarSeries->getValueRange(found);
        if (bars_ || !found) {
            range.expand(0.0);  // bars stand on zero
        }
        const double pad = range.size() > 0 ? range.size() * 0.05 : 1.0;
        MSChart1->yAxis->setRange(range.lower - (range.lower < 0 ? pad : 0), range.upper + pad);
    } else {
        MSChart1->yAxis->setRange(0, 1);
    }
    MSChart1->replot();
}

QString ChartPanel::HoverText(int row) const
{
    if (row < 1 || row > values_.size()) {
        return {};
    }
    QString text = QString("#%1").arg(row);
    if (row <= receptionTimes_.size() && !receptionTimes_[row - 1].isEmpty()) {
        text += "  " + receptionTimes_[row - 1];
    }
    text += "\n" + QString::number(values_[row - 1], 'g', 10);
    if (!unit_.isEmpty()) {
        text += " " + unit_;
    }
    return text;
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MSChart1 && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRect area = MSChart1->axisRect()->rect();
        if (area.contains(help->pos()) && !values_.isEmpty()) {
            const int row = static_cast<int>(std::lround(MSChart1->xAxis->pixelToCoord(help->pos().x())));
            const QString text = HoverText(row);
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(), text, MSChart1);
                return true;
            }
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

}  // namespace velkar::ui
