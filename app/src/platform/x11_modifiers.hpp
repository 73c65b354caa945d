// The modifier keys as the X server has them, for a window whose own idea of them may be stale:
// a release taken by another client's key grab (the global hotkey's) never reaches the window.
#pragma once

#include <optional>
#include <vector>

namespace ulvo_quillery::x11_modifiers {

// GLFW key codes of Shift, Ctrl, Alt and Super, left and right.
const std::vector<int>& modifier_keys();

// Those of modifier_keys() held down on the X server now; none when GLFW has no X display.
std::optional<std::vector<int>> held_on_server();

}  // namespace ulvo_quillery::x11_modifiers
