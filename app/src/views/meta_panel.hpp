// The metas panel: the open note's key/value meta rows, edited in place in the editing copy.
#pragma once

#include <chrono>

#include "meta_panel_outcome.hpp"
#include "quillery_core/meta.hpp"
#include "quillery_editor/buffer.hpp"

namespace ulvo_quillery::meta_panel {

// Draws the rows of `buffer` with their evaluation lines and ticket links, "+ Add meta" and the
// two ticket buttons; edits, removals and additions go straight into the buffer (marking it
// dirty). Returns the focused field and the action of this frame. `zone` evaluates relative
// dates; `completion_active` says the completion popup is open (its keys never reach the fields).
// Never fails.
MetaPanelOutcome show_meta_panel(quillery_editor::buffer::EditorBuffer& buffer, quillery_core::meta::TimeZone zone,
                                 bool completion_active = false);

}  // namespace ulvo_quillery::meta_panel
