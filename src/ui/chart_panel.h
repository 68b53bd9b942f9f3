#pragma once

#include <QGroupBox>
#include <QString>
#include <QVector>

#include "view/channel_chart.h"
#include "view/locale_format.h"

class QCheckBox;
class QCustomPlot;
class QCPBars;
class QCPGraph;
class QCPItemStraightLine;

namespace velkar::ui {

// Frame1 with the trend chart MSChart1 and the check box "B" (Check1).
class ChartPanel : public QGroupBox {
    Q_OBJECT
public:
    ChartPanel(QWidget* parent, const LocaleFormat& locale);

    // The frame's caption; the frame stays where it is with or without one.
    void SetCaption(const QString& caption);
    // Rows, labels, legend and label spacing; all values in one call.
    void ShowData(ChartData chart);
    // An empty store: the legend names the channel, the plot is empty.
    void ShowEmpty(const QString& legend);
    // "B" and its chart type stay out of a screenshot while hidden.
    void SetTypeBoxShown(bool shown);

    // Whole range of rows on the category axis, values fitted.
    void ShowAllRows();
    // A line marks the row of the record on show; 0 marks none.
    void MarkRow(int row);
    static QColor MarkerColour();

signals:
    // A click on the plot chose this row.
    void rowClicked(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetBars(bool bars);
    void ApplyType();
    void KeepRowsInView();
    void FitValues();
    int ShownMark() const;

    LocaleFormat locale_;
    QCustomPlot* msChart1_ = nullptr;
    QCheckBox* check1_ = nullptr;
    QCPBars* bars_ = nullptr;
    QCPGraph* lines_ = nullptr;
    QCPItemStraightLine* marker_ = nullptr;
    int markedRow_ = 0;
    // The row the marker had at the last replot (0: none, -1: not yet
    // drawn), and whether a replot for a new mark is on its way.
    int drawnMark_ = -1;
    bool markQueued_ = false;
    QPoint pressedAt_{-100, -100};
    bool barsShown_ = true;
    ChartData chart_;
};

}  // namespace velkar::ui
