// The command palette within the main window's frame: opening it, its keys and window, and what
// its outcome and commands do.
#include "palette_frame.hpp"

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

void palette_frame(QuilleryApp& app) {
    if (!app.palette.palette_open) return;
    // With the find bar open, Escape is the find bar's.
    if (!app.find_state.open && keys::take(ImGuiKey_Escape)) {
        app.palette.palette_open = false;
        app.send_keys(app.main_view_keys());
    }
    // The hits of the newest search, once they arrive; a row run while they were on their way
    // runs now, on the rows of the query as typed.
    std::optional<palette::PaletteOutcome> held;
    if (app.take_palette_hits() && app.palette.pending_row) {
        const std::vector<palette_rows::PaletteRow> rows = palette_rows::build_rows(app.palette.palette_query, app.palette.palette_hits, app.templates);
        if (*app.palette.pending_row < rows.size())
            if (const auto* note = std::get_if<palette_rows::NoteRow>(&rows[*app.palette.pending_row])) {
                palette::PaletteOutcome run;
                run.kind = palette::PaletteOutcome::Kind::OpenNote;
                run.note_id = note->hit.id;
                run.row = app.palette.pending_row;
                held = run;
            }
        app.palette.pending_row.reset();
    }
    const size_t row_count = palette_rows::build_rows(app.palette.palette_query, app.palette.palette_hits, app.templates).size();
    if (row_count > 0) palette::handle_palette_keys(app.palette.palette_selected, row_count);
    if (!app.palette.palette_open) return;

    const palette::PaletteWindowOutcome shown =
        palette::show_palette_window(app.palette.palette_query, app.palette.palette_hits, app.templates, app.palette.palette_selected, app.palette.palette_focus_request);
    palette::PaletteOutcome outcome = shown.outcome;
    const bool close = shown.close;
    if (outcome.kind == palette::PaletteOutcome::Kind::QueryChanged) app.refresh_palette_hits();
    // Note rows belong to the hits: run while newer ones are on their way, the row is held (as
    // data) and run on the new rows. Commands and templates follow the query alone.
    const bool note_or_nothing = outcome.kind == palette::PaletteOutcome::Kind::OpenNote ||
                                 (outcome.kind == palette::PaletteOutcome::Kind::None && outcome.row);
    if (note_or_nothing && app.palette_hits_pending()) {
        app.palette.pending_row = outcome.row;
        outcome = {};
    }
    if (held && outcome.kind == palette::PaletteOutcome::Kind::None) outcome = *held;

    using Kind = palette::PaletteOutcome::Kind;
    const bool acted = outcome.kind == Kind::OpenNote || outcome.kind == Kind::RunCommand ||
                       outcome.kind == Kind::NewFromTemplate;
    // Each outcome says where the keyboard goes: an opened note's editor, a question it raised,
    // the command's own place; closed without one, it goes back to the main view.
    if (acted || close) app.palette.palette_open = false;
    if (outcome.kind == Kind::OpenNote) {
        app.switches.graph_page_open = false;
        app.open_with_question(outcome.note_id);
    } else if (outcome.kind == Kind::RunCommand) {
        run_palette_command(app, outcome.command);
    } else if (outcome.kind == Kind::NewFromTemplate) {
        app.create_from_template_in(outcome.template_name, std::nullopt);
    } else if (close) {
        app.send_keys(app.main_view_keys());
    }
}

void run_palette_command(QuilleryApp& app, command_ids::CommandId command) {
    app.run_command(command, CommandCall{command_ids::Route::Palette, {}});
}

}  // namespace ulvo_quillery::gui
