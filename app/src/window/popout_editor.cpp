// The pop-out editor window: the note view's editor column in a native window of its own, with
// everything that column has (find bar, title, tags, terminal hand-off, editor and completion),
// all drawn in that window and driven by the keys that window receives.
#include "popout_editor.hpp"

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

void run_terminal_handoff(QuilleryApp& app, const HandoffRequest& request) {
    app.report_errors([&] {
        switch (request.choice) {
            case handoff_panel::TerminalHandoffChoice::None: break;
            case handoff_panel::TerminalHandoffChoice::AiPanel:
                terminal::open_terminal_ai_note(request.text, request.title, app.url_opener);
                break;
            case handoff_panel::TerminalHandoffChoice::Composer:
                terminal::open_terminal_composer(request.text, request.title, app.url_opener);
                break;
        }
    });
}

editor_pane::NoteEditorOutput editor_body(QuilleryApp& app, FrameResults& results, bool term, const char* id, bool focus,
                                          int rows) {
    if (term) {
        // Notes tagged "term" hand their text to the terminal application after the body.
        const handoff_panel::TerminalHandoffChoice choice = handoff_panel::show_terminal_handoff(app.open_note.editor->title);
        if (choice != handoff_panel::TerminalHandoffChoice::None) results.handoff = HandoffRequest{choice, app.open_note.editor->text, app.open_note.editor->title};
        ImGui::Dummy(ImVec2(0, 4));
    }
    // A find match or a completion's caret is applied once, with the focus.
    std::optional<std::pair<size_t, size_t>> selection = app.find_state.pending_selection;
    if (!selection) selection = app.open_note.pending_editor_selection;
    app.find_state.pending_selection.reset();
    app.open_note.pending_editor_selection.reset();
    const editor_pane::NoteEditorOutput output =
        editor_pane::show_note_editor(app.editor_views, *app.open_note.editor, app.vault, id, focus, selection, rows);
    if (output.changed) results.changed = true;
    if (output.focused) results.focus_taken = true;
    if (output.link_target) results.link_target = output.link_target;
    return output;
}

void popout_editor_body(QuilleryApp& app, FrameResults& results, bool& dock) {
    if (!app.open_note.editor) return;
    const bool term = app.open_note.term_flag;
    // A question in the main window owns the keyboard: the editor here takes none meanwhile.
    const bool focus_request = app.switches.focus_editor_request && !app.question_open();
    bool refocus = false;

    // This window's keys: the find bar's shortcut and, while the completion is this window's,
    // the popup's keys before any field sees them.
    if (!app.question_open() && keys::take_shortcut(GLFW_KEY_F)) {
        app.find_state.open = true;
        app.find_state.focus = true;
    }
    if (app.completion_in_popout && !app.modal_open()) {
        if (app.completion.pending_request && completion_popup::accept_key_pressed(nullptr)) app.rebuild_completion_items();
        app.handle_completion_outcome(completion_popup::consume_completion_keys(nullptr, app.completion));
    }

    widgets::label("Editor", fonts::Family::Bold, 12, theme::ACCENT_LIGHT);
    ImGui::SameLine();
    if (widgets::compact_button("Dock")) dock = true;
    ImGui::Separator();

    if (app.handle_find_bar()) refocus = true;

    std::string title = app.open_note.editor->title;
    if (widgets::text_field("##popout_title", title, {.width = std::max(ImGui::GetContentRegionAvail().x - 72, 40.0f)})
            .changed) {
        app.open_note.editor->set_title(title);
        results.changed = true;
    }
    ImGui::SameLine();
    if (widgets::compact_button("From H1")) results.apply_heading = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy first ATX heading into the title");

    // The tags, with their completion as in the note view.
    const tag_editor::TagEditorOutput tags = tag_editor::show_tag_editor(*app.open_note.editor, app.open_note.tag_input, app.completion.active);
    if (tags.changed) {
        app.open_note.term_flag = app.open_note.editor->has_term_tag();
        results.changed = true;
    }
    if (tags.finished) app.switches.focus_editor_request = true;
    if (tags.focused) {
        if (!app.modal_open()) {
            app.completion.set_query({app.open_note.tag_input, 0, 0, CompletionKind::Tag}, std::nullopt, tags.field_min.x, tags.field_max.y, app.clock(),
                                 tags.field_max.y - tags.field_min.y);
            app.completion_in_popout = true;
        }
    } else if (app.completion_in_popout && app.completion.context_kind() == CompletionKind::Tag) {
        app.completion.dismiss();
    }

    const editor_pane::NoteEditorOutput output =
        editor_body(app, results, term, "editor_body_popout", focus_request || refocus, 24);

    // Wiki-link completion from this editor; a completion of the main window is left alone.
    const bool modal = app.modal_open();
    if (!modal) {
        if (output.focused && output.caret && output.caret_screen_pos) {
            app.drive_wiki_completion(output, false);
            if (app.completion.active && app.completion.kind == CompletionKind::WikiLink) app.completion_in_popout = true;
        } else if (app.completion_in_popout && app.completion.context_kind() == CompletionKind::WikiLink) {
            app.completion.dismiss();
        }
    }

    // The popup, in this window at the caret or the add-tag field.
    if (app.completion_in_popout && app.completion.active && !modal) {
        app.rebuild_completion_if_due();
        app.handle_completion_outcome(completion_popup::show_completion_popup(nullptr, app.completion));
    }
}

}  // namespace ulvo_quillery::gui
