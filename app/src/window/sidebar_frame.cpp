#include "sidebar_frame.hpp"

#include <algorithm>

#include <imgui.h>

#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"
#include "theme.hpp"
#include "vault_ui_state.hpp"

namespace ulvo_quillery::gui {

using sidebar_tree::SidebarAction;

namespace {

// The number that names the shown notes' content for the sidebar's caches, never 0: the whole
// note list by its reloads and the filter's hits by theirs, in two separate runs of numbers.
std::uint64_t shown_generation(const QuilleryApp& app, const std::vector<quillery_core::NoteSummary>& shown) {
    if (&shown == &app.note_summaries) return 2 * app.layout.list_generation + 2;
    return 2 * app.sidebar.filter.shown_generation + 3;
}

}  // namespace

const std::vector<quillery_core::NoteSummary>& filter_shown_notes(sidebar_panel::SidebarState::FilterCache& cache,
                                                                  quillery_core::Vault& vault,
                                                                  const std::vector<quillery_core::NoteSummary>& summaries,
                                                                  std::uint64_t list_generation,
                                                                  const std::string& filter_text,
                                                                  const std::function<void()>& wake) {
    return sidebar_filter::shown_notes(cache, vault.root, summaries, list_generation, filter_text, wake);
}

bool sidebar_filter_pending(const QuilleryApp& app) { return sidebar_filter::pending(app.sidebar.filter, app.sidebar_values.search); }

const std::vector<quillery_core::NoteSummary>& sidebar_shown_notes(QuilleryApp& app) {
    return filter_shown_notes(app.sidebar.filter, app.vault, app.note_summaries, app.layout.list_generation,
                              app.sidebar_values.search, app.wake);
}

SidebarAction sidebar_panel_frame(QuilleryApp& app) {
    const std::vector<quillery_core::NoteSummary>& shown = sidebar_shown_notes(app);
    const quillery_core::NoteSort sort_before = app.note_sort;

    std::string new_note_folder;
    bool listed = false;
    if (app.open_note.id) {
        for (const quillery_core::NoteSummary& row : app.note_summaries)
            if (row.id == *app.open_note.id) {
                new_note_folder = quillery_core::folder_from_vault_rel_path(row.path);
                listed = true;
                break;
            }
    }
    if (!listed) new_note_folder = app.sidebar_values.selected_folder.value_or("");

    std::vector<std::pair<std::string, std::string>> templates;
    templates.reserve(app.templates.size());
    for (const templates::Template& t : app.templates) templates.emplace_back(t.id, t.label);

    const sidebar_panel::SidebarOutcome outcome = sidebar_panel::show_sidebar(
        app.sidebar, {.shown = shown,
                      .folders = app.folders,
                      .open_note = app.open_note.id,
                      .keyboard_index = app.sidebar_values.keyboard_index,
                      .selected_folder = app.sidebar_values.selected_folder,
                      .new_note_folder = new_note_folder,
                      .new_folder_row = app.sidebar_values.new_folder_row,
                      .rename_row = app.sidebar_values.rename_row,
                      .note_sort = app.note_sort,
                      .filter_text = app.sidebar_values.search,
                      .selection = app.sidebar_values.selection,
                      .open_set = app.ui_state.open_folders,
                      .templates = templates,
                      .folder_templates = app.ui_state.folder_default_templates,
                      .shown_generation = shown_generation(app, shown)});
    if (outcome.open_set_changed) {
        try {
            vault_ui_state::save_vault_ui_state(app.vault.root, app.ui_state);
        } catch (const std::exception&) {
            // The folders stay open in this window; the next save of the state writes them.
        }
    }
    // The shown notes of this frame stay as they were; the next frame shows the new order.
    if (app.note_sort != sort_before) app.refresh_note_list();
    SidebarAction action = outcome.action;
    auto& filter = app.sidebar.filter;
    const auto* open = std::get_if<SidebarAction::OpenNote>(&action.value);
    if (open && sidebar_filter_pending(app)) {
        // Opened from hits that are not yet those of the text as typed: held until they arrive.
        const auto it = std::find_if(shown.begin(), shown.end(),
                                     [&](const quillery_core::NoteSummary& row) { return row.id == open->id; });
        filter.pending_open = static_cast<size_t>(it - shown.begin());
        return {};
    }
    if (filter.pending_open && filter.arrived) {
        const size_t at = *filter.pending_open;
        filter.pending_open.reset();
        if (action.none() && at < shown.size()) action = SidebarAction::OpenNote{shown[at].id};
    }
    return action;
}

void dispatch_sidebar_action(QuilleryApp& app, const SidebarAction& action) {
    if (action.none()) return;
    // A copy: the request may reload the note list the shown notes come from.
    const std::vector<quillery_core::NoteSummary> shown = sidebar_shown_notes(app);
    app.dispatch_sidebar(action, shown);
}

}  // namespace ulvo_quillery::gui
