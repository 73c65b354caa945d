/*
 * Drags a window along one of two paths, chosen in start() by what the root window advertises.
 * Either the drag goes to the window manager as a client message and handed_to_wm_ is set, or the
 * starting geometry is stored and step() applies the pointer's travel to it on each call. Both
 * paths read the pointer from the X server, not from GLFW. After a hand-over,
 * button_released_behind_glfw() compares the two views of the button.
 */
#include "x11_moveresize.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace ulvo_quillery::x11_moveresize {

namespace {

// _NET_WM_MOVERESIZE directions.
long wm_direction(std::optional<viewport::ResizeEdge> edge) {
    using E = viewport::ResizeEdge;
    if (!edge) return 8;  // move
    switch (*edge) {
        case E::NW: return 0;
        case E::N: return 1;
        case E::NE: return 2;
        case E::E: return 3;
        case E::SE: return 4;
        case E::S: return 5;
        case E::SW: return 6;
        case E::W: return 7;
    }
    return 8;
}

// A window manager that follows the extended hints announces itself on the root window.
bool wm_supports_moveresize(Display* dpy) {
    Window root = DefaultRootWindow(dpy);
    // With True, XInternAtom() creates nothing and gives 0 for a name no client has used yet,
    // which already rules out support.
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", True);
    Atom moveresize = XInternAtom(dpy, "_NET_WM_MOVERESIZE", True);
    if (check == 0 || supported == 0 || moveresize == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool wm = false;
    if (XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        wm = true;
    if (data) XFree(data);
    if (!wm) return false;
    data = nullptr;
    bool found = false;
    // The length counts 32-bit units, so at most 4096 atoms are read. Xlib returns format 32 items
    // as longs, which is why the data can be read as an Atom array.
    if (XGetWindowProperty(dpy, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, moveresize) != atoms + count;
    }
    if (data) XFree(data);
    return found;
}

struct Pointer {
    int x = 0, y = 0;
    bool button1 = false;
};

Pointer query_pointer(Display* dpy) {
    Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    Pointer p;
    // This fails when the pointer is on another screen; the result then stays at 0, 0 with the
    // button up, which ends a drag in step().
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
        p.x = rx;
        p.y = ry;
        p.button1 = (mask & Button1Mask) != 0;
    }
    return p;
}

}  // namespace

WmRequest wm_request(std::optional<viewport::ResizeEdge> edge, int pointer_x, int pointer_y, int moved_x, int moved_y) {
    // A pointer at (500, 300) after moving by (12, 5) gives the press point (488, 295).
    return WmRequest{pointer_x - moved_x, pointer_y - moved_y, wm_direction(edge), Button1, 1};
}

MoveStart move_start(int window_x, int window_y, int pointer_x, int pointer_y, int moved_x, int moved_y) {
    // The window takes the travel at once: from (100, 100), moved by (12, 5), it goes to (112,
    // 105). The request keeps the current pointer position, as subtracting the travel again would
    // count it twice.
    return MoveStart{window_x + moved_x, window_y + moved_y, wm_request(std::nullopt, pointer_x, pointer_y)};
}

void PointerMove::start(std::optional<viewport::ResizeEdge> edge, int moved_x, int moved_y) {
    Display* dpy = glfwGetX11Display();
    if (!dpy || !window_) return;
    const Pointer p = query_pointer(dpy);
    WmRequest request = wm_request(edge, p.x, p.y, moved_x, moved_y);
    if (wm_supports_moveresize(dpy)) {
        if (!edge) {
            int x = 0, y = 0;
            glfwGetWindowPos(window_, &x, &y);
            const MoveStart move = move_start(x, y, p.x, p.y, moved_x, moved_y);
            glfwSetWindowPos(window_, move.x, move.y);  // before the request, so the manager starts from there
            request = move.request;
        }
        // The button's implicit grab must go before the window manager can take the pointer.
        XUngrabPointer(dpy, CurrentTime);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = glfwGetX11Window(window_);
        ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = request.x_root;
        ev.xclient.data.l[1] = request.y_root;
        ev.xclient.data.l[2] = request.direction;
        ev.xclient.data.l[3] = request.button;
        ev.xclient.data.l[4] = request.source;
        // Sent to the root window with both substructure masks, the event reaches the window
        // manager, which selects for them there.
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(dpy);
        handed_to_wm_ = true;
        return;
    }
    manual_ = true;
    edge_ = edge;
    // This is the press point, not the current pointer, so the first step() also covers the travel
    // made before the drag began.
    start_px_ = static_cast<int>(request.x_root);
    start_py_ = static_cast<int>(request.y_root);
    glfwGetWindowPos(window_, &start_x_, &start_y_);
    glfwGetWindowSize(window_, &start_w_, &start_h_);
}

bool PointerMove::step() {
    if (!manual_) return false;
    Display* dpy = glfwGetX11Display();
    const Pointer p = query_pointer(dpy);
    if (!p.button1) {
        manual_ = false;
        return false;
    }
    // Travel is measured from the start, not from the last frame, so rounding and clamping never
    // add up.
    const int dx = p.x - start_px_, dy = p.y - start_py_;
    // The smallest size is in points.
    float scale = 1, unused = 1;
    glfwGetWindowContentScale(window_, &scale, &unused);
    // Converts points to pixels: at scale 1.5 the minimum is 480 by 300. A scale below 1 counts as
    // 1.
    const int min_w = static_cast<int>(kMinWidth * std::max(scale, 1.0f));
    const int min_h = static_cast<int>(kMinHeight * std::max(scale, 1.0f));
    if (!edge_) {
        glfwSetWindowPos(window_, start_x_ + dx, start_y_ + dy);
        return true;
    }
    using E = viewport::ResizeEdge;
    int x = start_x_, y = start_y_, w = start_w_, h = start_h_;
    const E e = *edge_;
    if (e == E::E || e == E::NE || e == E::SE) w = std::max(min_w, start_w_ + dx);
    if (e == E::S || e == E::SW || e == E::SE) h = std::max(min_h, start_h_ + dy);
    if (e == E::W || e == E::NW || e == E::SW) {
        // The right edge must stay fixed, so x follows from the clamped width. With x 100, width
        // 800 and dx 600, the width stops at 320 and x at 580; using dx directly would push the
        // window along.
        w = std::max(min_w, start_w_ - dx);
        x = start_x_ + start_w_ - w;
    }
    if (e == E::N || e == E::NW || e == E::NE) {
        h = std::max(min_h, start_h_ - dy);
        y = start_y_ + start_h_ - h;
    }
    glfwSetWindowPos(window_, x, y);
    glfwSetWindowSize(window_, w, h);
    return true;
}

bool PointerMove::button_released_behind_glfw() {
    if (!handed_to_wm_) return false;
    if (glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
        handed_to_wm_ = false;  // GLFW saw a release again: back in step
        return false;
    }
    // The flag stays set here, so the answer remains true on later calls until GLFW itself reports
    // the button up.
    return !query_pointer(glfwGetX11Display()).button1;
}

}  // namespace ulvo_quillery::x11_moveresize
