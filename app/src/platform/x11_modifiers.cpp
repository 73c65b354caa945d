/*
 * Finds the held modifiers by testing one table of GLFW codes and X keysyms against the X server's
 * key bitmap, independent of the events GLFW received.
 */
#include "x11_modifiers.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ulvo_quillery::x11_modifiers {

namespace {

struct ModifierKey {
    int glfw;
    KeySym sym;
};

constexpr ModifierKey kKeys[] = {
    {GLFW_KEY_LEFT_SHIFT, XK_Shift_L},     {GLFW_KEY_RIGHT_SHIFT, XK_Shift_R}, {GLFW_KEY_LEFT_CONTROL, XK_Control_L},
    {GLFW_KEY_RIGHT_CONTROL, XK_Control_R}, {GLFW_KEY_LEFT_ALT, XK_Alt_L},     {GLFW_KEY_RIGHT_ALT, XK_Alt_R},
    {GLFW_KEY_LEFT_SUPER, XK_Super_L},     {GLFW_KEY_RIGHT_SUPER, XK_Super_R},
};

}  // namespace

const std::vector<int>& modifier_keys() {
    static const std::vector<int> keys = [] {
        std::vector<int> out;
        for (const ModifierKey& k : kKeys) out.push_back(k.glfw);
        return out;
    }();
    return keys;
}

std::optional<std::vector<int>> held_on_server() {
    Display* display = glfwGetX11Display();
    // No display means the state is unknown, unlike an empty list, which means that no modifier is
    // down.
    if (!display) return std::nullopt;
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    std::vector<int> held;
    for (const ModifierKey& k : kKeys) {
        const KeyCode code = XKeysymToKeycode(display, k.sym);
        // The bitmap has one bit per keycode: 50 is byte 6, bit 2. Code 0 means the keysym has no
        // key.
        if (code != 0 && (keymap[code / 8] & (1 << (code % 8)))) held.push_back(k.glfw);
    }
    return held;
}

}  // namespace ulvo_quillery::x11_modifiers
