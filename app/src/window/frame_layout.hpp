// The second half of the main window's frame: the title bar, bottom bar, side panels, central
// panel, pop-out windows and completion popup.
#pragma once

#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

// Draws them in the current context (the main window's) and carries out what their views ask for.
void layout_frame(QuilleryApp& app);

}  // namespace ulvo_quillery::gui
