// Saving the open note or template and switching vaults: what the actions and dialogs need of the
// note lifecycle.
#include "quillery_app.hpp"

#include <cstdio>

#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_save.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;

bool QuilleryApp::save_current(bool auto_save) {
    if (editing_template) {
        quillery_core::Note note;
        try {
            note = quillery_core::Note::read(*editing_template);
            if (editor) {
                editor->sync_edit_to_rope();
                editor->apply_to_note(note);
            }
            note.path = *editing_template;
            note.touch_updated();
            note.write();
        } catch (const std::exception& e) {
            status = e.what();
            return false;
        }
        autosave_stamp.reset();
        if (editor) editor->dirty = false;
        refresh_templates();
        status = (auto_save ? "Auto-saved template " : "Saved template ") + editing_template->string();
        return true;
    }
    if (!open_note_id) return true;
    // A save by hand indexes at once: the autosave's indexing still queued goes first.
    if (!auto_save) settle_index_writes();
    // Another program may have saved the note since: its text is never overwritten unasked.
    check_open_note_file();
    if (note_file.conflict) {
        if (!auto_save) ask_disk_change();
        status = disk_sync::kChangedOnDisk;
        return false;
    }
    size_t rewritten = 0;
    quillery_core::Note note;
    // A save of this note writes this note: a file that no longer holds it (emptied, cut short,
    // another note's, deleted) gets the buffer with the keys last known, under this note's id.
    quillery_core::SaveBase base;
    // The autosave writes the file here and leaves the note's index rows to the index writer's
    // thread (a large note's full-text row is most of a save), unless the title changed: the
    // links to the old title are then rewritten here, with the index as it stands.
    bool index_later = false;
    try {
        base = vault.read_note_for_save(*open_note_id, note_file.last_known);
        note = std::move(base.note);
        if (editor) {
            editor->sync_edit_to_rope();
            editor->apply_to_note(note);
        }
        if (auto_save && !index_unavailable) index_later = quillery_core::write_note_leaving_index(vault, note);
        if (!index_later) {
            settle_index_writes();
            rewritten = vault.write_note(note);
        }
    } catch (const std::exception& e) {
        status = e.what();
        return false;
    }
    if (index_later) {
        if (!index_writer || index_writer->root() != vault.root)
            index_writer = std::make_unique<index_writer::IndexWriter>(vault.root, wake);
        index_writer->submit(note);
    }
    note_file = disk_sync::NoteFile{note, quillery_core::file_stamp(note.path)};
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
        status = auto_save ? "Saved (auto)." : "Saved.";
    if (base.found != quillery_core::SaveBase::Found::Note) status += " " + disk_sync::written_again_text(base);
    // With the indexing still to come, the lists are read again when it is done.
    if (!index_later) refresh_note_list();
    return true;
}

void QuilleryApp::take_index_writes() {
    if (!index_writer) return;
    index_writer::Finished done = index_writer->take_finished();
    if (done.jobs == 0) return;
    if (!done.errors.empty()) status = done.errors.back();
    refresh_note_list();
}

void QuilleryApp::settle_index_writes() {
    if (!index_writer) return;
    index_writer->wait_idle();
    take_index_writes();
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
    // The old vault's notes are indexed before it is left.
    settle_index_writes();
    index_writer.reset();
    vault_watcher.reset();
    // The start's check of the old vault's index says nothing about the new one.
    index_check_due = false;
    index_check.reset();
    std::optional<std::string> watcher_error;
    try {
        vault_watcher.emplace(quillery_core::VaultWatcher::spawn(opened->root));
    } catch (const std::exception& e) {
        watcher_error = e.what();
    }
    vault = std::move(*opened);
    index_unavailable = false;
    handles.tray.set_vault_root(vault.root);
    editor.reset();
    open_note_id.reset();
    note_file = disk_sync::NoteFile{};
    questions.disk_change_question = false;
    editing_template.reset();
    autosave_stamp.reset();
    term_flag = false;
    tag_input.clear();
    switches.graph_page_open = false;
    graph_state = GraphLayoutCache{};
    preview_textures.clear();
    sidebar_search.clear();
    sidebar_keyboard_index.reset();
    selected_folder.reset();
    // What names notes or folders of the old vault must not act in the new one.
    selection.clear();
    selection_anchor.reset();
    modals.reset();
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
        // The switch stands; the settings catch up with the next save.
    }
    try {
        quillery_core::config::sync_mcp_vault_path(folder);
    } catch (const std::exception&) {
        // mcp.json keeps the old path until the next sync.
    }
    try {
        if (std::optional<std::string> last = vault.meta().last_opened_note_id) load_note(*last);
    } catch (const std::exception&) {
        // An unreadable meta.json only means no note is reopened.
    }
    status = watcher_error ? "Vault opened but watcher failed: " + *watcher_error : "Switched vault: " + folder;
}

void QuilleryApp::try_switch_vault(const std::string& folder_text) {
    const std::string folder = settings::expand_home(folder_text);
    if (folder == quillery_core::config::utf8_lossy(vault.root.string())) return;
    if (has_unsaved_changes()) {
        ask_unsaved(UnsavedDialogKind::switch_vault(folder));
        return;
    }
    switch_vault(folder);
}

void QuilleryApp::finish_deferred_handoff_if_any() {
    std::optional<quillery_core::ipc::PendingHandoff> handoff = std::move(questions.deferred_handoff);
    questions.deferred_handoff.reset();
    if (!handoff) return;
    const std::string target = settings::expand_home(quillery_core::trim_whitespace(handoff->vault_path));
    if (target == quillery_core::config::utf8_lossy(vault.root.string())) {
        // The same checks as a request taken directly: an id from the file is refused here too.
        apply_pending_action(std::move(handoff->action));
        return;
    }
    try {
        quillery_core::ipc::write_handoff(*handoff);
    } catch (const std::exception&) {
        // A request that cannot be put back is dropped, as an unread one would be.
    }
}

}  // namespace ulvo_quillery::gui
