#include "view/readout_flow.h"

#include <gtest/gtest.h>

using namespace velkar;

// Items flow into lines of the room; where they take too many lines, the
// entries (never the title) are cut to the widest width that keeps to them.
TEST(ReadoutFlow, KeepsToItsLinesByCuttingEntries)
{
    const struct {
        std::vector<double> Widths;
        double Room;
        int MostLines;
        std::vector<int> Lines;
        double Cap;
    } cases[] = {
        {{100, 50, 50}, 300, 2, {0, 0, 0}, 50},               // one line
        {{100, 90, 90}, 200, 2, {0, 0, 1}, 90},               // two, as they come
        {{150, 90, 90, 90, 90}, 200, 3, {0, 1, 1, 2, 2}, 90},  // whole: three lines
        {{150, 90, 90, 90, 90}, 200, 2, {0, 1, 1, 1, 1}, 42},  // cut to 42: two lines
        {{300, 40}, 200, 1, {0, 1}, 30},                     // the title takes its line whatever the cap
        {{100, 90, 90, 90}, 100, 2, {0, 1, 1, 2}, 30},        // no cap at or above the least keeps to two
        {{}, 100, 2, {}, 0},
    };
    for (const auto& c : cases) {
        const ReadoutFlow flow = FitReadout(c.Widths, c.Room, 10, c.MostLines, 30);
        EXPECT_EQ(flow.Line, c.Lines) << c.Room << " " << c.MostLines;
        EXPECT_EQ(flow.Cap, c.Cap) << c.Room << " " << c.MostLines;
        EXPECT_EQ(flow.Lines, c.Lines.empty() ? 0 : c.Lines.back() + 1);
    }
}
