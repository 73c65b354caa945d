// What the title bar, the sidebar, the palette and the dialogs ask the window to do with notes,
// folders and imports. Every outcome is reported in the status line.
#include "quillery_app.hpp"

#include <algorithm>

#include <SQLiteCpp/Statement.h>
#include <imgui.h>

#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_editor/highlight.hpp"
#include "suite.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;

namespace {

// A key that is the folder `old_path` or lies below it, re-rooted at `new_path`; none otherwise.
std::optional<std::string> remapped(const std::string& key, const std::string& old_path, const std::string& new_path) {
    if (key == old_path) return new_path;
    if (key.size() > old_path.size() && key.starts_with(old_path) && key[old_path.size()] == '/')
        return new_path + key.substr(old_path.size());
    return std::nullopt;
}

// The note has a file or a live index row: deleting it deletes something.
bool note_is_there(const quillery_core::Vault& vault, const std::string& id) {
    try {
        std::error_code ec;
        if (fs::exists(vault.note_path(id), ec)) return true;
        SQLite::Statement q(vault.conn, "SELECT 1 FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
        q.bind(1, id);
        return q.executeStep();
    } catch (const std::exception&) {
        // An id the vault refuses (unsafe) or an index it cannot read: let the deletion report it.
        return true;
    }
}

// `id` is the open note and its file no longer reads as it (emptied, another note, another
// program's text, a folder): moving or deleting that file would carry off or destroy what is
// there, while the window holds the note's only copy.
bool open_file_not_the_note(const QuilleryApp& app, const std::string& id) {
    if (app.open_note.id != id) return false;
    using Found = quillery_core::SaveBase::Found;
    const Found found = quillery_core::read_file_for_save(app.open_file_path(), id, app.open_note.file.last_known).found;
    return found != Found::Note && found != Found::Missing;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

void save_ui_state_quietly(const quillery_core::Vault& vault, const vault_ui_state::VaultUiState& state) {
    try {
        vault_ui_state::save_vault_ui_state(vault.root, state);
    } catch (const std::exception&) {
        // The open folders are a convenience: a failed save is not worth a message.
    }
}

// After notes moved into `folder` ("" for the vault root): the move dialog closes, the list is
// read again, and the sidebar selects the folder, opened down to it.
void show_moved_into(QuilleryApp& app, const std::string& folder) {
    app.modals.move_to_folder_input.reset();
    app.modals.move_targets.clear();
    app.refresh_note_list();
    if (folder.empty()) {
        app.sidebar_values.selected_folder.reset();
        return;
    }
    app.sidebar_values.selected_folder = folder;
    app.expand_folder_path(folder);
}

}  // namespace

std::string QuilleryApp::folder_of_listed_note(const std::string& id) const {
    for (const quillery_core::NoteSummary& row : note_summaries)
        if (row.id == id) return quillery_core::folder_from_vault_rel_path(row.path);
    return "";
}

std::string QuilleryApp::default_new_note_folder() const {
    if (open_note.id) {
        for (const quillery_core::NoteSummary& row : note_summaries)
            if (row.id == *open_note.id) return quillery_core::folder_from_vault_rel_path(row.path);
    }
    if (sidebar_values.selected_folder) return *sidebar_values.selected_folder;
    return "";
}

// ---- Creating notes --------------------------------------------------------------------------

void QuilleryApp::create_note_in_folder(const std::optional<std::string>& folder) {
    const std::string target = folder ? *folder : default_new_note_folder();
    std::string name = "blank";
    auto entry = ui_state.folder_default_templates.find(target);
    if (entry != ui_state.folder_default_templates.end() && !entry->second.empty() && entry->second != "blank" &&
        templates::find_template(templates, entry->second))
        name = entry->second;
    create_from_template_in(name, target);
}

void QuilleryApp::create_from_template_in(const std::string& template_name, const std::optional<std::string>& folder) {
    settle_index_writes();  // what the autosave left to index goes first
    refresh_templates();
    std::optional<templates::Template> tmpl = templates::find_template(templates, template_name);
    if (!tmpl) {
        status = status_texts::unknown_template(template_name);
        return;
    }
    // The new note replaces the buffer: its changes are written first, and kept when that fails.
    if (has_unsaved_changes()) {
        if (!save_current(false)) return;  // the save's error stays in the status line
    }
    std::string ticket;
    if (open_note.editor) {
        for (const auto& [key, value] : open_note.editor->meta_rows) {
            if (quillery_core::trim_whitespace(key) == "ticket") {
                ticket = std::string(quillery_core::trim_whitespace(value));
                break;
            }
        }
    }
    templates::TemplateContext context = templates::TemplateContext::for_template(*tmpl, ticket);
    quillery_core::Note note = templates::note_from_template_with_expand(*tmpl, context);
    const std::string target = folder ? *folder : default_new_note_folder();
    try {
        note.path = vault.note_path_in_folder(target, note.frontmatter.id);
        vault.write_note(note);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    switches.graph_page_open = false;
    refresh_note_list();
    load_note(note.frontmatter.id);
    status = status_texts::created_from(tmpl->label, target);
}

void QuilleryApp::apply_title_from_h1() {
    if (!open_note.editor) {
        status = status_texts::open_note_first();
        return;
    }
    open_note.editor->sync_edit_to_rope();
    std::optional<std::string> heading = quillery_editor::highlight::first_atx_heading(open_note.editor->text);
    if (!heading) {
        status = status_texts::no_heading();
        return;
    }
    open_note.editor->set_title(*heading);
    stamp_on_change();
    status = status_texts::title_from_heading(*heading);
}

void QuilleryApp::pick_ticket_in_ruckle() {
    if (!open_note.id) {
        status = status_texts::open_note_first();
        return;
    }
    try {
        suite::open_ruckle_attach_note(*open_note.id, url_opener);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    status = status_texts::opened_ruckle();
}

void QuilleryApp::apply_external_import_report(quillery_core::ExternalImportReport report) {
    refresh_note_list();
    status = status_texts::imported(report.imported, report.updated, report.skipped, report.attachments_skipped,
                                    report.errors.size());
}

std::optional<std::string> QuilleryApp::open_note_deep_link() const {
    if (!open_note.id) return std::nullopt;
    // Encoded, so that an id with "&", "#" or "+" reads back as the same id.
    return "ulvo-quillery://open?id=" + suite::percent_encode(*open_note.id);
}

// ---- Folders ---------------------------------------------------------------------------------

bool QuilleryApp::copy_open_note_deep_link() {
    const std::optional<std::string> link = open_note_deep_link();
    if (!link) return false;
    ImGui::SetClipboardText(link->c_str());
    return true;
}

bool QuilleryApp::toggle_link_graph() {
    switches.graph_page_open = !switches.graph_page_open;
    if (switches.graph_page_open) {
        graph_state.focus_dim_init = true;
        // The canvas takes the keyboard, whatever route opened the page.
        drop_editor_focus_request();
        sidebar.list_focused = false;
    }
    return switches.graph_page_open;
}

void QuilleryApp::expand_folder_path(const std::string& folder) {
    if (folder.empty()) return;
    std::string path = folder;
    ui_state.open_folders.insert(path);
    for (size_t cut = path.rfind('/'); cut != std::string::npos; cut = path.rfind('/')) {
        path.resize(cut);
        ui_state.open_folders.insert(path);
    }
    save_ui_state_quietly(vault, ui_state);
}

void QuilleryApp::remap_folder_ui_keys(const std::string& old_path, const std::string& new_path) {
    std::set<std::string> open;
    for (const std::string& key : ui_state.open_folders) {
        if (std::optional<std::string> moved = remapped(key, old_path, new_path))
            open.insert(*moved);
    }
    std::erase_if(ui_state.open_folders, [&](const std::string& key) { return remapped(key, old_path, new_path).has_value(); });
    ui_state.open_folders.insert(open.begin(), open.end());

    std::vector<std::pair<std::string, std::string>> moved_templates;
    for (const auto& [key, name] : ui_state.folder_default_templates)
        if (std::optional<std::string> moved = remapped(key, old_path, new_path)) moved_templates.emplace_back(*moved, name);
    std::erase_if(ui_state.folder_default_templates,
                  [&](const auto& entry) { return remapped(entry.first, old_path, new_path).has_value(); });
    for (auto& [key, name] : moved_templates) ui_state.folder_default_templates[key] = std::move(name);

    if (sidebar_values.selected_folder)
        if (std::optional<std::string> moved = remapped(*sidebar_values.selected_folder, old_path, new_path)) sidebar_values.selected_folder = *moved;
    save_ui_state_quietly(vault, ui_state);
}

void QuilleryApp::perform_move_folder(const std::string& from, const std::string& to) {
    settle_index_writes();  // what the autosave left to index goes first
    // Whether the open note lies in the moved folder, asked before its file moves.
    const bool open_note_inside = open_note.id && [&] {
        const std::string folder = folder_of_listed_note(*open_note.id);
        return folder == from || remapped(folder, from, from).has_value();
    }();
    std::string moved;
    try {
        moved = vault.rename_folder(from, to);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    remap_folder_ui_keys(from, moved);
    expand_folder_path(moved);
    refresh_note_list();
    // Only a note whose file moved is read again, and never over unsaved changes: the buffer
    // saves by id, so it still reaches the moved file.
    if (open_note_inside && !has_unsaved_changes()) load_note(*open_note.id);
    status = status_texts::moved_folder(moved);
}

// ---- Moving notes ----------------------------------------------------------------------------

void QuilleryApp::perform_move_to_folder(const std::string& folder) {
    if (sidebar_values.selection.size() >= 2) {
        perform_move_notes_to_folder(std::vector<std::string>(sidebar_values.selection.begin(), sidebar_values.selection.end()), folder);
        return;
    }
    std::optional<std::string> id = open_note.id;
    if (!id && !sidebar_values.selection.empty()) id = *sidebar_values.selection.begin();
    if (!id) {
        status = status_texts::no_note_selected();
        return;
    }
    perform_move_note_to_folder(*id, folder);
}

void QuilleryApp::perform_move_note_to_folder(const std::string& id, const std::string& folder) {
    settle_index_writes();  // what the autosave left to index goes first
    if (open_file_not_the_note(*this, id)) {
        status = status_texts::not_moved_open();
        return;
    }
    try {
        vault.move_note(id, folder);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    show_moved_into(*this, folder);
    status = status_texts::moved_note(folder);
    if (open_note.id == id && !has_unsaved_changes()) load_note(id);
}

void QuilleryApp::request_move_note_to_folder(std::string id, std::string folder) {
    if (open_note.id == id && has_unsaved_changes()) {
        ask_unsaved(UnsavedDialogKind::move_to_folder(std::move(id), std::move(folder)));
        return;
    }
    perform_move_note_to_folder(id, folder);
}

void QuilleryApp::perform_move_notes_to_folder(const std::vector<std::string>& ids, const std::string& folder) {
    settle_index_writes();  // what the autosave left to index goes first
    size_t moved = 0;
    std::vector<std::string> failures;
    for (const std::string& id : ids) {
        if (open_file_not_the_note(*this, id)) {
            failures.push_back(status_texts::not_moved_open());
            continue;
        }
        try {
            vault.move_note(id, folder);
            moved++;
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());
        }
    }
    show_moved_into(*this, folder);
    if (open_note.id && std::find(ids.begin(), ids.end(), *open_note.id) != ids.end() && !has_unsaved_changes())
        load_note(*open_note.id);
    sidebar_values.selection.clear();
    if (!failures.empty())
        status = join(failures, "; ");
    else if (moved == 1)
        status = status_texts::moved_note(folder);
    else
        status = status_texts::moved_notes(moved, folder);
}

void QuilleryApp::request_move_notes_to_folder(std::vector<std::string> ids, std::string folder) {
    if (ids.empty()) return;
    if (ids.size() == 1) {
        request_move_note_to_folder(std::move(ids.front()), std::move(folder));
        return;
    }
    if (has_unsaved_changes() && open_note.id && std::find(ids.begin(), ids.end(), *open_note.id) != ids.end()) {
        ask_unsaved(UnsavedDialogKind::move_notes(std::move(ids), std::move(folder)));
        return;
    }
    perform_move_notes_to_folder(ids, folder);
}

// ---- Deleting notes --------------------------------------------------------------------------

void QuilleryApp::delete_notes(const std::vector<std::string>& ids) {
    settle_index_writes();  // what the autosave left to index goes first
    size_t deleted = 0;
    std::vector<std::string> missing, failures;
    for (const std::string& id : ids) {
        if (!note_is_there(vault, id)) {
            // Nothing to delete: said so, and no longer offered for selection.
            missing.push_back(id);
            sidebar_values.selection.erase(id);
            continue;
        }
        if (open_file_not_the_note(*this, id)) {
            failures.push_back(status_texts::not_deleted_open());
            continue;
        }
        try {
            vault.delete_note(id);
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());
            continue;
        }
        deleted++;
        if (open_note.id == id) {
            open_note.id.reset();
            open_note.editor.reset();
            open_note.first_unsaved_edit_at.reset();
            open_note.term_flag = false;
        }
        sidebar_values.selection.erase(id);
    }
    // The keyboard cursor is an index into the list: after rows went, it would stand on whatever
    // note moved up into its place.
    if (deleted > 0 || !missing.empty()) sidebar_values.keyboard_index.reset();
    refresh_note_list();
    if (failures.empty() && missing.empty()) {
        status = status_texts::notes_deleted(deleted);
        return;
    }
    std::vector<std::string> parts;
    if (!missing.empty()) {
        if (deleted == 1)
            parts.push_back("Note deleted");
        else if (deleted > 1)
            parts.push_back("Deleted " + std::to_string(deleted) + " notes");
        else
            parts.push_back("Nothing deleted");
        parts.push_back("not found: " + join(missing, ", "));
    }
    parts.insert(parts.end(), failures.begin(), failures.end());
    status = join(parts, "; ");
}

}  // namespace ulvo_quillery::gui
