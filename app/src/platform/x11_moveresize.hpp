// Moving and resizing a frameless window with the pointer. Where a window manager runs, the
// window system does it (_NET_WM_MOVERESIZE); where none runs, the window follows the pointer
// itself, frame by frame, until the button is released.
#pragma once

#include <optional>

#include "viewport.hpp"

struct GLFWwindow;

namespace ulvo_quillery::x11_moveresize {

// The smallest the window may be made, in points: the title bar's buttons and some of its status,
// the sidebar and the editor still fit. Our own resize keeps to it, and the window manager is
// given it as the window's size hints.
inline constexpr int kMinWidth = 320;
inline constexpr int kMinHeight = 200;

// The _NET_WM_MOVERESIZE request's data: the pointer where the drag began (root coordinates), the
// direction (8 = move), the button and the source (1 = a normal application).
struct WmRequest {
    long x_root = 0, y_root = 0, direction = 8, button = 1, source = 1;
    bool operator==(const WmRequest&) const = default;
};

// The request for a resize whose pointer is now at (`pointer_x`, `pointer_y`) after moving by
// (`moved_x`, `moved_y`) since the press. The window manager resizes the window by the pointer's
// travel from the point it is given, so that point is the press: the travel before the drag
// started counts too. (A move is placed at once instead: move_start.)
WmRequest wm_request(std::optional<viewport::ResizeEdge> edge, int pointer_x, int pointer_y, int moved_x = 0,
                     int moved_y = 0);

// A move whose pointer is at (`pointer_x`, `pointer_y`) after travelling (`moved_x`, `moved_y`)
// since the press, with the window at (`window_x`, `window_y`): where the window goes at once (the
// pointer less the press's offset in the window) and the request that hands the rest of the drag
// to the window manager from there. A window manager moves the window only at the motions it sees
// itself; a drag whose one motion came before the request would otherwise not move it at all.
struct MoveStart {
    int x = 0, y = 0;
    WmRequest request;
    bool operator==(const MoveStart&) const = default;
};
MoveStart move_start(int window_x, int window_y, int pointer_x, int pointer_y, int moved_x, int moved_y);

class PointerMove {
public:
    explicit PointerMove(GLFWwindow* window) : window_(window) {}

    // Starts a move (no edge) or a resize from `edge`. The pointer has already moved by
    // (`moved_x`, `moved_y`) since the press (a drag starts past a threshold); the window follows
    // from the press on, so it does not lag behind the pointer by that much.
    void start(std::optional<viewport::ResizeEdge> edge, int moved_x = 0, int moved_y = 0);
    // Called once per frame: moves or resizes the window while the fall-back runs. True while it
    // runs, so that the caller keeps drawing frames.
    bool step();
    // After the window manager took the pointer, GLFW never sees the button's release; true while
    // the primary button is really up although GLFW still counts it down.
    bool button_released_behind_glfw();

private:
    GLFWwindow* window_;
    bool manual_ = false;
    bool handed_to_wm_ = false;
    std::optional<viewport::ResizeEdge> edge_;
    int start_px_ = 0, start_py_ = 0;  // pointer, root coordinates
    int start_x_ = 0, start_y_ = 0, start_w_ = 0, start_h_ = 0;
};

}  // namespace ulvo_quillery::x11_moveresize
