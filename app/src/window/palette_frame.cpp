// The command palette within the main window's frame: opening it, its keys and window, and what
// its outcome and commands do.
#include "quillery_app.hpp"

#include <imgui.h>

#include "keys.hpp"
#include "palette.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::gui {

// ---- Command palette -------------------------------------------------------------------------

void QuilleryApp::drop_editor_focus_request() {
    switches.focus_editor_request = false;
    for (auto& [id, view] : editor_views.views) view.focus_request = false;
}

void QuilleryApp::open_palette(const std::optional<std::string>& query) {
    drop_editor_focus_request();
    palette.palette_open = true;
    palette.palette_focus_request = true;
    refresh_templates();
    if (query) palette.palette_query = *query;
    refresh_palette_hits();
}

void QuilleryApp::show_command_palette(ImGuiContext* ctx) {
    if (!palette.palette_open) return;
    // With the find bar open, Escape is the find bar's.
    if (!find_state.open && keys::take(ImGuiKey_Escape)) {
        palette.palette_open = false;
        switches.focus_editor_request = true;
    }
    // The hits of the newest search, once they arrive; a row run while they were on their way
    // runs now, on the rows of the query as typed.
    std::optional<palette::PaletteOutcome> held;
    if (take_palette_hits() && palette.pending_row) {
        const std::vector<palette_rows::PaletteRow> rows = palette_rows::build_rows(palette.palette_query, palette.palette_hits, templates);
        if (*palette.pending_row < rows.size())
            if (const auto* note = std::get_if<palette_rows::NoteRow>(&rows[*palette.pending_row])) {
                palette::PaletteOutcome run;
                run.kind = palette::PaletteOutcome::Kind::OpenNote;
                run.note_id = note->hit.id;
                run.row = palette.pending_row;
                held = run;
            }
        palette.pending_row.reset();
    }
    const size_t row_count = palette_rows::build_rows(palette.palette_query, palette.palette_hits, templates).size();
    if (row_count > 0) palette::handle_palette_keys(palette.palette_selected, row_count);
    if (!palette.palette_open) return;

    const palette::PaletteWindowOutcome shown =
        palette::show_palette_window(palette.palette_query, palette.palette_hits, templates, palette.palette_selected, palette.palette_focus_request);
    palette::PaletteOutcome outcome = shown.outcome;
    const bool close = shown.close;
    if (outcome.kind == palette::PaletteOutcome::Kind::QueryChanged) refresh_palette_hits();
    // Note rows belong to the hits: run while newer ones are on their way, the row is held (as
    // data) and run on the new rows. Commands and templates follow the query alone.
    const bool note_or_nothing = outcome.kind == palette::PaletteOutcome::Kind::OpenNote ||
                                 (outcome.kind == palette::PaletteOutcome::Kind::None && outcome.row);
    if (note_or_nothing && palette_hits_pending()) {
        palette.pending_row = outcome.row;
        outcome = {};
    }
    if (held && outcome.kind == palette::PaletteOutcome::Kind::None) outcome = *held;
    (void)ctx;

    using Kind = palette::PaletteOutcome::Kind;
    const bool acted = outcome.kind == Kind::OpenNote || outcome.kind == Kind::RunCommand ||
                       outcome.kind == Kind::NewFromTemplate;
    if (outcome.kind == Kind::OpenNote) {
        switches.graph_page_open = false;
        open_with_question(outcome.note_id);
    } else if (outcome.kind == Kind::RunCommand) {
        run_palette_command(outcome.command);
    } else if (outcome.kind == Kind::NewFromTemplate) {
        create_from_template_in(outcome.template_name, std::nullopt);
    }
    if (acted || close) {
        palette.palette_open = false;
        switches.focus_editor_request = true;
    }
}

void QuilleryApp::run_palette_command(palette_rows::PaletteCommand command) {
    using C = palette_rows::PaletteCommand;
    switch (command) {
        case C::SaveNote: save_current(false); break;
        case C::DeleteNote:
            if (open_note_id) modals.ask_delete();
            break;
        case C::MoveToFolder:
            if (open_note_id) {
                modals.move_to_folder_input = folder_of_listed_note(*open_note_id);
                modals.move_targets.clear();  // the selection of two or more, else the open note
            } else {
                status = status_texts::open_note_to_move();
            }
            break;
        case C::ToggleLinkGraph:
            status = status_texts::link_graph(toggle_link_graph());
            break;
        case C::CopyDeepLink:
            status = copy_open_note_deep_link() ? status_texts::copied_deep_link() : status_texts::no_note_selected();
            break;
        case C::TogglePreview: switches.preview_shown = !switches.preview_shown; break;
        case C::PopOutPreview:
            switches.preview_shown = true;
            switches.preview_popped_out = !switches.preview_popped_out;
            break;
        case C::PopOutEditor: switches.editor_popped_out = !switches.editor_popped_out; break;
        case C::TitleFromHeading: apply_title_from_h1(); break;
        case C::AddTerm:
            if (!editor) {
                status = status_texts::open_note_first();
                break;
            }
            if (editor->add_tag("term")) {
                term_flag = editor->has_term_tag();
                stamp_on_change();
                status = status_texts::added_term();
            } else {
                term_flag = editor->has_term_tag();
                status = status_texts::already_has_term();
            }
            break;
        case C::RemoveTerm:
            if (!editor) {
                status = status_texts::open_note_first();
                break;
            }
            if (editor->remove_tag("term")) {
                term_flag = editor->has_term_tag();
                stamp_on_change();
                status = status_texts::removed_term();
            } else {
                term_flag = editor->has_term_tag();
                status = status_texts::no_term_tag();
            }
            break;
        case C::AttachTicket:
            if (!editor) {
                status = status_texts::open_note_to_attach();
                break;
            }
            modals.attach_ticket_input = std::string();
            for (const auto& [key, value] : editor->meta_rows) {
                if (quillery_core::trim_whitespace(key) == "ticket") {
                    modals.attach_ticket_input = value;
                    break;
                }
            }
            break;
        case C::PickTicket: pick_ticket_in_ruckle(); break;
    }
}

}  // namespace ulvo_quillery::gui
