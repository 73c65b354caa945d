// The modal questions (unsaved changes, move to folder, attach ticket, delete), and what their
// answers do.
#include "quillery_app.hpp"
#include "status_texts.hpp"

#include <imgui.h>

#include "dialogs.hpp"
#include "quillery_core/text.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;

namespace {

void close_main_window(ImGuiContext* ctx) {
    if (viewport::Viewport* view = viewport::of(ctx)) view->close();
}

}  // namespace

// ---- Unsaved-changes question ----------------------------------------------------------------

void QuilleryApp::ask_unsaved(UnsavedDialogKind kind) { questions.pending_question = std::move(kind); }

void QuilleryApp::show_unsaved_dialog(ImGuiContext* ctx) {
    if (!questions.pending_question) return;
    switch (dialogs::show_unsaved_dialog()) {
        case dialogs::Choice::None: break;
        case dialogs::Choice::Confirm: answer_unsaved_question(UnsavedAnswer::Save, ctx); break;
        case dialogs::Choice::Discard: answer_unsaved_question(UnsavedAnswer::Discard, ctx); break;
        case dialogs::Choice::Cancel: answer_unsaved_question(UnsavedAnswer::Cancel, ctx); break;
    }
}

// ---- Changed on disk -------------------------------------------------------------------------

void QuilleryApp::ask_disk_change() { questions.disk_change_question = true; }

void QuilleryApp::show_disk_change_dialog(ImGuiContext*) {
    if (!questions.disk_change_question) return;
    switch (dialogs::show_disk_change_dialog()) {
        case dialogs::Choice::None: break;
        case dialogs::Choice::Confirm: answer_disk_change(DiskAnswer::KeepMine); break;
        case dialogs::Choice::Discard: answer_disk_change(DiskAnswer::TakeTheirs); break;
        case dialogs::Choice::Cancel: answer_disk_change(DiskAnswer::Cancel); break;
    }
}

void QuilleryApp::answer_disk_change(DiskAnswer answer) {
    questions.disk_change_question = false;
    // Cancel: the autosave stays stopped; the next Ctrl+S asks again.
    if (answer == DiskAnswer::Cancel || (!open_note.id && !open_note.editing_template)) return;
    const fs::path path = open_file_path();
    if (answer == DiskAnswer::KeepMine) {
        // Theirs is the file the save now starts from: the keys it holds stay, the buffer's win.
        // Text that is not the note is written over, as chosen, while it stays as it is now.
        disk_sync::kept_mine(open_note.file, quillery_core::file_stamp(path));
        save_current(false);
        return;
    }
    // The stamp before the read: a write between the two then shows as a change of the file.
    const std::optional<quillery_core::FileStamp> before = quillery_core::file_stamp(path);
    const std::string& id = open_note.editing_template ? open_note.file.last_known.frontmatter.id : *open_note.id;
    const quillery_core::SaveBase theirs = quillery_core::read_file_for_save(path, id, open_note.file.last_known);
    if (theirs.found != quillery_core::SaveBase::Found::Note) {
        // Not this note: their bytes stay as they are, and with the note closed no later save
        // writes there.
        close_open_note();
        status = status_texts::closed_for_theirs();
        return;
    }
    take_in_note(theirs.note);
    disk_sync::took_theirs(open_note.file, theirs.note, before);
    status = status_texts::kept_theirs();
}

void QuilleryApp::answer_unsaved_question(UnsavedAnswer answer, ImGuiContext* ctx) {
    if (!questions.pending_question) return;
    const UnsavedDialogKind question = *questions.pending_question;
    using Kind = UnsavedDialogKind::Kind;

    if (answer == UnsavedAnswer::Cancel) {
        questions.pending_question.reset();
        questions.keys_after_answer.reset();  // back where it was
        if (question.kind == Kind::Quit) quit_requested = false;
        // The autosave waited while the question was open; back at the edit it starts afresh.
        if (has_unsaved_changes()) open_note.first_unsaved_edit_at = clock();
        // A hand-off for the other vault is dropped: written back, it would ask the same
        // question again in the next frame for as long as the changes stay unsaved.
        if (question.kind == Kind::SwitchVault) questions.deferred_handoff.reset();
        return;
    }

    if (answer == UnsavedAnswer::Save) {
        // A failed save keeps the question, the buffer and the error in the status line:
        // going on would drop the changes that could not be written.
        if (!save_current(false)) return;
    } else {
        // Discard: the buffer's changes go; the note is read again from its file where the
        // action works on it.
        switch (question.kind) {
            case Kind::OpenNote:
            case Kind::Quit: break;
            case Kind::SwitchVault:
                open_note.editor.reset();
                open_note.first_unsaved_edit_at.reset();
                break;
            case Kind::MoveToFolder:
            case Kind::MoveFolder:
            case Kind::MoveNotes:
                if (open_note.id) {
                    load_note(*open_note.id);
                } else if (open_note.editor) {
                    open_note.editor->sync_edit_to_rope();
                    open_note.editor->dirty = false;
                }
                // A note that can no longer be read leaves its buffer: it is dropped as the
                // user asked.
                if (has_unsaved_changes()) {
                    open_note.editor.reset();
                    open_note.first_unsaved_edit_at.reset();
                }
                break;
        }
    }
    questions.pending_question.reset();
    // Where the keyboard goes: the note it opens or moves; nowhere once the window closes; else
    // back where it was.
    using command_ids::KeysTo;
    if (question.kind == Kind::OpenNote || question.kind == Kind::MoveToFolder || question.kind == Kind::SwitchVault)
        questions.keys_after_answer = KeysTo::Editor;
    else if (question.kind == Kind::Quit)
        questions.keys_after_answer = KeysTo::Nowhere;

    switch (question.kind) {
        case Kind::OpenNote: {
            if (answer == UnsavedAnswer::Discard && open_note.editor) {
                open_note.editor->sync_edit_to_rope();
                open_note.editor->dirty = false;
            }
            load_note(question.note_id);
            break;
        }
        case Kind::SwitchVault:
            switch_vault(question.folder);
            finish_deferred_handoff_if_any();
            break;
        case Kind::Quit: close_main_window(ctx); break;
        case Kind::MoveToFolder:
            // The note that was asked about, not whatever the selection holds now.
            if (!question.note_id.empty())
                perform_move_note_to_folder(question.note_id, question.folder);
            else
                perform_move_to_folder(question.folder);
            break;
        case Kind::MoveFolder: perform_move_folder(question.source_folder, question.folder); break;
        case Kind::MoveNotes: perform_move_notes_to_folder(question.note_ids, question.folder); break;
    }
}

// ---- Move to folder --------------------------------------------------------------------------

void QuilleryApp::show_move_folder_modal(ImGuiContext*) {
    if (!modals.move_to_folder_input) return;
    std::vector<std::string> paths;
    paths.reserve(note_summaries.size());
    for (const quillery_core::NoteSummary& row : note_summaries) paths.push_back(row.path);
    const std::vector<std::string> folders = dialogs::move_targets_from_paths(paths);

    const dialogs::Choice choice = dialogs::show_move_folder_modal(*modals.move_to_folder_input, folders);
    if (choice == dialogs::Choice::Cancel) {
        modals.move_to_folder_input.reset();
        modals.move_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    const std::string folder = quillery_core::normalize_folder(*modals.move_to_folder_input);
    modals.move_to_folder_input.reset();
    // The moved note's editor has the keyboard next (a note moved behind an unsaved-changes
    // question waits for its answer).
    questions.keys_after_answer = command_ids::KeysTo::Editor;
    std::vector<std::string> targets = std::move(modals.move_targets);
    modals.move_targets.clear();
    if (targets.size() >= 2) {
        request_move_notes_to_folder(std::move(targets), folder);
    } else if (targets.size() == 1) {
        request_move_note_to_folder(std::move(targets.front()), folder);
    } else if (sidebar_values.selection.size() >= 2) {
        request_move_notes_to_folder(std::vector<std::string>(sidebar_values.selection.begin(), sidebar_values.selection.end()), folder);
    } else if (open_note.id) {
        request_move_note_to_folder(*open_note.id, folder);
    } else if (sidebar_values.selection.size() == 1) {
        request_move_note_to_folder(*sidebar_values.selection.begin(), folder);
    } else {
        status = status_texts::no_note_selected();
    }
}

// ---- Attach ticket ---------------------------------------------------------------------------

void QuilleryApp::show_attach_ticket_modal(ImGuiContext*) {
    if (!modals.attach_ticket_input) return;
    const dialogs::Choice choice = dialogs::show_attach_ticket_modal(*modals.attach_ticket_input);
    if (choice == dialogs::Choice::Cancel) {
        modals.attach_ticket_input.reset();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    const std::string key(quillery_core::trim_whitespace(*modals.attach_ticket_input));
    if (key.empty()) {
        status = status_texts::enter_ticket_key();
        return;
    }
    if (!open_note.editor) {
        status = status_texts::open_note_first();
        return;
    }
    open_note.editor->set_meta("ticket", key);
    stamp_on_change();
    status = status_texts::attached_ticket(key);
    modals.attach_ticket_input.reset();
}

// ---- Delete confirmation ---------------------------------------------------------------------

void QuilleryApp::show_delete_confirmation(ImGuiContext*) {
    if (!modals.delete_confirmation) return;
    std::vector<std::string> targets = modals.delete_targets;
    if (targets.empty()) {
        if (sidebar_values.selection.size() < 2 && open_note.id)
            targets.push_back(*open_note.id);
        else
            targets.assign(sidebar_values.selection.begin(), sidebar_values.selection.end());
    }
    const size_t count = modals.delete_targets.empty() ? sidebar_values.selection.size() : modals.delete_targets.size();
    const dialogs::Choice choice = dialogs::show_delete_confirmation(count);
    if (choice == dialogs::Choice::Cancel) {
        modals.delete_confirmation = false;
        modals.delete_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm || targets.empty()) return;
    delete_notes(targets);
    // The note is gone: the list has the keyboard, to go on to another one.
    questions.keys_after_answer = command_ids::KeysTo::List;
    modals.delete_confirmation = false;
    modals.delete_targets.clear();
}

}  // namespace ulvo_quillery::gui
