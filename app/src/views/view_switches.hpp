// The row of view switches over the note body (preview, pop out or dock the preview and the
// editor), the notice shown while both live in windows of their own, and the splitter between the
// editor and preview columns.
#pragma once

namespace ulvo_quillery::view_switches {

inline constexpr float kSplitterWidth = 6;
inline constexpr float kMinColumn = 160;

// Draws the switches and edits the three flags in place.
void show_view_switches(bool& preview_shown, bool& preview_popped_out, bool& editor_popped_out);

// "Editor and preview are in separate windows." with a "Dock both" button; true when clicked.
bool show_both_popped_out();

// The widths of the editor and preview columns for an available width `width`, the preview
// taking `split` of it (each at least kMinColumn).
struct Columns {
    float editor = 0;
    float preview = 0;
};
Columns split_columns(float width, float split);

// The splitter at the cursor, `height` high; dragging it moves `split` (kept in 0.2..0.8) over
// the available width `width`.
void show_splitter(float& split, float width, float height);

}  // namespace ulvo_quillery::view_switches
