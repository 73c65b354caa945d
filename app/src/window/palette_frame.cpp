// The command palette within the main window's frame: opening it, its keys and window, and what
// its outcome and commands do.
#include "quillery_app.hpp"

#include <imgui.h>

#include "command_table.hpp"
#include "keys.hpp"
#include "palette.hpp"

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
        send_keys(main_view_keys());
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
    // Each outcome says where the keyboard goes: an opened note's editor, a question it raised,
    // the command's own place; closed without one, it goes back to the main view.
    if (acted || close) palette.palette_open = false;
    if (outcome.kind == Kind::OpenNote) {
        switches.graph_page_open = false;
        open_with_question(outcome.note_id);
    } else if (outcome.kind == Kind::RunCommand) {
        run_palette_command(outcome.command);
    } else if (outcome.kind == Kind::NewFromTemplate) {
        create_from_template_in(outcome.template_name, std::nullopt);
    } else if (close) {
        send_keys(main_view_keys());
    }
}

void QuilleryApp::run_palette_command(palette_rows::PaletteCommand command) {
    run_command(command_ids::from_palette(command), CommandCall{command_ids::Route::Palette, {}});
}

}  // namespace ulvo_quillery::gui
