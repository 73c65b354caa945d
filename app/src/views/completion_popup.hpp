// The inline completion popup: its key handling (called before the text fields are drawn) and its
// drawing (after the rest of the frame). It never takes the keyboard focus from the editor.
#pragma once

#include <imgui.h>

#include "completion.hpp"

struct ImGuiContext;

namespace ulvo_quillery::completion_popup {

// While the popup is open with rows: Escape closes it (Dismissed, with its kind), Enter or Tab
// accepts the selected row (with none selected, they close it too), Down and Up move the
// selection; when any of them was pressed, all five are removed from this frame's input so that
// the fields drawn afterwards do not see them.
completion::CompletionOutcome consume_completion_keys(ImGuiContext* ctx, completion::CompletionState& state);

// True when Enter or Tab was pressed this frame: the popup would accept its selected row, so rows
// still waiting for their rebuild must be rebuilt first (the key acts on the query as typed).
bool accept_key_pressed(ImGuiContext* ctx);

// Draws the popup 4 px under the position given to set_query, or 4 px over the anchor when it
// does not fit below in its window; a clicked row is accepted (and the state dismissed).
completion::CompletionOutcome show_completion_popup(ImGuiContext* ctx, completion::CompletionState& state);

// One row: the label (and the detail beneath); true when clicked this frame.
bool row_ui(const completion::CompletionItem& item, bool selected);

}  // namespace ulvo_quillery::completion_popup
