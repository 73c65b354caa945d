// A question of the main window holds the whole application's input, as a modal dialog does:
// the pointer reaches nothing but the question's own windows (no click, scroll or hover behind
// it), and the other native windows (the pop-outs) take no input at all: no typing, no key
// press, no click. What is held is dropped, not kept for later: a key or button pressed while
// the question was open stays without effect until it is let go, also when the question closes
// meanwhile. The question's keyboard is its window's logic's to route.
//
// Applied at the start of each frame of every context that joined, before the toolkit reads the
// frame's input. Window thread only.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace ulvo_quillery::input_hold {

// A question is open in `owner`, drawn in the windows called `windows` (whole names, "###" part
// included; those drawn in the last frame count). Replaces any earlier hold.
void hold(ImGuiContext* owner, const std::vector<std::string>& windows);
// No question is open: input goes where it would.
void release();
// A hold is set.
bool holding();

// The current context takes part from its next frame on (once is enough; again is harmless).
void join();

}  // namespace ulvo_quillery::input_hold
