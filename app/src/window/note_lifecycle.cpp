// Opening notes (with the unsaved question when needed), carrying out requests from outside, and
// reloading the lists the views show. Saving and switching vaults are in lifecycle.cpp.
#include "quillery_app.hpp"
#include "status_texts.hpp"

#include <chrono>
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

bool QuilleryApp::has_unsaved_changes() const {
    // A buffer whose file no longer reads as its note holds the only copy: unsaved, though
    // nothing was typed.
    return open_note.editor && (open_note.editor->dirty || open_note.file.only_copy);
}

void QuilleryApp::load_note(const std::string& id) {
    start_read::ReadyNote ready;
    try {
        ready = start_read::read_ready_note(vault, id, false);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    show_ready_note(std::move(ready));
}

void QuilleryApp::show_ready_note(start_read::ReadyNote ready) {
    const std::string id = std::move(ready.id);
    quillery_core::Note& note = ready.note;
    open_note.editing_template.reset();
    open_note.term_flag = note.has_term_tag();
    open_note.editor = std::move(ready.buffer);
    open_note.id = id;
    // The editor widget takes the copy of the body made for it, when one was.
    if (!ready.widget_copy.empty())
        text_editor::start_history(editor_views.histories.get(id), std::move(ready.widget_copy), open_note.editor->text_version);
    // The note itself becomes the file's last known state: a long body is not copied again.
    const fs::path note_path = note.path;
    const std::string title = note.frontmatter.title;
    open_note.file = disk_sync::read(std::move(note), ready.stamp);
    questions.disk_change_question = false;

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
        fs::path rel = note_path.lexically_relative(vault.root);
        std::string text = quillery_core::config::utf8_lossy((rel.empty() ? note_path : rel).generic_string());
        for (char& c : text)
            if (c == '\\') c = '/';
        folder = quillery_core::folder_from_vault_rel_path(text);
    }
    sidebar_values.selected_folder = folder.empty() ? std::nullopt : std::optional<std::string>(folder);

    open_note.first_unsaved_edit_at.reset();
    open_note.tag_input.clear();
    std::erase(recent_note_ids, id);
    recent_note_ids.insert(recent_note_ids.begin(), id);
    if (recent_note_ids.size() > 15) recent_note_ids.resize(15);
    try {
        vault.set_last_opened(id);
    } catch (const std::exception&) {
        // Only the note reopened at the next start is affected.
    }
    status = status_texts::opened(title);
    switches.focus_editor_request = true;
}

void QuilleryApp::open_with_question(const std::string& id) {
    if (has_unsaved_changes()) {
        ask_unsaved(UnsavedDialogKind::open_note(id));
        return;
    }
    load_note(id);
}

fs::path QuilleryApp::open_file_path() const {
    if (open_note.editing_template) return *open_note.editing_template;
    return vault.note_path(*open_note.id);
}

void QuilleryApp::check_open_note_file(bool wait_for_writer) {
    if ((!open_note.id && !open_note.editing_template) || !open_note.editor) return;
    // The note's place as the vault finds it now: another program may have moved it.
    const fs::path path = open_file_path();
    const std::optional<quillery_core::FileStamp> now = quillery_core::file_stamp(path);
    if (!disk_sync::needs_look(open_note.file, now)) return;
    const std::string& id = open_note.editing_template ? open_note.file.last_known.frontmatter.id : *open_note.id;
    const quillery_core::SaveBase on_disk = quillery_core::read_file_for_save(path, id, open_note.file.last_known);
    std::optional<quillery_core::OtherNoteHere> other;
    if (on_disk.found == quillery_core::SaveBase::Found::OtherId && !open_note.editing_template)
        other = quillery_core::other_note_here(vault, path, on_disk.detail);
    const bool writing = wait_for_writer && now && disk_sync::being_written(*now, wall_clock());
    // Another version of this note is taken into a buffer with nothing typed, even one that holds
    // the only copy since the file was emptied: it is the same note, newer.
    const disk_sync::Verdict verdict = disk_sync::judge(on_disk, open_note.file.last_known, open_note.editor->dirty, writing, other);
    switch (verdict) {
        case disk_sync::Verdict::Touched: break;
        case disk_sync::Verdict::TakeIn:
            take_in_note(on_disk.note);
            disk_sync::took_theirs(open_note.file, on_disk.note, now);
            status = status_texts::took_theirs();
            return;
        case disk_sync::Verdict::Conflict:
        case disk_sync::Verdict::Foreign: status = status_texts::changed_on_disk(); break;
        case disk_sync::Verdict::Emptied: status = status_texts::emptied_outside(); break;
        case disk_sync::Verdict::ForSave:
            status = on_disk.found == quillery_core::SaveBase::Found::Missing ? status_texts::deleted_outside()
                                                                             : status_texts::other_note_in_file();
            break;
        case disk_sync::Verdict::Settling: status = status_texts::waiting_for_file(); break;
    }
    disk_sync::looked(open_note.file, now, verdict);
    // The buffer may now hold the only copy: the autosave writes it back (or stops, for another
    // program's text) from this look on, not from the first key.
    if (has_unsaved_changes()) stamp_on_change();
    else open_note.first_unsaved_edit_at.reset();
}

void QuilleryApp::take_in_note(const quillery_core::Note& note) {
    // Replaced in place: the editor widget sees the new text as a change from outside, which its
    // undo history records, and keeps the caret where the text still reaches.
    open_note.editor = quillery_editor::buffer::EditorBuffer::from_note(note);
    open_note.term_flag = open_note.editor->has_term_tag();
    open_note.first_unsaved_edit_at.reset();
}

void QuilleryApp::close_open_note() {
    open_note.editor.reset();
    open_note.id.reset();
    open_note.editing_template.reset();
    open_note.file = disk_sync::NoteFile{};
    questions.disk_change_question = false;
    open_note.first_unsaved_edit_at.reset();
    open_note.term_flag = false;
    open_note.tag_input.clear();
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
            open_with_question(action.id);
            break;
        }
        case PendingAction::Kind::Search: open_palette(action.query); break;
        case PendingAction::Kind::Summon: open_palette(); break;
    }
}

void QuilleryApp::refresh_note_list() {
    std::vector<quillery_core::NoteSummary> summaries;
    std::vector<std::string> folder_list;
    try {
        summaries = quillery_core::list_note_summaries_from_vault(vault, note_sort);
    } catch (const std::exception&) {
    }
    try {
        folder_list = vault.list_folders();
    } catch (const std::exception&) {
    }
    std::vector<std::string> keys;
    try {
        keys = quillery_core::index::list_meta_keys(vault.conn);
    } catch (const std::exception&) {
    }
    take_note_list(std::move(summaries), std::move(folder_list), std::move(keys));
}

void QuilleryApp::take_note_list(std::vector<quillery_core::NoteSummary> summaries,
                                 std::vector<std::string> folder_list, std::vector<std::string> keys) {
    layout.list_generation++;
    // The list is re-read because the index changed: the preview and links panel follow.
    note_panels.index_changed();
    note_summaries = std::move(summaries);
    folders = std::move(folder_list);
    meta_keys = std::move(keys);
    // Keys read since the start are no fresher than these.
    startup.meta_keys_due = false;
    startup.meta_keys_read.reset();
}

void QuilleryApp::take_meta_keys() {
    startup.meta_keys_due = false;
    if (!startup.meta_keys_read) return;
    std::optional<std::vector<std::string>> keys = startup.meta_keys_read->take();
    startup.meta_keys_read.reset();
    if (keys) meta_keys = std::move(*keys);
    else refresh_meta_keys();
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
    if (!listing.errors.empty()) status = status_texts::skipped_templates(listing.errors.size());
}

void QuilleryApp::refresh_palette_hits() {
    const std::string root = vault.root.string();
    if (!palette.search || palette.search_root != root) {
        palette.search = std::make_shared<query_runner::Latest<std::vector<quillery_core::NoteHit>>>(vault.root, wake);
        palette.search_root = root;
    }
    palette.pending_row.reset();
    palette.palette_selected = 0;
    palette.search->submit([query = palette.palette_query, recent = recent_note_ids](query_runner::Connection c) {
        std::vector<quillery_core::NoteHit> hits;
        if (!c) return hits;
        try {
            quillery_core::query::SearchOptions options;
            options.limit = 20;
            hits = quillery_core::query::search_notes(*c, query, options);
        } catch (const std::exception&) {
            hits.clear();
        }
        if (quillery_core::trim_whitespace(query).empty() && !recent.empty()) {
            std::vector<quillery_core::NoteHit> merged;
            std::set<std::string> seen;
            for (const std::string& id : recent) {
                if (!seen.insert(id).second) continue;
                try {
                    quillery_core::Note note = c->read_note(id);
                    merged.push_back({id, note.frontmatter.title, note.path.string(), note.frontmatter.updated, std::nullopt});
                } catch (const std::exception&) {
                    // A recent note that is gone or unreadable is left out of the list.
                }
            }
            for (quillery_core::NoteHit& hit : hits)
                if (seen.insert(hit.id).second) merged.push_back(std::move(hit));
            hits = std::move(merged);
        }
        return hits;
    });
}

bool QuilleryApp::take_palette_hits() {
    if (!palette.search) return false;
    std::optional<std::vector<quillery_core::NoteHit>> hits = palette.search->take();
    if (!hits) return false;
    palette.palette_hits = std::move(*hits);
    return true;
}

bool QuilleryApp::palette_hits_pending() const { return palette.search && palette.search->pending(); }

}  // namespace ulvo_quillery::gui
