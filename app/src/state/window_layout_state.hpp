// What the main window's frame keeps about its own layout between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quillery_core/index.hpp"

namespace ulvo_quillery::gui {

// How far the side panels' widths may be dragged.
struct WidthLimits {
    float min;
    float max;
};
inline constexpr WidthLimits kLeftPanelWidth{180, 400};
inline constexpr WidthLimits kRightPanelWidth{200, 360};

struct WindowLayoutState {
    float left_width = 260;   // kept within kLeftPanelWidth
    float right_width = 260;  // kept within kRightPanelWidth
    // "A modal is open" as taken when the completion keys were handled this frame.
    bool modal_open = false;
    // The note list's generation: bumped by every reload, so cached views of it know when to renew.
    std::uint64_t list_generation = 0;
};

}  // namespace ulvo_quillery::gui
