// Every key has one owner. A widget or view that acts on a key press takes it: no widget drawn
// later in the same frame sees it, and a key held down after that stays with its taker until it
// is released (the toolkit's auto-repeat does not hand it to the next owner either).
#pragma once

#include <imgui.h>

namespace ulvo_quillery::keys {

// Pressed this frame (named keys; `repeat` counts the toolkit's auto-repeat too).
bool pressed(ImGuiKey key, bool repeat = false);
// Enter or keypad Enter pressed this frame.
bool enter_pressed();

// Removes the key's press (and its down state) from this frame's input.
void consume(ImGuiKey key);
// A key by its platform code (GLFW), for keys without a toolkit name (F3).
bool code_pressed(int code, bool repeat = false);
void consume_code(int code);
// Enter and keypad Enter.
void consume_enter();

// Pressed this frame and not yet taken: the key is taken.
bool take(ImGuiKey key, bool repeat = false);
bool take_enter();
bool take_code(int code, bool repeat = false);
// The window's shortcuts ("Cmd"): Ctrl, or Super, held with the key of platform code `code`
// (GLFW) pressed this frame and not yet taken; the key is taken, like every other key.
bool take_shortcut(int code);

// The keyboard focus is on its way to a widget that has not taken it yet: the platform keeps
// the typing queued for the next frame (see input_queue.hpp).
void hold_typing();

}  // namespace ulvo_quillery::keys
