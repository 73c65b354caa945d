// The pop-out editor window's content, and what the editor column reports in one drawing (in
// the note view and in the pop-out alike).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "editor_pane.hpp"
#include "quillery_app.hpp"

namespace ulvo_quillery::handoff_panel {
enum class TerminalHandoffChoice : std::uint8_t;
}

namespace ulvo_quillery::gui {

// The terminal hand-off a panel asked for: the choice with the note's text and title.
struct HandoffRequest {
    handoff_panel::TerminalHandoffChoice choice;
    std::string text;
    std::string title;
};

// What the views of the central panel and the pop-out editor report in one drawing.
struct FrameResults {
    bool changed = false;
    bool focus_taken = false;
    bool apply_heading = false;
    std::optional<std::string> link_target;
    std::optional<HandoffRequest> handoff;
};

// The editor column's body, in the note view and the pop-out alike: the hand-off row when `term`
// (the note is tagged "term"), then the editor `id` of `rows` rows with the pending selection
// applied once (a find match first, else a completion's caret; both are taken), asking for the
// keyboard when `focus`. Its change, focus and clicked link go into `results`.
editor_pane::NoteEditorOutput editor_body(QuilleryApp& app, FrameResults& results, bool term, const char* id, bool focus,
                                          int rows);

// The pop-out editor window's content, drawn with that window's context current: the find bar,
// title, tags, hand-off panel, editor and completion popup, keys read from that window. Sets
// `dock` when its "Dock" button was clicked.
void popout_editor_body(QuilleryApp& app, FrameResults& results, bool& dock);

// Hands the note to the terminal application; a failure becomes the status line.
void run_terminal_handoff(QuilleryApp& app, const HandoffRequest& request);

}  // namespace ulvo_quillery::gui
