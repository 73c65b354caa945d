// The right panel's content within the main window's frame: the open note's metas, with what
// their panel asks for carried out, and its links.
#pragma once

#include <optional>
#include <string>

#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

// Draws the metas and links panels of the open buffer into the current window and carries out
// the metas panel's request (autosave stamp, ticket link, attach and pick ticket, meta
// completion). Returns the note a clicked link asks to open; nothing without a buffer.
std::optional<std::string> meta_panel_frame(QuilleryApp& app);

}  // namespace ulvo_quillery::gui
