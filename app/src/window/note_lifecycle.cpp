// Opening, saving and leaving notes, switching the window to another vault, carrying out requests
// from outside, and reloading the lists the views show.
#include <set>

#include "gui.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/text.hpp"
#include "window_common.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;
using quillery_core::ipc::PendingAction;

bool QuilleryApp::has_unsaved_changes() const { return editor && editor->dirty; }

bool QuilleryApp::save_current(bool autosave) {
    if (editing_template) {
        const fs::path path = *editing_template;
        try {
            quillery_core::Note note = quillery_core::Note::read(path);
            if (editor) {
                editor->sync_edit_to_rope();
                editor->apply_to_note(note);
            }
            note.path = path;
            note.touch_updated();
            note.write();
        } catch (const std::exception& e) {
            status = e.what();
            return false;
        }
        autosave_stamp.reset();
        if (editor) editor->dirty = false;
        refresh_templates();
        status = (autosave ? "Auto-saved template " : "Saved template ") + path.string();
        return true;
    }
    if (!open_note_id) return true;

    quillery_core::Note note;
    size_t rewritten = 0;
    try {
        note = vault.read_note(*open_note_id);
        if (editor) {
            editor->sync_edit_to_rope();
            editor->apply_to_note(note);
        }
        rewritten = vault.write_note(note);
    } catch (const std::exception& e) {
        // The buffer, its dirty flag and the stamp stay: the autosave tries again next frame.
        status = e.what();
        return false;
    }
    if (editor) {
        if (editor->text == note.body)
            editor->dirty = false;
        else
            editor = quillery_editor::buffer::EditorBuffer::from_note(note);
        term_flag = editor->has_term_tag();
    }
    autosave_stamp.reset();
    if (rewritten > 0)
        status = "Saved. Updated " + std::to_string(rewritten) + " wiki link(s) after rename.";
    else
        status = autosave ? "Saved (auto)." : "Saved.";
    refresh_note_list();
    return true;
}

void QuilleryApp::load_note(const std::string& id) {
    quillery_core::Note note;
    try {
        note = vault.read_note(id);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    editing_template.reset();
    term_flag = note.has_term_tag();
    editor = quillery_editor::buffer::EditorBuffer::from_note(note);
    open_note_id = id;

    std::string folder;
    bool found = false;
    for (const quillery_core::NoteSummary& row : note_summaries) {
        if (row.id == id) {
            folder = quillery_core::folder_from_vault_rel_path(row.path);
            found = true;
            break;
        }
    }
    if (!found || folder.empty()) {
        fs::path rel = note.path.lexically_relative(vault.root);
        std::string text = quillery_core::config::utf8_lossy((rel.empty() ? note.path : rel).generic_string());
        for (char& c : text)
            if (c == '\\') c = '/';
        folder = quillery_core::folder_from_vault_rel_path(text);
    }
    selected_folder = folder.empty() ? std::nullopt : std::optional<std::string>(folder);

    autosave_stamp.reset();
    tag_input.clear();
    std::erase(recent_note_ids, id);
    recent_note_ids.insert(recent_note_ids.begin(), id);
    if (recent_note_ids.size() > 15) recent_note_ids.resize(15);
    try {
        vault.set_last_opened(id);
    } catch (const std::exception&) {
    }
    status = "Opened " + note.frontmatter.title;
    focus_editor_request = true;
}

void QuilleryApp::switch_vault(const std::string& folder_text) {
    const std::string folder = settings::expand_home(folder_text);
    std::optional<quillery_core::Vault> opened;
    try {
        opened.emplace(quillery_core::Vault::open(folder));
    } catch (const std::exception& e) {
        status = std::string("Cannot open vault: ") + e.what();
        return;
    }
    vault_watcher.reset();
    std::optional<std::string> watcher_error;
    try {
        vault_watcher.emplace(quillery_core::VaultWatcher::spawn(opened->root));
    } catch (const std::exception& e) {
        watcher_error = e.what();
    }
    vault = std::move(*opened);
    tray.set_vault_root(vault.root);

    editor.reset();
    open_note_id.reset();
    editing_template.reset();
    autosave_stamp.reset();
    term_flag = false;
    tag_input.clear();
    graph_page_open = false;
    graph_state = GraphLayoutCache{};
    preview_textures.clear();
    sidebar_search.clear();
    sidebar_keyboard_index.reset();
    selected_folder.reset();
    // Everything that names notes or folders of the old vault goes with it: a later delete or move
    // would otherwise act on ids that mean nothing here (or another note).
    selection.clear();
    selection_anchor.reset();
    delete_confirmation = false;
    move_to_folder_input.reset();
    attach_ticket_input.reset();
    new_folder_row.reset();
    rename_row.reset();
    pending_editor_selection.reset();
    find_state = FindState{};
    ui_state = vault_ui_state::load_vault_ui_state(vault.root);

    refresh_note_list();
    refresh_templates();
    settings::remember_vault(settings, folder);
    try {
        settings::save_settings(settings);
    } catch (const std::exception&) {
    }
    try {
        quillery_core::config::sync_mcp_vault_path(folder);
    } catch (const std::exception&) {
    }
    try {
        if (std::optional<std::string> last = vault.meta().last_opened_note_id) load_note(*last);
    } catch (const std::exception&) {
    }
    status = watcher_error ? "Vault opened but watcher failed: " + *watcher_error : "Switched vault: " + folder;
}

void QuilleryApp::try_switch_vault(const std::string& folder_text) {
    const std::string folder = settings::expand_home(folder_text);
    if (folder == root_text(vault)) return;
    if (has_unsaved_changes()) {
        UnsavedDialogKind question;
        question.kind = UnsavedDialogKind::Kind::SwitchVault;
        question.folder = folder;
        pending_question = question;
        return;
    }
    switch_vault(folder);
}

void QuilleryApp::apply_pending_action(PendingAction action) {
    switch (action.kind) {
        case PendingAction::Kind::Open: {
            // The id comes from a file anyone can write: it never reaches a path unchecked.
            try {
                quillery_core::require_safe_outside_id(action.id);
            } catch (const std::exception& e) {
                status = e.what();
                return;
            }
            if (has_unsaved_changes()) {
                UnsavedDialogKind question;
                question.kind = UnsavedDialogKind::Kind::OpenNote;
                question.note_id = action.id;
                pending_question = question;
            } else {
                load_note(action.id);
            }
            break;
        }
        case PendingAction::Kind::Search:
            palette_open = true;
            palette_focus_request = true;
            refresh_templates();
            palette_query = action.query;
            refresh_palette_hits();
            break;
        case PendingAction::Kind::Summon:
            palette_open = true;
            palette_focus_request = true;
            refresh_templates();
            refresh_palette_hits();
            break;
    }
}

void QuilleryApp::finish_deferred_handoff_if_any() {
    if (!deferred_handoff) return;
    quillery_core::ipc::PendingHandoff handoff = std::move(*deferred_handoff);
    deferred_handoff.reset();
    if (handoff_target(handoff) == root_text(vault)) {
        apply_pending_action(std::move(handoff.action));
        return;
    }
    try {
        quillery_core::ipc::write_handoff(handoff);
    } catch (const std::exception&) {
    }
}

void QuilleryApp::refresh_note_list() {
    layout.list_generation++;
    try {
        note_summaries = quillery_core::list_note_summaries_from_vault(vault, note_sort);
    } catch (const std::exception&) {
        note_summaries.clear();
    }
    try {
        folders = vault.list_folders();
    } catch (const std::exception&) {
        folders.clear();
    }
    refresh_meta_keys();
}

void QuilleryApp::refresh_meta_keys() {
    try {
        meta_keys = quillery_core::index::list_meta_keys(vault.conn);
    } catch (const std::exception&) {
        meta_keys.clear();
    }
}

void QuilleryApp::refresh_templates() {
    templates::TemplateListing listing = templates::list_templates(vault.root);
    templates = std::move(listing.templates);
    if (!listing.errors.empty()) status = "Skipped " + std::to_string(listing.errors.size()) + " template file(s).";
}

void QuilleryApp::refresh_palette_hits() {
    std::vector<quillery_core::NoteHit> hits;
    try {
        quillery_core::query::SearchOptions options;
        options.limit = 20;
        hits = quillery_core::query::search_notes(vault, palette_query, options);
    } catch (const std::exception&) {
        hits.clear();
    }
    if (quillery_core::trim_whitespace(palette_query).empty() && !recent_note_ids.empty()) {
        std::vector<quillery_core::NoteHit> merged;
        std::set<std::string> seen;
        for (const std::string& id : recent_note_ids) {
            if (!seen.insert(id).second) continue;
            try {
                quillery_core::Note note = vault.read_note(id);
                merged.push_back({id, note.frontmatter.title, note.path.string(), note.frontmatter.updated, std::nullopt});
            } catch (const std::exception&) {
            }
        }
        for (quillery_core::NoteHit& hit : hits)
            if (seen.insert(hit.id).second) merged.push_back(std::move(hit));
        hits = std::move(merged);
    }
    palette_hits = std::move(hits);
    palette_selected = 0;
}

}  // namespace ulvo_quillery::gui
