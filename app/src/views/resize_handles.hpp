// The frameless window's eight resize areas along its border.
#pragma once

#include <array>

#include <imgui.h>

#include "viewport.hpp"

namespace ulvo_quillery::resize_handles {

struct Area {
    const char* id;
    ImVec2 min, max;
    viewport::ResizeEdge edge;
};

// The eight areas of a window whose screen rectangle is `lt`..`rb`: edges 6 thick, corners 12 x 12.
std::array<Area, 8> areas(ImVec2 lt, ImVec2 rb);

// Draws the resize areas over the main viewport for this frame (none while maximized); a press on
// one starts the window system's resize in its direction.
void handle(ImGuiContext* ctx);

}  // namespace ulvo_quillery::resize_handles
