#include "view/tick_choice.h"

#include <gtest/gtest.h>

using namespace velkar;

TEST(SpacedTicks, KeepsTheLeastStrideThatLeavesLabelsApart)
{
    const struct {
        std::vector<TickExtent> Labels;
        std::vector<std::size_t> Kept;
    } cases[] = {
        {{}, {}},
        {{{50, 400}}, {0}},                                        // one label, however wide
        {{{0, 30}, {40, 30}, {80, 30}, {120, 30}}, {0, 1, 2, 3}},  // 10 px apart: all
        {{{0, 38}, {40, 38}, {80, 38}, {120, 38}}, {0, 2}},        // 2 px apart: every second
        {{{0, 100}, {40, 100}, {80, 100}, {120, 100}}, {0, 3}},
        {{{0, 30}, {40, 30}, {80, 90}, {120, 30}}, {0, 2}},  // one wide label (a date under it)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpacedTicks(c.Labels, 4), c.Kept);
    }
}
