#include "sidebar_frame.hpp"

#include <algorithm>
#include <set>

#include <imgui.h>

#include "quillery_core/query.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"
#include "theme.hpp"
#include "vault_ui_state.hpp"

namespace ulvo_quillery::gui {

using sidebar_panel::SidebarAction;

const std::vector<quillery_core::NoteSummary>& filter_shown_notes(sidebar_panel::SidebarState::FilterCache& cache,
                                                                  quillery_core::Vault& vault,
                                                                  const std::vector<quillery_core::NoteSummary>& summaries,
                                                                  const std::string& filter_text) {
    const std::string query(quillery_core::trim_whitespace(filter_text));
    if (query.empty()) return summaries;
    // A refreshed note list is a new vector (its buffer moves), so buffer and size tell a change.
    if (cache.valid && cache.query == query && cache.list_data == summaries.data() && cache.list_size == summaries.size())
        return cache.shown;
    cache.query = query;
    cache.list_data = summaries.data();
    cache.list_size = summaries.size();
    cache.valid = true;
    cache.shown.clear();
    try {
        quillery_core::query::SearchOptions options;
        options.limit = 500;
        std::set<std::string> ids;
        for (const quillery_core::NoteHit& hit : quillery_core::query::search_notes(vault, query, options)) ids.insert(hit.id);
        for (const quillery_core::NoteSummary& row : summaries)
            if (ids.contains(row.id)) cache.shown.push_back(row);
    } catch (const std::exception&) {
        // A filter the index cannot search hides nothing: every note stays in the list.
        cache.shown = summaries;
    }
    return cache.shown;
}

const std::vector<quillery_core::NoteSummary>& sidebar_shown_notes(QuilleryApp& app) {
    return filter_shown_notes(app.sidebar.filter, app.vault, app.note_summaries, app.sidebar_search);
}

SidebarAction sidebar_panel_frame(QuilleryApp& app) {
    const std::vector<quillery_core::NoteSummary>& shown = sidebar_shown_notes(app);
    const quillery_core::NoteSort sort_before = app.note_sort;

    std::string new_note_folder;
    bool listed = false;
    if (app.open_note_id) {
        for (const quillery_core::NoteSummary& row : app.note_summaries)
            if (row.id == *app.open_note_id) {
                new_note_folder = quillery_core::folder_from_vault_rel_path(row.path);
                listed = true;
                break;
            }
    }
    if (!listed) new_note_folder = app.selected_folder.value_or("");

    std::vector<std::pair<std::string, std::string>> templates;
    templates.reserve(app.templates.size());
    for (const templates::Template& t : app.templates) templates.emplace_back(t.id, t.label);

    const sidebar_panel::SidebarOutcome outcome = sidebar_panel::show_sidebar(
        app.sidebar, {.shown = shown,
                      .folders = app.folders,
                      .open_note = app.open_note_id,
                      .keyboard_index = app.sidebar_keyboard_index,
                      .selected_folder = app.selected_folder,
                      .new_note_folder = new_note_folder,
                      .new_folder_row = app.new_folder_row,
                      .rename_row = app.rename_row,
                      .note_sort = app.note_sort,
                      .filter_text = app.sidebar_search,
                      .selection = app.selection,
                      .open_set = app.ui_state.open_folders,
                      .templates = templates,
                      .folder_templates = app.ui_state.folder_default_templates});
    if (outcome.open_set_changed) {
        try {
            vault_ui_state::save_vault_ui_state(app.vault.root, app.ui_state);
        } catch (const std::exception&) {
            // The folders stay open in this window; the next save of the state writes them.
        }
    }
    // The shown notes of this frame stay as they were; the next frame shows the new order.
    if (app.note_sort != sort_before) app.refresh_note_list();
    return outcome.action;
}

void dispatch_sidebar_action(QuilleryApp& app, const SidebarAction& action) {
    if (action.kind != SidebarAction::Kind::OpenNote) return;
    app.graph_page_open = false;
    app.selection.clear();
    app.selection_anchor = action.id;
    if (app.open_note_id == action.id) return;
    if (app.has_unsaved_changes()) {
        UnsavedDialogKind question;
        question.kind = UnsavedDialogKind::Kind::OpenNote;
        question.note_id = action.id;
        app.pending_question = question;
        return;
    }
    app.load_note(action.id);
}

void draw_left_sidebar_panel(QuilleryApp& app) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const float width = std::clamp(main->WorkSize.x * 0.28f, 240.0f, 340.0f);
    ImGui::SetNextWindowPos(main->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(width, main->WorkSize.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::PANEL_BG);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::Begin("##leftpanel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    const SidebarAction action = sidebar_panel_frame(app);
    ImGui::End();
    dispatch_sidebar_action(app, action);
}

}  // namespace ulvo_quillery::gui
