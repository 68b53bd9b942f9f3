#pragma once

#include <qcustomplot.h>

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

}  // namespace velkar::ui
