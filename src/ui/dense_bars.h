#pragma once

#include <qcustomplot.h>

namespace velkar::ui {

// Bars that, filled without outline or selection, go to the painter in one
// call of all their rectangles instead of one polygon each: the same pixels,
// drawn in a fraction of the time for thousands of rows.
class DenseBars : public QCPBars {
public:
    using QCPBars::QCPBars;

protected:
    void draw(QCPPainter* painter) override;
};

}  // namespace velkar::ui
