// Carrying out what the title bar's menu and the sidebar ask for, in the frame that asked.
#include "quillery_app.hpp"

#include "status_texts.hpp"

#include <algorithm>

#include <imgui.h>

#include "command_table.hpp"
#include "folder_rules.hpp"
#include "quillery_core/config.hpp"
#include "sidebar_tree.hpp"
#include "titlebar.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;
using sidebar_tree::SidebarAction;

// ---- Title bar -------------------------------------------------------------------------------

void QuilleryApp::report_errors(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        status = e.what();
    }
}

void QuilleryApp::dispatch_titlebar(const titlebar::TitlebarAction& action,
                                    const quillery_core::vault_library::Library& vaults) {
    report_errors([&] { run_titlebar_action(action, vaults); });
}

void QuilleryApp::dispatch_sidebar(const sidebar_tree::SidebarAction& action,
                                   const std::vector<quillery_core::NoteSummary>& shown) {
    report_errors([&] { run_sidebar_action(action, shown); });
}

void QuilleryApp::run_titlebar_action(const titlebar::TitlebarAction& action,
                                      const quillery_core::vault_library::Library& vaults) {
    using K = titlebar::TitlebarAction::Kind;
    const CommandCall call{command_ids::Route::TitleBar, {}};
    switch (action.kind) {
        case K::None: break;
        case K::Command: run_command(action.command, call); break;
        case K::SwitchVault:
            // A row of the vault list rather than a command: the vault it names.
            if (action.index < vaults.size()) try_switch_vault(vaults[action.index].path);
            break;
    }
}

// ---- Sidebar ---------------------------------------------------------------------------------

namespace {

// The selection names `id` among two or more notes: requests on it concern the whole selection.
bool in_group(const std::set<std::string>& selection, const std::string& id) {
    return selection.size() >= 2 && selection.contains(id);
}

// The sidebar's longer requests, each carried out on its own.

// An inline folder row's name was committed: the row closes, and `rule` turns its place and name
// into the path to make. None when there was no row, or when the name is refused (the status line
// says why).
struct CommittedRow {
    PendingFolder row;
    std::string path;
};
std::optional<CommittedRow> take_committed_row(QuilleryApp& app, std::optional<PendingFolder>& slot,
                                               folder_rules::PathOrRefusal (*rule)(std::string_view, std::string_view)) {
    std::optional<PendingFolder> row = std::move(slot);
    slot.reset();
    if (!row) return std::nullopt;
    folder_rules::PathOrRefusal path = rule(row->path, row->name);
    if (const auto* refused = std::get_if<folder_rules::Refused>(&path)) {
        app.status = refused->message;
        return std::nullopt;
    }
    return CommittedRow{std::move(*row), std::move(std::get<std::string>(path))};
}

// The new-folder row's name was committed: creates the folder (or says why not).
void commit_new_folder(QuilleryApp& app) {
    const std::optional<CommittedRow> committed = take_committed_row(app, app.sidebar_values.new_folder_row, folder_rules::new_folder_path);
    if (!committed) return;
    try {
        const std::string created = app.vault.create_folder(committed->path);
        app.sidebar_values.selected_folder = created;
        app.expand_folder_path(created);
        app.refresh_note_list();
        app.status = status_texts::created_folder(created);
    } catch (const std::exception& e) {
        app.status = e.what();
    }
}

// A folder dropped onto `target`: moved, refused, or asked about when the open note with unsaved
// changes lies inside it.
void move_folder(QuilleryApp& app, const std::string& folder, const std::string& target) {
    const folder_rules::MoveFolderPlan plan = folder_rules::plan_move_folder(folder, target);
    if (plan.kind == folder_rules::MoveFolderPlan::Kind::Nothing) return;
    if (plan.kind == folder_rules::MoveFolderPlan::Kind::IntoItself) {
        app.status = status_texts::folder_into_itself();
        return;
    }
    if (app.has_unsaved_changes() && app.open_note.id) {
        const std::string open_folder = app.folder_of_listed_note(*app.open_note.id);
        if (open_folder == folder || folder_rules::is_under(open_folder, folder)) {
            app.ask_unsaved(UnsavedDialogKind::move_folder(folder, plan.destination));
            return;
        }
    }
    app.perform_move_folder(folder, plan.destination);
}

// Shift+click on `id`: selects the shown notes from the anchor (else the open note) to it.
void select_range(QuilleryApp& app, const std::string& id, const std::vector<quillery_core::NoteSummary>& shown) {
    std::optional<std::string> anchor = app.sidebar_values.selection_anchor ? app.sidebar_values.selection_anchor : app.open_note.id;
    auto position = [&](const std::string& note) -> std::optional<size_t> {
        for (size_t i = 0; i < shown.size(); i++)
            if (shown[i].id == note) return i;
        return std::nullopt;
    };
    std::optional<size_t> a = anchor ? position(*anchor) : std::nullopt;
    if (!a) {
        app.sidebar_values.selection.insert(id);
        app.sidebar_values.selection_anchor = id;
        return;
    }
    std::optional<size_t> b = position(id);
    if (!b) return;
    app.sidebar_values.selection.clear();
    for (size_t i = std::min(*a, *b); i <= std::max(*a, *b); i++) app.sidebar_values.selection.insert(shown[i].id);
    app.sidebar_values.selection_anchor = anchor;
}

// The rename row's name was committed: renames the folder, keeps its open marks and defaults, and
// reads the open note again when its file moved.
void commit_rename(QuilleryApp& app) {
    app.settle_index_writes();  // what the autosave left to index goes first
    const std::optional<CommittedRow> committed = take_committed_row(app, app.sidebar_values.rename_row, folder_rules::rename_path);
    if (!committed) return;
    const std::string& old_path = committed->row.path;
    const std::string& renamed = committed->path;
    if (renamed == old_path) return;
    const bool open_note_inside = app.open_note.id && [&] {
        const std::string folder = app.folder_of_listed_note(*app.open_note.id);
        return folder == old_path || folder_rules::is_under(folder, old_path);
    }();
    try {
        const std::string result = app.vault.rename_folder(old_path, renamed);
        app.remap_folder_ui_keys(old_path, result);
        app.expand_folder_path(result);
        app.refresh_note_list();
        // Only a note whose file moved is read again, never over unsaved changes.
        if (open_note_inside && !app.has_unsaved_changes()) app.load_note(*app.open_note.id);
        app.status = status_texts::renamed_folder(result);
    } catch (const std::exception& e) {
        app.status = e.what();
    }
}

// Sets or clears the folder's default template and saves ui-state.json (errors dropped).
void set_folder_template(QuilleryApp& app, const std::string& folder, const std::optional<std::string>& template_id) {
    app.ui_state.set_folder_default_template(folder, template_id);
    try {
        vault_ui_state::save_vault_ui_state(app.vault.root, app.ui_state);
    } catch (const std::exception&) {
        // The default still applies in this session.
    }
    if (!template_id || *template_id == "blank") {
        app.status = status_texts::default_template_cleared(folder);
    } else {
        std::optional<templates::Template> found = templates::find_template(app.templates, *template_id);
        app.status = status_texts::default_template(folder, found ? found->label : *template_id);
    }
}

// Carries out each kind of sidebar request, one overload per kind.
struct SidebarRun {
    QuilleryApp& app;
    const std::vector<quillery_core::NoteSummary>& shown;  // the note list the sidebar showed

    // The request concerns the selection when it holds `id` among others, else `id` alone.
    std::vector<std::string> group_or_single(const std::string& id) const {
        if (in_group(app.sidebar_values.selection, id)) return {app.sidebar_values.selection.begin(), app.sidebar_values.selection.end()};
        return {id};
    }
    // Focuses the selection on a note: a group that holds it stays; else it alone is selected
    // and, when it is not open, opened (or asked about).
    void focus_selection_on(const std::string& id) const {
        if (!in_group(app.sidebar_values.selection, id)) {
            app.sidebar_values.selection.clear();
            app.sidebar_values.selection.insert(id);
        }
        if (app.sidebar_values.selection.size() == 1 && app.open_note.id != id) app.open_with_question(id);
    }
    void new_folder_row_in(const std::string& parent) const {
        if (!parent.empty()) app.expand_folder_path(parent);
        app.sidebar_values.new_folder_row = PendingFolder{parent, "", true};
    }
    void move_notes(const std::string& id, const std::string& target) const {
        std::vector<std::string> ids = group_or_single(id);
        if (ids.size() >= 2) app.request_move_notes_to_folder(std::move(ids), target);
        else app.request_move_note_to_folder(id, target);
    }

    void operator()(const SidebarAction::None&) const {}
    void operator()(const SidebarAction::OpenNote& a) const {
        app.switches.graph_page_open = false;
        app.sidebar_values.selection.clear();
        app.sidebar_values.selection_anchor = a.id;
        // The open note clicked again is read anew from its file (after the question when it has
        // unsaved changes), like any other note.
        const bool asked = app.question_open();
        app.open_with_question(a.id);
        // Cancel goes back to the edits the question is about, not to the list.
        if (!asked && app.question_open()) app.questions.keys_return = command_ids::KeysTo::Editor;
        // Opened from the list: the list keeps the keyboard, so its arrows and Enter go on moving
        // over the notes and never reach the editor.
        if (app.open_note.id == a.id) app.switches.focus_editor_request = false;
    }
    void operator()(const SidebarAction::NewNote&) const {
        app.run_command(command_ids::CommandId::NewNote, CommandCall{command_ids::Route::Sidebar, {}});
    }
    void operator()(const SidebarAction::NewFolder&) const {
        std::string parent;
        if (app.open_note.id && std::any_of(app.note_summaries.begin(), app.note_summaries.end(),
                                            [&](const auto& row) { return row.id == *app.open_note.id; }))
            parent = app.folder_of_listed_note(*app.open_note.id);
        else if (app.sidebar_values.selected_folder)
            parent = *app.sidebar_values.selected_folder;
        new_folder_row_in(parent);
    }
    void operator()(const SidebarAction::NewNoteInFolder& a) const {
        app.sidebar_values.selected_folder = a.folder;
        app.create_note_in_folder(a.folder);
    }
    void operator()(const SidebarAction::NewSubfolder& a) const {
        app.sidebar_values.selected_folder = a.folder;
        new_folder_row_in(a.folder);
    }
    void operator()(const SidebarAction::CommitPendingFolder&) const { commit_new_folder(app); }
    void operator()(const SidebarAction::CancelPendingFolder&) const { app.sidebar_values.new_folder_row.reset(); }
    void operator()(const SidebarAction::MoveNotePrompt& a) const {
        // The modal starts at the row's folder, taken before the selection changes.
        std::vector<std::string> notes = group_or_single(a.id);
        std::erase(notes, a.id);
        notes.insert(notes.begin(), a.id);
        focus_selection_on(a.id);
        // The modal moves the chosen note (or its group), even while another note stays open
        // behind an unsaved-changes question.
        app.run_command(command_ids::CommandId::MoveToFolder, CommandCall{command_ids::Route::Sidebar, std::move(notes)});
    }
    void operator()(const SidebarAction::MoveNoteToRoot& a) const { move_notes(a.id, ""); }
    void operator()(const SidebarAction::MoveNoteToFolder& a) const { move_notes(a.id, a.target); }
    void operator()(const SidebarAction::DeleteNote& a) const {
        focus_selection_on(a.id);
        // Exactly the chosen note (or its group): never the note that happens to be open.
        app.run_command(command_ids::CommandId::DeleteNote, CommandCall{command_ids::Route::Sidebar, group_or_single(a.id)});
    }
    void operator()(const SidebarAction::MoveNotesToFolder& a) const { app.request_move_notes_to_folder(a.ids, a.target); }
    void operator()(const SidebarAction::MoveFolder& a) const { move_folder(app, a.folder, a.target); }
    void operator()(const SidebarAction::ToggleSelect& a) const {
        if (!app.sidebar_values.selection.erase(a.id)) app.sidebar_values.selection.insert(a.id);
        app.sidebar_values.selection_anchor = a.id;
    }
    void operator()(const SidebarAction::SelectRange& a) const { select_range(app, a.id, shown); }
    void operator()(const SidebarAction::StartRenameFolder& a) const {
        app.sidebar_values.new_folder_row.reset();
        app.expand_folder_path(a.folder);
        app.sidebar_values.rename_row = PendingFolder{a.folder, folder_rules::last_segment(a.folder), true};
    }
    void operator()(const SidebarAction::CommitRename&) const { commit_rename(app); }
    void operator()(const SidebarAction::CancelRename&) const { app.sidebar_values.rename_row.reset(); }
    void operator()(const SidebarAction::DeleteFolder& a) const { app.delete_folder(a.folder); }
    void operator()(const SidebarAction::SetFolderTemplate& a) const { set_folder_template(app, a.folder, a.template_id); }
};

}  // namespace

void QuilleryApp::run_sidebar_action(const sidebar_tree::SidebarAction& action,
                                     const std::vector<quillery_core::NoteSummary>& shown) {
    std::visit(SidebarRun{*this, shown}, action.value);
}

void QuilleryApp::delete_folder(const std::string& folder) {
    settle_index_writes();  // what the autosave left to index goes first
    try {
        vault.delete_folder(folder);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    auto gone = [&](const std::string& path) { return path == folder || folder_rules::is_under(path, folder); };
    std::erase_if(ui_state.open_folders, gone);
    std::erase_if(ui_state.folder_default_templates, [&](const auto& entry) { return gone(entry.first); });
    if (sidebar_values.selected_folder && gone(*sidebar_values.selected_folder)) sidebar_values.selected_folder.reset();
    if (sidebar_values.rename_row && gone(sidebar_values.rename_row->path)) sidebar_values.rename_row.reset();
    try {
        vault_ui_state::save_vault_ui_state(vault.root, ui_state);
    } catch (const std::exception&) {
        // The folder is gone either way; the state file catches up with the next save.
    }
    refresh_note_list();
    status = status_texts::deleted_folder(folder);
}

}  // namespace ulvo_quillery::gui
