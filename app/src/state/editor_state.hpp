// State of the note editor views kept by the window between frames: the body widgets' memory
// (caret, selection, scroll, layout) by widget id, the undo histories by note, and the find bar.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "find_text.hpp"
#include "text_editor.hpp"

namespace ulvo_quillery::editor_pane {

struct EditorPaneState {
    std::map<std::string, text_editor::View> views;  // "editor_body", "editor_body_popout"
    text_editor::HistoryStore histories;             // by note id; survives focus changes and note switches
};

}  // namespace ulvo_quillery::editor_pane

namespace ulvo_quillery::find_bar {

// The folded note text and query of the last count, reused while neither changes.
struct FindCache {
    bool valid = false;
    std::string text;
    find_text::Folded folded;
    std::string query;
    std::vector<char32_t> folded_query;
    std::size_t count = 0;
};

// The find bar's state, held by the window; the query survives closing the bar.
struct FindState {
    std::optional<std::pair<std::size_t, std::size_t>> pending_selection;  // characters, for the editor
    std::string query;
    std::string last_searched;  // the query when the search position was last reset
    std::size_t next_start = 0;  // character where the next search begins
    bool open = false;
    bool focus = false;  // the query field takes the focus at the bar's next draw
    FindCache cache;
};

}  // namespace ulvo_quillery::find_bar
