// The in-note find bar over the editor: query field, "Next", the match count and a close button.
#pragma once

#include <cstddef>
#include <string>

#include "editor_state.hpp"

namespace ulvo_quillery::find_bar {

// What the bar asks of the window this frame.
struct FindAction {
    enum class Kind { None, Close, Select };
    Kind kind = Kind::None;
    std::size_t start = 0, end = 0;  // Select: the match, characters of the note text
    bool operator==(const FindAction&) const = default;
};

// Draws the bar over `text` (the note body) while it is open. Enter in the query field, F3
// anywhere or "Next" selects the next match (wrapping to the top); the close button, or Escape
// anywhere, closes it. On Select the window stores the range as the pending selection; on Close
// it clears that, resets the search (last_searched empty, next_start 0), closes the bar and gives
// the focus back to the editor.
FindAction show_find_bar(FindState& state, const std::string& text);

}  // namespace ulvo_quillery::find_bar
