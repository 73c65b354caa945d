// The note body editor: the open note's text in the editor widget, with what the window needs
// back (caret, its screen position for the completion popup, a Ctrl-clicked link, changes).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "editor_state.hpp"
#include "link_at_cursor.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_editor/buffer.hpp"

namespace ulvo_quillery::editor_pane {

struct NoteEditorOutput {
    std::optional<std::size_t> caret;             // characters, the moving end of the selection
    std::size_t caret_byte = 0;                   // the same caret as a byte offset in the body
    std::optional<std::string> link_target;       // note id of a Ctrl/Cmd-clicked link
    std::optional<ImVec2> caret_screen_pos;       // left and bottom edge of the caret
    float caret_height = 0;                       // the caret's line height
    bool changed = false;                         // the body was edited this frame
    bool focused = false;                         // has or took the keyboard focus, or applied a selection or focus request
};

// Draws the body of `buffer` in the widget `id` ("editor_body" in the main window,
// "editor_body_popout" in the pop-out editor), at least `rows` lines high and filling the
// available space. `pending_selection` (characters) is applied once, with the focus and the
// match scrolled to the middle; else `request_focus` takes the focus. A user edit marks the
// buffer dirty (sync_edit_to_rope). A primary click with the command modifier reports the link
// under the caret, wiki titles resolved through `vault`.
NoteEditorOutput show_note_editor(EditorPaneState& pane, quillery_editor::buffer::EditorBuffer& buffer,
                                  const quillery_core::Vault& vault, const char* id, bool request_focus,
                                  std::optional<std::pair<std::size_t, std::size_t>> pending_selection, int rows);

// The same with wiki titles resolved by `resolve` (tests).
NoteEditorOutput show_note_editor(EditorPaneState& pane, quillery_editor::buffer::EditorBuffer& buffer,
                                  const link_at_cursor::TitleResolver& resolve, const char* id, bool request_focus,
                                  std::optional<std::pair<std::size_t, std::size_t>> pending_selection, int rows);

// Replaces the characters [start, end) of the body by `text` (positions clamped to the body, an
// end before the start inserting at the start) and marks the buffer dirty when the body changed.
// Returns the character position just after the inserted text.
std::size_t splice_chars(quillery_editor::buffer::EditorBuffer& buffer, std::size_t start, std::size_t end,
                         std::string_view text);

}  // namespace ulvo_quillery::editor_pane
