// Saving the open note or template and switching vaults: what the actions and dialogs need of the
// note lifecycle.
#include "quillery_app.hpp"

#include <cstdio>

#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_save.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;

namespace {

// What a save writes the buffer into. A file whose stamp has not moved since the window itself
// read or wrote it holds the note last known (the same test that finds another program's
// changes): its keys are taken from that, without reading a long file again only to replace its
// body.
// `body_from_buffer`: the body the base brings is replaced by the buffer's (only then is the
// file's own body left unread).
quillery_core::SaveBase save_base(const quillery_core::Vault& vault, const std::string& id,
                                  const disk_sync::NoteFile& file, bool body_from_buffer) {
    if (body_from_buffer && file.holds_last_known && file.last_known.frontmatter.id == id) {
        fs::path path = vault.note_path(id);
        if (quillery_core::file_stamp(path) == file.holds_last_known) {
            quillery_core::SaveBase base;
            base.note.path = std::move(path);
            base.note.frontmatter = file.last_known.frontmatter;
            return base;
        }
    }
    return vault.read_note_for_save(id, file.last_known);
}

// The index writer reads the note's file itself: it needs the note's id and path, not its body.
quillery_core::Note without_body(const quillery_core::Note& note) {
    quillery_core::Note out;
    out.path = note.path;
    out.frontmatter = note.frontmatter;
    return out;
}

// Lends the buffer's text to the note for its write and takes it back when the write is done or
// has failed: a long body is written without a copy.
class BodyLoan {
public:
    BodyLoan(std::string& note_body, std::string& text) : note_body_(note_body), text_(text) { note_body_.swap(text_); }
    ~BodyLoan() { note_body_.swap(text_); }
    BodyLoan(const BodyLoan&) = delete;
    BodyLoan& operator=(const BodyLoan&) = delete;

private:
    std::string& note_body_;
    std::string& text_;
};

}  // namespace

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
        status = status_texts::saved_template(auto_save, editing_template->string());
        return true;
    }
    if (!open_note_id) return true;
    // A save by hand indexes at once: the autosave's indexing still queued goes first.
    if (!auto_save) settle_index_writes();
    // Another program may have saved the note since: its text is never overwritten unasked.
    check_open_note_file();
    if (note_file.conflict) {
        if (!auto_save) ask_disk_change();
        status = status_texts::changed_on_disk();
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
    // The stamp of the file as written, taken from the written file itself: whatever the index
    // writer reads is this version or a newer one, which has another stamp, and a file another
    // program writes over it right away is never taken for ours.
    std::optional<quillery_core::FileStamp> written;
    try {
        base = save_base(vault, *open_note_id, note_file, editor.has_value());
        note = std::move(base.note);
        if (editor) {
            editor->sync_edit_to_rope();
            editor->apply_keys_to_note(note);
        }
        if (auto_save && !index_unavailable) {
            if (editor) {
                BodyLoan loan(note.body, editor->text);
                index_later = quillery_core::write_note_leaving_index(vault, note, &written);
            } else {
                index_later = quillery_core::write_note_leaving_index(vault, note, &written);
            }
        }
        if (!index_later) {
            if (editor) note.body = editor->text;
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
        index_writer->submit(without_body(note));
        // The writer indexes this version: the watcher need not read it again.
        if (vault_watcher && written) vault_watcher->own_write(vault.root, note.path, *written, note.frontmatter.id);
    }
    if (index_later && editor) {
        // The file holds the buffer's text; the copy known as the file's goes where the last
        // one was, without fresh memory for a long body at every save.
        std::string body = std::move(note_file.last_known.body);
        body.clear();
        if (body.capacity() < editor->text.size())
            body.reserve(editor->text.size() + quillery_core::typing_room(editor->text));
        body.append(editor->text);
        note.body = std::move(body);
    }
    if (editor) {
        // Only a rename's link rewrite changes the body on the way to the file.
        if (index_later || editor->text == note.body)
            editor->dirty = false;
        else
            editor = quillery_editor::buffer::EditorBuffer::from_note(note);
        term_flag = editor->has_term_tag();
    }
    if (!index_later) written = quillery_core::file_stamp(note.path);
    note_file = disk_sync::NoteFile{std::move(note), written};
    note_file.holds_last_known = written;
    autosave_stamp.reset();
    status = status_texts::saved(auto_save, rewritten, base);
    // With the indexing still to come, the lists are read again when it is done.
    if (!index_later) refresh_note_list();
    return true;
}

void QuilleryApp::take_index_writes() {
    if (!index_writer) return;
    index_writer::Finished done = index_writer->take_finished();
    if (done.jobs == 0) return;
    if (!done.errors.empty()) status = done.errors.back();
    // The watcher passed these files over as indexed by the writer: it tries them once more.
    if (vault_watcher)
        for (const fs::path& file : done.failed) vault_watcher->index_again(index_writer->root(), file);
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
        status = status_texts::cannot_open_vault(e.what());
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
    status = watcher_error ? status_texts::watcher_failed(*watcher_error) : status_texts::switched_vault(folder);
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
