#pragma once

#include <qcustomplot.h>

#include <vector>

#include "view/trend_series.h"

namespace velkar::ui {

// The light bands of the passes in one pane, drawn in one go: each at least
// three pixels wide, bands that meet at the pixel level drawn as one.
class PassBandLayer : public QCPLayerable {
public:
    PassBandLayer(QCustomPlot* plot, QCPAxisRect* rect, const TrendTimeline& timeline);

    int Count() const { return static_cast<int>(timeline_.Passes.size()); }
    // The pixel span of a pass's band along the x axis.
    QPair<double, double> PixelSpan(const TrendPass& pass) const;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    QRect clipRect() const override;
    void draw(QCPPainter* painter) override;

private:
    QCPAxisRect* rect_;
    const TrendTimeline& timeline_;
};

// The limit bands of one pane, above the pass bands: a band of the left
// axis is filled, one of the right axis hatched, and each has its limit
// drawn as a line and a strip along the side of its axis.
class LimitBandLayer : public QCPLayerable {
public:
    struct Band {
        QCPAxis* Axis;
        bool Right;   // belongs to the right axis
        double Low;   // -inf / +inf: beyond the visible range
        double High;
        bool Red;
    };
    LimitBandLayer(QCustomPlot* plot, QCPAxisRect* rect, const TrendTimeline& timeline);

    void Add(const Band& band) { bands_.push_back(band); }
    int Count() const { return static_cast<int>(bands_.size()); }
    // The colour of a band's limit line and strip.
    static QColor EdgeColour(bool red);

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    QRect clipRect() const override;
    void draw(QCPPainter* painter) override;

private:
    QCPAxisRect* rect_;
    const TrendTimeline& timeline_;
    std::vector<Band> bands_;
};

}  // namespace velkar::ui
