// The modal questions (unsaved changes, move to folder, attach ticket, delete), and what their
// answers do.
#include "dialogs_frame.hpp"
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

// The question drawn now is in its quiet first half second (see QuestionState::quiet_until).
bool quiet(const QuilleryApp& app) { return app.questions.quiet_until && app.clock() < *app.questions.quiet_until; }

// A question's choice of this frame; an answer (anything but None) is noted, so that a question
// it leads to starts quiet.
dialogs::Choice noted(QuilleryApp& app, dialogs::Choice choice) {
    if (choice != dialogs::Choice::None) app.questions.answered = true;
    return choice;
}

}  // namespace

// ---- Unsaved-changes question ----------------------------------------------------------------

void QuilleryApp::ask_unsaved(UnsavedDialogKind kind) { questions.pending_question = std::move(kind); }

namespace {

void unsaved_question(QuilleryApp& app, ImGuiContext* ctx) {
    if (!app.questions.pending_question) return;
    switch (noted(app, dialogs::show_unsaved_dialog(quiet(app)))) {
        case dialogs::Choice::None: break;
        case dialogs::Choice::Confirm: answer_unsaved_question(app, UnsavedAnswer::Save, ctx); break;
        case dialogs::Choice::Discard: answer_unsaved_question(app, UnsavedAnswer::Discard, ctx); break;
        case dialogs::Choice::Cancel: answer_unsaved_question(app, UnsavedAnswer::Cancel, ctx); break;
    }
}

}  // namespace

// ---- Changed on disk -------------------------------------------------------------------------

void QuilleryApp::ask_disk_change() {
    questions.disk_change_question = true;
    questions.disk_change_text.clear();
    if (!open_note.id && !open_note.editing_template) return;
    // What is there now, read once for the question's words.
    const fs::path path = open_file_path();
    const std::string& id = open_note.editing_template ? open_note.file.last_known.frontmatter.id : *open_note.id;
    const quillery_core::SaveBase there = quillery_core::read_file_for_save(path, id, open_note.file.last_known);
    std::optional<quillery_core::OtherNoteHere> other;
    std::string other_title;
    if (there.found == quillery_core::SaveBase::Found::OtherId) {
        if (!open_note.editing_template) other = quillery_core::other_note_here(vault, path, there.detail);
        try {
            other_title = quillery_core::Note::read(path).frontmatter.title;
        } catch (const std::exception&) {
            other_title = there.detail;  // changed again meanwhile: its id names it
        }
    }
    questions.disk_change_text = disk_sync::question_text(there, other, other_title);
}

namespace {

void disk_change_question(QuilleryApp& app) {
    if (!app.questions.disk_change_question) return;
    switch (noted(app, dialogs::show_disk_change_dialog(app.questions.disk_change_text, quiet(app)))) {
        case dialogs::Choice::None: break;
        case dialogs::Choice::Confirm: answer_disk_change(app, DiskAnswer::KeepMine); break;
        case dialogs::Choice::Discard: answer_disk_change(app, DiskAnswer::TakeTheirs); break;
        case dialogs::Choice::Cancel: answer_disk_change(app, DiskAnswer::Cancel); break;
    }
}

}  // namespace

void answer_disk_change(QuilleryApp& app, DiskAnswer answer) {
    app.questions.disk_change_question = false;
    // Cancel: the autosave stays stopped; the next Ctrl+S asks again.
    if (answer == DiskAnswer::Cancel || (!app.open_note.id && !app.open_note.editing_template)) return;
    const fs::path path = app.open_file_path();
    if (answer == DiskAnswer::KeepMine) {
        // Theirs is the file the save now starts from: the keys it holds stay, the buffer's win.
        // Text that is not the note is written over, as chosen, while it stays as it is now.
        disk_sync::kept_mine(app.open_note.file, quillery_core::file_stamp(path));
        app.save_current(false);
        return;
    }
    // The stamp before the read: a write between the two then shows as a change of the file.
    const std::optional<quillery_core::FileStamp> before = quillery_core::file_stamp(path);
    const std::string& id = app.open_note.editing_template ? app.open_note.file.last_known.frontmatter.id : *app.open_note.id;
    const quillery_core::SaveBase theirs = quillery_core::read_file_for_save(path, id, app.open_note.file.last_known);
    if (theirs.found != quillery_core::SaveBase::Found::Note) {
        // Not this note: their bytes stay as they are, and with the note closed no later save
        // writes there.
        app.close_open_note();
        app.status = status_texts::closed_for_theirs();
        // The unsaved-changes question whose Save ran into their file asked about the buffer
        // that is gone now: it is not asked again.
        answer_unsaved_question(app, UnsavedAnswer::Cancel, nullptr);
        return;
    }
    app.take_in_note(theirs.note);
    disk_sync::took_theirs(app.open_note.file, theirs.note, before);
    app.status = status_texts::kept_theirs();
}

void answer_unsaved_question(QuilleryApp& app, UnsavedAnswer answer, ImGuiContext* ctx) {
    if (!app.questions.pending_question) return;
    const UnsavedDialogKind question = *app.questions.pending_question;
    using Kind = UnsavedDialogKind::Kind;

    if (answer == UnsavedAnswer::Cancel) {
        app.questions.pending_question.reset();
        app.questions.keys_after_answer.reset();  // back where it was
        if (question.kind == Kind::Quit) app.quit_requested = false;
        // The autosave waited while the question was open; back at the edit it starts afresh.
        if (app.has_unsaved_changes()) app.open_note.first_unsaved_edit_at = app.clock();
        // A hand-off for the other vault is dropped: written back, it would ask the same
        // question again in the next frame for as long as the changes stay unsaved.
        if (question.kind == Kind::SwitchVault) app.questions.deferred_handoff.reset();
        return;
    }

    if (answer == UnsavedAnswer::Save) {
        // A failed save keeps the question, the buffer and the error in the status line:
        // going on would drop the changes that could not be written.
        if (!app.save_current(false)) return;
    } else {
        // Discard: the buffer's changes go; the note is read again from its file where the
        // action works on it.
        switch (question.kind) {
            case Kind::OpenNote:
            case Kind::Quit: break;
            case Kind::SwitchVault:
                app.open_note.editor.reset();
                app.open_note.first_unsaved_edit_at.reset();
                break;
            case Kind::MoveToFolder:
            case Kind::MoveFolder:
            case Kind::MoveNotes:
                if (app.open_note.id) {
                    app.load_note(*app.open_note.id);
                } else if (app.open_note.editor) {
                    app.open_note.editor->sync_edit_to_rope();
                    app.open_note.editor->dirty = false;
                }
                // A note that can no longer be read leaves its buffer: it is dropped as the
                // user asked.
                if (app.has_unsaved_changes()) {
                    app.open_note.editor.reset();
                    app.open_note.first_unsaved_edit_at.reset();
                }
                break;
        }
    }
    app.questions.pending_question.reset();
    // Where the keyboard goes: the note it opens or moves; nowhere once the window closes; else
    // back where it was.
    using command_ids::KeysTo;
    if (question.kind == Kind::OpenNote || question.kind == Kind::MoveToFolder || question.kind == Kind::SwitchVault)
        app.questions.keys_after_answer = KeysTo::Editor;
    else if (question.kind == Kind::Quit)
        app.questions.keys_after_answer = KeysTo::Nowhere;

    switch (question.kind) {
        case Kind::OpenNote: {
            if (answer == UnsavedAnswer::Discard && app.open_note.editor) {
                app.open_note.editor->sync_edit_to_rope();
                app.open_note.editor->dirty = false;
            }
            app.load_note(question.note_id);
            break;
        }
        case Kind::SwitchVault:
            app.switch_vault(question.folder);
            app.finish_deferred_handoff_if_any();
            break;
        case Kind::Quit: close_main_window(ctx); break;
        case Kind::MoveToFolder:
            // The note that was asked about, not whatever the selection holds now.
            if (!question.note_id.empty())
                app.perform_move_note_to_folder(question.note_id, question.folder);
            else
                app.perform_move_to_folder(question.folder);
            break;
        case Kind::MoveFolder: app.perform_move_folder(question.source_folder, question.folder); break;
        case Kind::MoveNotes: app.perform_move_notes_to_folder(question.note_ids, question.folder); break;
    }
}

// ---- Move to folder --------------------------------------------------------------------------

namespace {

void move_to_folder_modal(QuilleryApp& app) {
    if (!app.modals.move_to_folder_input) return;
    std::vector<std::string> paths;
    paths.reserve(app.note_summaries.size());
    for (const quillery_core::NoteSummary& row : app.note_summaries) paths.push_back(row.path);
    const std::vector<std::string> folders = dialogs::move_targets_from_paths(paths);

    const dialogs::Choice choice = noted(app, dialogs::show_move_folder_modal(*app.modals.move_to_folder_input, folders, quiet(app)));
    if (choice == dialogs::Choice::Cancel) {
        app.modals.move_to_folder_input.reset();
        app.modals.move_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    const std::string folder = quillery_core::normalize_folder(*app.modals.move_to_folder_input);
    app.modals.move_to_folder_input.reset();
    // The moved note's editor has the keyboard next (a note moved behind an unsaved-changes
    // question waits for its answer).
    app.questions.keys_after_answer = command_ids::KeysTo::Editor;
    std::vector<std::string> targets = std::move(app.modals.move_targets);
    app.modals.move_targets.clear();
    if (targets.size() >= 2) {
        app.request_move_notes_to_folder(std::move(targets), folder);
    } else if (targets.size() == 1) {
        app.request_move_note_to_folder(std::move(targets.front()), folder);
    } else if (app.sidebar_values.selection.size() >= 2) {
        app.request_move_notes_to_folder(std::vector<std::string>(app.sidebar_values.selection.begin(), app.sidebar_values.selection.end()), folder);
    } else if (app.open_note.id) {
        app.request_move_note_to_folder(*app.open_note.id, folder);
    } else if (app.sidebar_values.selection.size() == 1) {
        app.request_move_note_to_folder(*app.sidebar_values.selection.begin(), folder);
    } else {
        app.status = status_texts::no_note_selected();
    }
}

}  // namespace

// ---- Attach ticket ---------------------------------------------------------------------------

namespace {

void attach_ticket_modal(QuilleryApp& app) {
    if (!app.modals.attach_ticket_input) return;
    const dialogs::Choice choice = noted(app, dialogs::show_attach_ticket_modal(*app.modals.attach_ticket_input, quiet(app)));
    if (choice == dialogs::Choice::Cancel) {
        app.modals.attach_ticket_input.reset();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    const std::string key(quillery_core::trim_whitespace(*app.modals.attach_ticket_input));
    if (key.empty()) {
        app.status = status_texts::enter_ticket_key();
        return;
    }
    if (!app.open_note.editor) {
        app.status = status_texts::open_note_first();
        return;
    }
    app.open_note.editor->set_meta("ticket", key);
    app.stamp_on_change();
    app.status = status_texts::attached_ticket(key);
    app.modals.attach_ticket_input.reset();
}

}  // namespace

// ---- The frame's steps ------------------------------------------------------------------------

void dialogs_frame(QuilleryApp& app) {
    // The quiet time of a question an answer led to runs from its first drawing, which is now.
    if (app.questions.quiet_next) {
        app.questions.quiet_next = false;
        app.questions.quiet_until = app.clock() + std::chrono::milliseconds(500);
    }
    // The question about the note changed on disk goes first: a save asked for by the unsaved
    // question may have raised it.
    if (app.questions.disk_change_question)
        disk_change_question(app);
    else
        unsaved_question(app, ImGui::GetCurrentContext());
    move_to_folder_modal(app);
    attach_ticket_modal(app);
}

// ---- Delete confirmation ---------------------------------------------------------------------

void delete_confirmation_frame(QuilleryApp& app) {
    if (!app.modals.delete_confirmation) return;
    std::vector<std::string> targets = app.modals.delete_targets;
    if (targets.empty()) {
        if (app.sidebar_values.selection.size() < 2 && app.open_note.id)
            targets.push_back(*app.open_note.id);
        else
            targets.assign(app.sidebar_values.selection.begin(), app.sidebar_values.selection.end());
    }
    const size_t count = app.modals.delete_targets.empty() ? app.sidebar_values.selection.size() : app.modals.delete_targets.size();
    const dialogs::Choice choice = noted(app, dialogs::show_delete_confirmation(count, quiet(app)));
    if (choice == dialogs::Choice::Cancel) {
        app.modals.delete_confirmation = false;
        app.modals.delete_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm || targets.empty()) return;
    app.delete_notes(targets);
    // The note is gone: the list has the keyboard, to go on to another one.
    app.questions.keys_after_answer = command_ids::KeysTo::List;
    app.modals.delete_confirmation = false;
    app.modals.delete_targets.clear();
}

}  // namespace ulvo_quillery::gui
