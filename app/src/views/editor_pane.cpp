/*
 * Connects a note's buffer to the text editor widget for one frame and reports what happened
 * there. View state is kept per widget id and undo history per note id, both in the pane. A frame
 * prepares the view, applies a pending selection or focus request, draws, then tells the buffer
 * about an edit and looks up a clicked link. splice_chars changes the same buffer from outside the
 * widget.
 */
#include "editor_pane.hpp"

#include <algorithm>
#include <cmath>

#include "quillery_core/text.hpp"
#include "theme.hpp"

namespace ulvo_quillery::editor_pane {

NoteEditorOutput show_note_editor(EditorPaneState& pane, quillery_editor::buffer::EditorBuffer& buffer,
                                  const link_at_cursor::TitleResolver& resolve, const char* id, bool request_focus,
                                  std::optional<std::pair<std::size_t, std::size_t>> pending_selection, int rows) {
    NoteEditorOutput out;
    text_editor::View& view = pane.views[id];
    // A widget that now shows another note starts with a fresh view, as the old caret and layout
    // belong to other text. This has to come before the selection below, which would otherwise be
    // wiped.
    if (view.document != buffer.note_id) {
        view = text_editor::View{};
        view.document = buffer.note_id;
    }
    // Looked up by note and not by widget, so two widgets showing the same note share one history.
    text_editor::History& history = pane.histories.get(buffer.note_id);

    if (pending_selection) {
        text_editor::select_and_reveal(view, pending_selection->first, pending_selection->second);
        out.focused = true;
    } else if (request_focus) {
        text_editor::request_focus(view);
        out.focused = true;
    }

    ImFont* font = theme::font(theme::TextStyle::Monospace);
    text_editor::Options options;
    options.font = font;
    options.text_version = buffer.text_version;
    // Rounded to whole pixels: a font size of 14 gives 18.9, so 19.
    const float line_h = std::floor(font->FontSize * 1.35f + 0.5f);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The rows are only a lower bound: ten lines of 19 px with a vertical padding of 4 need 198
    // px, but 500 px of free space are filled. A row count below 1 counts as 1.
    options.size = ImVec2(avail.x, std::max(avail.y, static_cast<float>(std::max(rows, 1)) * line_h + 2 * options.padding.y));

    const std::string scroll_id = std::string(id) + "_scroll";
    const text_editor::Result r = text_editor::draw(scroll_id.c_str(), buffer.text, view, history, options);

    out.focused = out.focused || r.focused;
    out.caret = r.caret;
    // The layout maps the caret without walking the body from its start.
    out.caret_byte = view.layout_revision == history.revision ? view.layout.byte_of_char(buffer.text, r.caret)
                                                              : quillery_core::byte_offset_of_char(buffer.text, r.caret);
    out.caret_screen_pos = r.caret_screen;
    out.caret_height = r.line_height;
    if (r.changed) {
        buffer.note_widget_edit();
        out.changed = true;
    }
    if (r.command_clicked) out.link_target = link_at_cursor::wiki_link_at_cursor(buffer.text, r.caret, resolve);
    return out;
}

// Wraps the vault lookup as a resolver. A lookup that throws counts as an unresolved title, so the
// exception does not leave the middle of a frame.
NoteEditorOutput show_note_editor(EditorPaneState& pane, quillery_editor::buffer::EditorBuffer& buffer,
                                  const quillery_core::Vault& vault, const char* id, bool request_focus,
                                  std::optional<std::pair<std::size_t, std::size_t>> pending_selection, int rows) {
    return show_note_editor(
        pane, buffer,
        [&](std::string_view title) -> std::optional<std::string> {
            try {
                return quillery_core::resolve_note_title(vault, title);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        id, request_focus, pending_selection, rows);
}

// Positions are characters while the string is cut in bytes. Replacing [1, 2) of "héllo" by "e"
// replaces bytes 1 to 3 and returns 2. The text must not be a view into the buffer itself, because
// it is counted again after the replacement.
std::size_t splice_chars(quillery_editor::buffer::EditorBuffer& buffer, std::size_t start, std::size_t end,
                         std::string_view text) {
    const std::size_t n = quillery_core::char_count(buffer.text);
    const std::size_t s = std::min(start, n);
    // The end is clamped to the body and then raised to the start: with 5 characters, start 9 and
    // end 2 both become 5, a plain insert at the end.
    const std::size_t e = std::max(s, std::min(end, n));
    const std::size_t bs = quillery_core::byte_offset_of_char(buffer.text, s);
    const std::size_t be = quillery_core::byte_offset_of_char(buffer.text, e);
    buffer.text.replace(bs, be - bs, text);
    buffer.note_outside_edit();
    buffer.sync_edit_to_rope();
    return s + quillery_core::char_count(text);
}

}  // namespace ulvo_quillery::editor_pane
