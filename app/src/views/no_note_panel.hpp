// The central panel while nothing is open: the logo (or the "ULVO" mark), "Quillery", a hint and
// a "New note" button.
#pragma once

#include <optional>

#include "viewport.hpp"

namespace ulvo_quillery::no_note_panel {

// Draws the panel into the current window; true when "New note" was clicked.
bool show_no_note_panel(const std::optional<viewport::Texture>& logo);

}  // namespace ulvo_quillery::no_note_panel
