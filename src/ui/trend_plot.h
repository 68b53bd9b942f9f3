#pragma once

#include <qcustomplot.h>

#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "view/limits.h"
#include "view/trend_series.h"

namespace velkar::ui {
class LimitBandLayer;
class PassBandLayer;
}

namespace velkar::ui {

// What the Trends plot draws: the timeline, the channels' values at its
// points, the panes and the channels' limits.
struct TrendPlotData {
    TrendTimeline Timeline;
    std::vector<int> Channels;
    std::vector<std::vector<double>> Values;  // per channel, at the timeline's points
    std::vector<TrendPane> Panes;
    std::array<ChannelLimits, ChannelCount> Limits{};
    // Numbers and dates on the axes and labels.
    LocaleFormat Locale = LocaleFormat::C();
};

// Thins ticks until their labels, as drawn on axis in its tick label
// font, stand apart; label makes the labels of the ticks kept.
void KeepLabelsApart(const QCPAxis* axis, QVector<double>& ticks, QVector<double>* subTicks,
                     QVector<QString>* tickLabels, const std::function<QVector<QString>(const QVector<double>&)>& label);

// Times of day on the time axis, with the user's short date under the first
// tick of each new day (under every tick where the view spans days), and
// tenths or hundredths of a second where ticks lie closer than a second.
class TimeTicker : public QCPAxisTickerDateTime {
public:
    TimeTicker();
    LocaleFormat Locale = LocaleFormat::C();
    // The axis that shows the labels: ticks are chosen by the room they take there.
    QPointer<QCPAxis> Axis;

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override;

protected:
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale, QChar formatChar,
                                       int precision) override;
};

// The line colour of the n-th plotted channel.
QColor TrendColour(int n);

// Panes of channels over one shared x axis (reception time or record
// number). Each redraw draws the visible points, decimated to each pixel
// column's first, lowest, highest and last point; lines break between
// passes, which lie on light bands. Wheel zoom, drag pan and double-click
// reset act on every pane; each value axis follows the visible data.
class TrendPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit TrendPlot(QWidget* parent = nullptr);

    void Show(TrendPlotData data);
    const TrendPlotData& Data() const { return data_; }

    // The x range of all points, with a margin.
    QCPRange FullRange() const;
    // No record is drawn.
    bool Empty() const { return data_.Timeline.X.empty(); }
    QCPRange VisibleRange() const;
    void SetVisibleRange(const QCPRange& range);
    void ShowAll();

    // Recomputes the drawn points and value ranges for the visible range
    // and replots (queued, or at once).
    void Redraw(bool immediate = false);

    int PaneCount() const { return static_cast<int>(panes_.size()); }
    QCPAxisRect* Pane(int i) const { return panes_[static_cast<std::size_t>(i)].Rect; }
    QCPGraph* GraphOf(int channel) const;
    // Bands of passes in each pane; the labels are in the first.
    int PassBandCount() const;
    // Limit bands drawn in all panes (those in view or not).
    int LimitBandCount() const;
    const QList<QCPItemText*>& PassLabels() const { return passLabels_; }
    // The point under the cursor line; -1 when none is shown.
    int CursorPoint() const { return cursorPoint_; }

signals:
    // The visible x range changed (zoom, pan, reset, new data).
    void visibleRangeChanged();
    // The cursor is at a point of the timeline; -1 when it left the panes.
    void pointHovered(int index);
    // A click (no drag) chose a point of the timeline.
    void pointClicked(int index);

protected:
    void leaveEvent(QEvent* event) override;

private:
    struct PaneParts {
        QCPAxisRect* Rect = nullptr;
        std::vector<QCPAxis*> ValueAxes;
        std::vector<std::vector<int>> AxisChannels;  // indexes into data_.Channels
        QCPItemStraightLine* Cursor = nullptr;
    };
    void BuildPane(int index, const TrendPane& pane);
    void AddPassBands(PaneParts& pane, bool labelled);
    void AddLimitBands(LimitBandLayer& layer, QCPAxis* axis, bool right, int channel);
    void XRangeChanged(const QCPRange& range);
    void PlacePassLabels();
    void ApplyTimeFormat();
    bool FitValueAxes();
    int PointAt(const QPoint& pos) const;
    void MoveCursor(int index);

    TrendPlotData data_;
    std::vector<PaneParts> panes_;
    std::vector<QCPGraph*> graphs_;  // per channel
    std::vector<LimitBandLayer*> limitBands_;
    std::vector<PassBandLayer*> passBands_;
    std::vector<double> labelWidths_;
    std::map<QCPAxis*, QStringList> axisTitles_;  // the titles to try, longest first
    std::vector<ExtremaIndex> extrema_;  // per channel
    QList<QCPItemText*> passLabels_;
    QCPMarginGroup* margins_ = nullptr;
    QSharedPointer<TimeTicker> timeTicker_;
    bool syncing_ = false;
    int cursorPoint_ = -1;
    int drawnColumns_ = 0;
    QPoint pressedAt_;
    bool pressed_ = false;
};

}  // namespace velkar::ui
