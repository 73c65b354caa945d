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

// Under a window manager, which moves the window by the pointer's travel from the point the
// request names, and only at the motions it sees itself: the motion that started the drag has
// already moved the window, and every later one adds its own travel.
TEST(MoveResize, TheDragsFirstMotionMovesTheWindowByThatMotion) {
    struct Case {
        int window_x, window_y, press_x, press_y;
        int motion_x, motion_y;  // the drag's one motion, from the press
    };
    const Case cases[] = {
        {100, 50, 150, 60, 40, 0},     // the 40 px example
        {100, 50, 150, 60, 300, 0},
        {0, 0, 700, 20, -300, 120},
        {-200, 10, 20, 25, 3, -4},     // just past the threshold, from a window partly off screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.motion_x) + "," + std::to_string(c.motion_y));
        const int px = c.press_x + c.motion_x, py = c.press_y + c.motion_y;
        const x11_moveresize::MoveStart start =
            x11_moveresize::move_start(c.window_x, c.window_y, px, py, c.motion_x, c.motion_y);
        EXPECT_EQ(start.x, c.window_x + c.motion_x);
        EXPECT_EQ(start.y, c.window_y + c.motion_y);
        // The pointer keeps its offset in the window.
        EXPECT_EQ(px - start.x, c.press_x - c.window_x);
        EXPECT_EQ(py - start.y, c.press_y - c.window_y);
        EXPECT_EQ(start.request, (WmRequest{px, py, 8, 1, 1}));
        // A next motion of (7, -2) moves the window by the drag's whole travel, not more.
        const long wm_x = start.x + (px + 7 - start.request.x_root);
        const long wm_y = start.y + (py - 2 - start.request.y_root);
        EXPECT_EQ(wm_x, c.window_x + c.motion_x + 7);
        EXPECT_EQ(wm_y, c.window_y + c.motion_y - 2);
    }
}
