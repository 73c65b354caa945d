// The pop-out editor window: the note view's editor column in a native window of its own, with
// everything that column has (find bar, title, tags, terminal hand-off, editor and completion),
// all drawn in that window and driven by the keys that window receives.
#include "quillery_app.hpp"

#include <algorithm>
#include <chrono>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "completion_popup.hpp"
#include "editor_pane.hpp"
#include "find_bar.hpp"
#include "fonts.hpp"
#include "keys.hpp"
#include "gui.hpp"
#include "handoff_panel.hpp"
#include "tag_editor.hpp"
#include "terminal.hpp"
#include "theme.hpp"
#include "widgets.hpp"
#include "window_common.hpp"

namespace ulvo_quillery::gui {

namespace {

using completion::CompletionKind;

}  // namespace

void QuilleryApp::run_terminal_handoff(const HandoffRequest& request) {
    report_errors([&] {
        switch (request.choice) {
            case handoff_panel::TerminalHandoffChoice::None: break;
            case handoff_panel::TerminalHandoffChoice::AiPanel:
                terminal::open_terminal_ai_note(request.text, request.title, url_opener);
                break;
            case handoff_panel::TerminalHandoffChoice::Composer:
                terminal::open_terminal_composer(request.text, request.title, url_opener);
                break;
        }
    });
}

void QuilleryApp::draw_popout_editor(FrameResults& results, bool& dock) {
    if (!open_note.editor) return;
    const bool term = open_note.term_flag;
    // A question in the main window owns the keyboard: the editor here takes none meanwhile.
    const bool focus_request = switches.focus_editor_request && !question_open();
    bool refocus = false;

    // This window's keys: the find bar's shortcut and, while the completion is this window's,
    // the popup's keys before any field sees them.
    if (!question_open() && keys::take_shortcut(GLFW_KEY_F)) {
        find_state.open = true;
        find_state.focus = true;
    }
    if (completion_in_popout && !modal_open()) {
        if (completion.pending_request && completion_popup::accept_key_pressed(nullptr)) rebuild_completion_items();
        handle_completion_outcome(completion_popup::consume_completion_keys(nullptr, completion));
    }

    widgets::label("Editor", fonts::Family::Bold, 12, theme::ACCENT_LIGHT);
    ImGui::SameLine();
    if (widgets::compact_button("Dock")) dock = true;
    ImGui::Separator();

    if (handle_find_bar()) refocus = true;

    std::string title = open_note.editor->title;
    if (widgets::text_field("##popout_title", title, {.width = std::max(ImGui::GetContentRegionAvail().x - 72, 40.0f)})
            .changed) {
        open_note.editor->set_title(title);
        results.changed = true;
    }
    ImGui::SameLine();
    if (widgets::compact_button("From H1")) results.apply_heading = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy first ATX heading into the title");

    // The tags, with their completion as in the note view.
    const tag_editor::TagEditorOutput tags = tag_editor::show_tag_editor(*open_note.editor, open_note.tag_input, completion.active);
    if (tags.changed) {
        open_note.term_flag = open_note.editor->has_term_tag();
        results.changed = true;
    }
    if (tags.finished) switches.focus_editor_request = true;
    if (tags.focused) {
        if (!modal_open()) {
            completion.set_query({open_note.tag_input, 0, 0, CompletionKind::Tag}, std::nullopt, tags.field_min.x, tags.field_max.y, clock(),
                                 tags.field_max.y - tags.field_min.y);
            completion_in_popout = true;
        }
    } else if (completion_in_popout && completion.kind == CompletionKind::Tag) {
        completion.dismiss();
    }

    if (term) {
        const handoff_panel::TerminalHandoffChoice choice = handoff_panel::show_terminal_handoff(open_note.editor->title);
        if (choice != handoff_panel::TerminalHandoffChoice::None) results.handoff = HandoffRequest{choice, open_note.editor->text, open_note.editor->title};
        ImGui::Dummy(ImVec2(0, 4));
    }

    std::optional<std::pair<size_t, size_t>> selection = open_note.pending_editor_selection;
    if (!selection) selection = find_state.pending_selection;
    open_note.pending_editor_selection.reset();
    find_state.pending_selection.reset();
    const editor_pane::NoteEditorOutput output = editor_pane::show_note_editor(
        editor_views, *open_note.editor, vault, "editor_body_popout", focus_request || refocus, selection, 24);
    if (output.changed) results.changed = true;
    if (output.focused) results.focus_taken = true;
    if (output.link_target) results.link_target = output.link_target;

    // Wiki-link completion from this editor; a completion of the main window is left alone.
    const bool modal = modal_open();
    if (!modal) {
        if (output.focused && output.caret && output.caret_screen_pos) {
            drive_wiki_completion(output, false);
            if (completion.active && completion.kind == CompletionKind::WikiLink) completion_in_popout = true;
        } else if (completion_in_popout && completion.kind == CompletionKind::WikiLink) {
            completion.dismiss();
        }
    }

    // The popup, in this window at the caret or the add-tag field.
    if (completion_in_popout && completion.active && !modal) {
        rebuild_completion_if_due();
        handle_completion_outcome(completion_popup::show_completion_popup(nullptr, completion));
    }
}

}  // namespace ulvo_quillery::gui
