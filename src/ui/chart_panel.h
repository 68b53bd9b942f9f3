#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QVector>

class QCheckBox;
class QCustomPlot;
class QCPBars;
class QCPGraph;

namespace velkar {
struct ChartData;
}

namespace velkar::ui {

// Frame1 with the trend chart MSChart1 and the check box "B".
class ChartPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ChartPanel(QWidget* parent);

    // Rows, labels, legend and label spacing; all values in one call.
    // unit and receptionTimes serve the hover text.
    void ShowData(const ChartData& chart, const QString& unit, const QStringList& receptionTimes);
    // An empty store: the legend names the channel, the plot is empty.
    void ShowEmpty(const QString& legend);
    // Bars while "B" is set, lines otherwise.
    void SetBars(bool bars);
    bool Bars() const { return bars_; }

    // Whole range of rows on the category axis, values fitted.
    void ShowAllRows();

    // The text shown when hovering over row (1-based); empty outside the rows.
    QString HoverText(int row) const;

    QCustomPlot* MSChart1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCPBars* BarSeries = nullptr;
    QCPGraph* LineSeries = nullptr;

    const QVector<double>& TickRows() const { return tickRows_; }
    const QVector<QString>& TickLabels() const { return tickLabels_; }

signals:
    void chartTypeClicked(bool bars);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyType();

    bool bars_ = true;
    QVector<double> values_;
    QStringList receptionTimes_;
    QString unit_;
    QVector<double> tickRows_;
    QVector<QString> tickLabels_;
};

}  // namespace velkar::ui
