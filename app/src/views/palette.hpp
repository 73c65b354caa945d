// The command palette's body: query field, hint pills, the rows of palette_rows.hpp and the
// footer. The window owns the query, hits, selection and focus request, and carries out the
// outcome.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "palette_rows.hpp"

namespace ulvo_quillery::palette {

struct PaletteOutcome {
    enum class Kind { None, QueryChanged, OpenNote, RunCommand, NewFromTemplate };
    Kind kind = Kind::None;
    std::string note_id;        // OpenNote
    command_ids::CommandId command{};  // RunCommand
    std::string template_name;  // NewFromTemplate
    // The index of the row that ran (OpenNote, RunCommand, NewFromTemplate); for None, the
    // selected index when Enter was pressed without a row there to run.
    std::optional<size_t> row;

    bool operator==(const PaletteOutcome&) const = default;
};

// Draws the body into the current window and returns the frame's outcome. Typing in the query
// field this frame wins over a click or Enter in the same frame (QueryChanged). Enter runs the
// selected row; the selection is clamped to the rows. A set focus request gives the field the
// keyboard focus and is cleared.
PaletteOutcome show_palette(std::string& query, std::span<const quillery_core::NoteHit> hits,
                            std::span<const templates::Template> templates, size_t& selected, bool& focus_request);

// The "Command Palette" window: placed at first 520 wide, centred below the main viewport's top,
// holding the body and a "Close" button.
struct PaletteWindowOutcome {
    PaletteOutcome outcome;
    bool close = false;
};
PaletteWindowOutcome show_palette_window(std::string& query, std::span<const quillery_core::NoteHit> hits,
                                         std::span<const templates::Template> templates, size_t& selected,
                                         bool& focus_request);

// Arrow down, then arrow up, pressed this frame move `selected` within 0..row_count-1
// (row_count >= 1).
void handle_palette_keys(size_t& selected, size_t row_count);

// One row over the full width: the label (and the hint below it), "⌘" in front when `glyph`.
// True when clicked with the primary button this frame. Give each row its own id scope.
bool row_frame(bool selected, std::string_view label, std::string_view hint, bool glyph);

}  // namespace ulvo_quillery::palette
