// Moving and resizing a frameless window with the pointer. Where a window manager runs, the
// window system does it (_NET_WM_MOVERESIZE); where none runs, the window follows the pointer
// itself, frame by frame, until the button is released.
#pragma once

#include <optional>

#include "viewport.hpp"

struct GLFWwindow;

namespace ulvo_quillery::x11_moveresize {

// The _NET_WM_MOVERESIZE request's data: the pointer where the drag began (root coordinates), the
// direction (8 = move), the button and the source (1 = a normal application).
struct WmRequest {
    long x_root = 0, y_root = 0, direction = 8, button = 1, source = 1;
    bool operator==(const WmRequest&) const = default;
};

// The request for a drag whose pointer is now at (`pointer_x`, `pointer_y`) after moving by
// (`moved_x`, `moved_y`) since the press. The window manager moves the window by the pointer's
// travel from the point it is given, so that point is the press: the travel before the drag
// started counts too.
WmRequest wm_request(std::optional<viewport::ResizeEdge> edge, int pointer_x, int pointer_y, int moved_x = 0,
                     int moved_y = 0);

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
