// The window manager's move and resize requests for the frameless window.
#include <gtest/gtest.h>

#include "x11_moveresize.hpp"

using namespace ulvo_quillery;
using x11_moveresize::WmRequest;

// The drag starts past a threshold, after the pointer has already travelled: the request names
// the press point, or the window would trail the pointer by that first stretch.
TEST(MoveResize, RequestCarriesThePressPointNotThePointerAfterTheThreshold) {
    struct Case {
        std::optional<viewport::ResizeEdge> edge;
        int pointer_x, pointer_y, moved_x, moved_y;
        WmRequest request;
    };
    const Case cases[] = {
        {std::nullopt, 540, 320, 40, 0, {500, 320, 8, 1, 1}},
        {std::nullopt, 90, 15, -6, -5, {96, 20, 8, 1, 1}},
        {viewport::ResizeEdge::SE, 1203, 804, 3, 4, {1200, 800, 4, 1, 1}},
        {viewport::ResizeEdge::W, 10, 400, 0, 0, {10, 400, 7, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_moveresize::wm_request(c.edge, c.pointer_x, c.pointer_y, c.moved_x, c.moved_y), c.request)
            << c.pointer_x << "," << c.pointer_y;
}
