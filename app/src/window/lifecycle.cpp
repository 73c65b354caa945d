// Saving the open note or template and switching vaults: what the actions and dialogs need of the
// note lifecycle.
#include "quillery_app.hpp"
#include "status_texts.hpp"

#include <chrono>
#include <cstdio>

#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_save.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;

namespace {

using quillery_core::SaveBase;

// What a save writes the buffer into. A file whose stamp has not moved since the window itself
// read or wrote it holds the note last known (the same test that finds another program's
// changes): its keys are taken from that, without reading a long file again only to replace its
// body.
// `body_from_buffer`: the body the base brings is replaced by the buffer's (only then is the
// file's own body left unread). `seen` gets the file's stamp as this look found it, taken before
// the read: the write replaces only that file.
SaveBase save_base(const fs::path& path, const std::string& id, const disk_sync::NoteFile& file, bool body_from_buffer,
                   quillery_core::SeenTarget& seen) {
    seen.stamp = quillery_core::file_stamp(path);
    if (body_from_buffer && disk_sync::holds_last_known(file, id, seen.stamp)) {
        SaveBase base;
        base.note.path = path;
        base.note.frontmatter = file.last_known.frontmatter;
        return base;
    }
    SaveBase base = quillery_core::read_file_for_save(path, id, file.last_known);
    // Written where the note was last known (its file gone from there): that place as it is now.
    if (base.note.path != path) seen.stamp = quillery_core::file_stamp(base.note.path);
    return base;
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

// The save stops at another program's text: the autosave waits, a save by hand asks.
bool stop_at_their_text(QuilleryApp& app, bool auto_save) {
    app.open_note.file.conflict = true;
    if (!auto_save) app.ask_disk_change();
    app.status = status_texts::changed_on_disk();
    return false;
}

// A write that failed: the autosave waits longer before each next try and says so once; a save
// by hand shows every error. Another program's write seen right before the rename stops the save
// as any outside change does.
bool save_failed(QuilleryApp& app, bool auto_save, const std::exception& e) {
    if (dynamic_cast<const quillery_core::TargetChanged*>(&e)) return stop_at_their_text(app, auto_save);
    if (!auto_save) {
        app.status = e.what();
    } else if (disk_sync::save_failed(app.open_note.file, app.clock())) {
        app.status = status_texts::autosave_failed(e.what());
    }
    return false;
}

// Looks at the file before a save: false when the save stops here, because the file is still
// being written (the save is tried again on later frames) or holds another program's text.
bool file_ready_for_save(QuilleryApp& app, bool auto_save) {
    if (!app.open_note.file.conflict) {
        const fs::path path = app.open_file_path();
        const std::optional<quillery_core::FileStamp> now = quillery_core::file_stamp(path);
        std::error_code ec;
        // A folder or a pipe in the file's place is written to no sooner for waiting.
        if (disk_sync::needs_look(app.open_note.file, now) && now && fs::is_regular_file(path, ec) &&
            disk_sync::being_written(*now, app.wall_clock()) &&
            disk_sync::wait_for_file(app.open_note.file, app.clock(), !auto_save)) {
            app.status = status_texts::waiting_for_file();
            return false;
        }
        // Settled, or waited long enough: whatever is there now counts as a change.
        disk_sync::stop_waiting(app.open_note.file);
        app.check_open_note_file(false);
    }
    if (app.open_note.file.conflict) return stop_at_their_text(app, auto_save);
    return true;
}

bool save_template(QuilleryApp& app, bool auto_save) {
    if (!file_ready_for_save(app, auto_save)) return false;
    const fs::path path = *app.open_note.editing_template;
    quillery_core::Note note;
    std::optional<quillery_core::FileStamp> written;
    try {
        quillery_core::SeenTarget seen;
        SaveBase base = save_base(path, app.open_note.file.last_known.frontmatter.id, app.open_note.file,
                                  app.open_note.editor.has_value(), seen);
        if (disk_sync::save_onto(base, std::nullopt, disk_sync::chosen_to_write_over(app.open_note.file, seen.stamp)) ==
            disk_sync::Onto::Refuse)
            return stop_at_their_text(app, auto_save);
        note = std::move(base.note);
        if (app.open_note.editor) {
            app.open_note.editor->sync_edit_to_rope();
            app.open_note.editor->apply_to_note(note);
        }
        note.path = path;
        note.touch_updated();
        if (app.before_save_write) app.before_save_write(path);
        written = note.write(&seen);
    } catch (const std::exception& e) {
        return save_failed(app, auto_save, e);
    }
    if (app.after_save_write) app.after_save_write(path);
    app.open_note.file = disk_sync::saved(std::move(note), written);
    app.open_note.first_unsaved_edit_at.reset();
    if (app.open_note.editor) app.open_note.editor->dirty = false;
    app.refresh_templates();
    app.status = status_texts::saved_template(auto_save, path.string());
    return true;
}

// The note's file and its index rows. The autosave writes the file here and leaves the index
// rows to the index writer's thread (a large note's full-text row is most of a save), unless the
// title changed: the links to the old title are then rewritten here, with the index as it
// stands. Returns whether the indexing was left to the writer; `written` gets the stamp of the
// file as written, taken from the written file itself: whatever the index writer reads is this
// version or a newer one, which has another stamp, and a file another program writes over it
// right away is never taken for ours.
bool write_open_note(QuilleryApp& app, quillery_core::Note& note, bool auto_save, size_t& rewritten,
                     std::optional<quillery_core::FileStamp>& written, const quillery_core::SeenTarget& seen) {
    bool index_later = false;
    if (auto_save && !app.index_unavailable) {
        if (app.open_note.editor) {
            BodyLoan loan(note.body, app.open_note.editor->text);
            index_later = quillery_core::write_note_leaving_index(app.vault, note, &written, &seen);
        } else {
            index_later = quillery_core::write_note_leaving_index(app.vault, note, &written, &seen);
        }
    }
    if (!index_later) {
        if (app.open_note.editor) note.body = app.open_note.editor->text;
        app.settle_index_writes();
        rewritten = app.vault.write_note(note, &written, &seen);
    }
    return index_later;
}

// After the write: the indexing handed on, the buffer and the file as the window now knows them.
void take_written_note(QuilleryApp& app, quillery_core::Note& note, bool index_later,
                       const std::optional<quillery_core::FileStamp>& written) {
    if (index_later) {
        if (!app.index_writer || app.index_writer->root() != app.vault.root)
            app.index_writer = std::make_unique<index_writer::IndexWriter>(app.vault.root, app.wake);
        app.index_writer->submit(without_body(note));
        // The writer indexes this version: the watcher need not read it again.
        if (app.vault_watcher && written)
            app.vault_watcher->own_write(app.vault.root, note.path, *written, note.frontmatter.id);
    }
    if (index_later && app.open_note.editor) {
        // The file holds the buffer's text; the copy known as the file's goes where the last
        // one was, without fresh memory for a long body at every save.
        std::string body = std::move(app.open_note.file.last_known.body);
        body.clear();
        if (body.capacity() < app.open_note.editor->text.size())
            body.reserve(app.open_note.editor->text.size() + quillery_core::typing_room(app.open_note.editor->text));
        body.append(app.open_note.editor->text);
        note.body = std::move(body);
    }
    if (app.open_note.editor) {
        // Only a rename's link rewrite changes the body on the way to the file.
        if (index_later || app.open_note.editor->text == note.body)
            app.open_note.editor->dirty = false;
        else
            app.open_note.editor = quillery_editor::buffer::EditorBuffer::from_note(note);
        app.open_note.term_flag = app.open_note.editor->has_term_tag();
    }
    app.open_note.file = disk_sync::saved(std::move(note), written);
}

bool save_open_note(QuilleryApp& app, bool auto_save) {
    // A save by hand indexes at once: the autosave's indexing still queued goes first.
    if (!auto_save) app.settle_index_writes();
    // Another program may have saved the note since: its text is never overwritten unasked.
    if (!file_ready_for_save(app, auto_save)) return false;
    const std::string id = *app.open_note.id;
    size_t rewritten = 0;
    quillery_core::Note note;
    SaveBase base;
    disk_sync::Onto onto = disk_sync::Onto::Write;
    bool index_later = false;
    std::optional<quillery_core::FileStamp> written;
    try {
        const fs::path path = app.vault.note_path(id);
        quillery_core::SeenTarget seen;
        base = save_base(path, id, app.open_note.file, app.open_note.editor.has_value(), seen);
        // A file that holds another note: a copy of it, or its only place.
        std::optional<quillery_core::OtherNoteHere> other;
        if (base.found == SaveBase::Found::OtherId) other = quillery_core::other_note_here(app.vault, path, base.detail);
        const bool chosen = disk_sync::chosen_to_write_over(app.open_note.file, seen.stamp);
        onto = disk_sync::save_onto(base, other, chosen);
        if (onto == disk_sync::Onto::Refuse && chosen) {
            // Keep mine over another note's only copy: the question said it writes nothing.
            app.open_note.file.conflict = true;
            app.status = status_texts::kept_nothing();
            return false;
        }
        if (onto == disk_sync::Onto::Refuse) return stop_at_their_text(app, auto_save);
        // Moved here from elsewhere: it goes to a file of its own name, and this note is written
        // back beside it, where no file is now.
        if (onto == disk_sync::Onto::MoveOtherOut) {
            quillery_core::move_other_note_out(app.vault, path, base.detail);
            seen.stamp.reset();
        }
        note = std::move(base.note);
        if (app.open_note.editor) {
            app.open_note.editor->sync_edit_to_rope();
            app.open_note.editor->apply_keys_to_note(note);
        }
        if (app.before_save_write) app.before_save_write(path);
        index_later = write_open_note(app, note, auto_save, rewritten, written, seen);
    } catch (const std::exception& e) {
        return save_failed(app, auto_save, e);
    }
    if (app.after_save_write) app.after_save_write(note.path);
    take_written_note(app, note, index_later, written);
    app.open_note.first_unsaved_edit_at.reset();
    app.status = status_texts::saved(auto_save, rewritten, base.found, onto);
    // With the indexing still to come, the lists are read again when it is done.
    if (!index_later) app.refresh_note_list();
    return true;
}

}  // namespace

bool QuilleryApp::save_current(bool auto_save) {
    if (open_note.editing_template) return save_template(*this, auto_save);
    if (!open_note.id) return true;
    return save_open_note(*this, auto_save);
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
    startup.index_check_due = false;
    startup.index_check.reset();
    std::optional<std::string> watcher_error;
    try {
        vault_watcher.emplace(quillery_core::VaultWatcher::spawn(opened->root));
    } catch (const std::exception& e) {
        watcher_error = e.what();
    }
    vault = std::move(*opened);
    index_unavailable = false;
    handles.tray.set_vault_root(vault.root);
    open_note.editor.reset();
    open_note.id.reset();
    open_note.file = disk_sync::NoteFile{};
    questions.disk_change_question = false;
    open_note.editing_template.reset();
    open_note.first_unsaved_edit_at.reset();
    open_note.term_flag = false;
    open_note.tag_input.clear();
    switches.graph_page_open = false;
    graph_state = GraphLayoutCache{};
    preview_textures.clear();
    sidebar_values.search.clear();
    sidebar_values.keyboard_index.reset();
    sidebar_values.selected_folder.reset();
    // What names notes or folders of the old vault must not act in the new one.
    sidebar_values.selection.clear();
    sidebar_values.selection_anchor.reset();
    modals.reset();
    sidebar_values.new_folder_row.reset();
    sidebar_values.rename_row.reset();
    open_note.pending_editor_selection.reset();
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
