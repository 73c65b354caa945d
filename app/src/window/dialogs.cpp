// The modal questions and the command palette window, and what their answers do.
#include <imgui.h>

#include "dialogs.hpp"
#include "keys.hpp"
#include "palette.hpp"
#include "quillery_app.hpp"
#include "quillery_core/text.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::gui {

namespace {

void close_main_window(ImGuiContext* ctx) {
    // A context without a viewport has no window to close, so nothing happens then.
    if (viewport::Viewport* view = viewport::of(ctx)) view->close();
}

}  // namespace

// ---- Unsaved-changes question ----------------------------------------------------------------

void QuilleryApp::show_unsaved_dialog(ImGuiContext* ctx) {
    // Drawn in every frame while a question is pending; Choice::None leaves it pending for the
    // next one.
    if (!pending_question) return;
    switch (dialogs::show_unsaved_dialog()) {
        case dialogs::Choice::None: break;
        case dialogs::Choice::Confirm: answer_unsaved_question(UnsavedAnswer::Save, ctx); break;
        case dialogs::Choice::Discard: answer_unsaved_question(UnsavedAnswer::Discard, ctx); break;
        case dialogs::Choice::Cancel: answer_unsaved_question(UnsavedAnswer::Cancel, ctx); break;
    }
}

// Works in three stages: Cancel undoes what led to the question and stops, Save or Discard settles
// the buffer, and only then is the postponed action run. The order matters, as the actions load or
// move notes and must not meet unsettled changes.
void QuilleryApp::answer_unsaved_question(UnsavedAnswer answer, ImGuiContext* ctx) {
    if (!pending_question) return;
    // A copy, because pending_question is reset before the action that still needs the ids and
    // folders in it.
    const UnsavedDialogKind question = *pending_question;
    using Kind = UnsavedDialogKind::Kind;

    if (answer == UnsavedAnswer::Cancel) {
        pending_question.reset();
        // Only a cancelled quit withdraws the quit request; cancelling another question leaves it
        // as it was.
        if (question.kind == Kind::Quit) quit_requested = false;
        // The autosave waited while the question was open; back at the edit it starts afresh.
        if (has_unsaved_changes()) autosave_stamp = clock();
        // A hand-off for the other vault is dropped: written back, it would ask the same
        // question again in the next frame for as long as the changes stay unsaved.
        if (question.kind == Kind::SwitchVault) deferred_handoff.reset();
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
            // Neither needs work here: OpenNote clears the dirty mark just before it loads the
            // other note, and Quit closes the window with the buffer as it stands.
            case Kind::OpenNote:
            case Kind::Quit: break;
            case Kind::SwitchVault:
                // The buffer belongs to the vault being left. Its autosave stamp goes with it, so
                // no autosave stays scheduled for a buffer that is gone.
                editor.reset();
                autosave_stamp.reset();
                break;
            case Kind::MoveToFolder:
            case Kind::MoveFolder:
            case Kind::MoveNotes:
                // The note stays open after a move, so its saved text is loaded again in place of
                // the discarded edits. A buffer without a note id has no file to read and only
                // loses its dirty mark.
                if (open_note_id) {
                    load_note(*open_note_id);
                } else if (editor) {
                    editor->dirty = false;
                }
                // A note that can no longer be read leaves its buffer: it is dropped as the
                // user asked.
                if (has_unsaved_changes()) {
                    editor.reset();
                    autosave_stamp.reset();
                }
                break;
        }
    }
    // Reset before the action and not after it, since a later reset would also wipe any new
    // question the action raised.
    pending_question.reset();

    switch (question.kind) {
        case Kind::OpenNote: {
            if (answer == UnsavedAnswer::Discard && editor) editor->dirty = false;
            load_note(question.note_id);
            break;
        }
        case Kind::SwitchVault:
            // The vault has to be switched first, because a deferred hand-off is meant for the
            // vault being opened.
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
    if (!move_to_folder_input) return;
    // The folders offered are worked out from the listed notes' paths in every frame the modal is
    // up, so they follow changes to the list.
    std::vector<std::string> paths;
    paths.reserve(note_summaries.size());
    for (const quillery_core::NoteSummary& row : note_summaries) paths.push_back(row.path);
    const std::vector<std::string> folders = dialogs::move_targets_from_paths(paths);

    const dialogs::Choice choice = dialogs::show_move_folder_modal(*move_to_folder_input, folders);
    // The targets are dropped together with the input, so that they cannot carry over into a later
    // move.
    if (choice == dialogs::Choice::Cancel) {
        move_to_folder_input.reset();
        move_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    // The folder is taken out before the reset below, which destroys the string it is read from.
    const std::string folder = quillery_core::normalize_folder(*move_to_folder_input);
    move_to_folder_input.reset();
    // A moved-from vector has an unspecified content, hence the explicit clear after it.
    std::vector<std::string> targets = std::move(move_targets);
    move_targets.clear();
    // Explicit targets win, then a selection of two or more, then the open note, then a single
    // selected note. With notes A and B selected and C open, A and B move; with only A selected
    // and C open, C moves.
    if (targets.size() >= 2) {
        request_move_notes_to_folder(std::move(targets), folder);
    } else if (targets.size() == 1) {
        request_move_note_to_folder(std::move(targets.front()), folder);
    } else if (selection.size() >= 2) {
        request_move_notes_to_folder(std::vector<std::string>(selection.begin(), selection.end()), folder);
    } else if (open_note_id) {
        request_move_note_to_folder(*open_note_id, folder);
    } else if (selection.size() == 1) {
        request_move_note_to_folder(*selection.begin(), folder);
    } else {
        status = "No note selected.";
    }
}

// ---- Attach ticket ---------------------------------------------------------------------------

void QuilleryApp::show_attach_ticket_modal(ImGuiContext*) {
    // The optional is both the modal's text buffer and its open state: while it holds a string,
    // even an empty one, the modal is drawn.
    if (!attach_ticket_input) return;
    const dialogs::Choice choice = dialogs::show_attach_ticket_modal(*attach_ticket_input);
    if (choice == dialogs::Choice::Cancel) {
        attach_ticket_input.reset();
        return;
    }
    if (choice != dialogs::Choice::Confirm) return;
    const std::string key(quillery_core::trim_whitespace(*attach_ticket_input));
    // Both refusals below leave the input in place, so the modal stays open with what was typed.
    // The key is trimmed first, so blanks alone count as empty and " RUK-288 " becomes "RUK-288".
    if (key.empty()) {
        status = "Enter a ticket key (e.g. RUK-288).";
        return;
    }
    if (!editor) {
        status = "Open a note first.";
        return;
    }
    // This changes only the buffer; the stamp marks the change for the autosave, and the file gets
    // the ticket with the next save.
    editor->set_meta("ticket", key);
    stamp_on_change();
    status = "Attached ticket " + key + " — save to persist.";
    attach_ticket_input.reset();
}

// ---- Delete confirmation ---------------------------------------------------------------------

void QuilleryApp::show_delete_confirmation(ImGuiContext*) {
    if (!delete_confirmation) return;
    // Works on a copy, because an empty delete_targets means the open note or the selection.
    // Filling in the fallback there would fix the choice at the first frame instead of following
    // the selection.
    std::vector<std::string> targets = delete_targets;
    if (targets.empty()) {
        // With fewer than two notes selected the open note is meant, even if the one selected note
        // is another. Without an open note, whatever is selected is taken.
        if (selection.size() < 2 && open_note_id)
            targets.push_back(*open_note_id);
        else
            targets.assign(selection.begin(), selection.end());
    }
    const size_t count = delete_targets.empty() ? selection.size() : delete_targets.size();
    const dialogs::Choice choice = dialogs::show_delete_confirmation(count);
    if (choice == dialogs::Choice::Cancel) {
        delete_confirmation = false;
        delete_targets.clear();
        return;
    }
    if (choice != dialogs::Choice::Confirm || targets.empty()) return;
    delete_notes(targets);
    delete_confirmation = false;
    delete_targets.clear();
}

// ---- Command palette -------------------------------------------------------------------------

void QuilleryApp::show_command_palette(ImGuiContext* ctx) {
    if (!palette_open) return;
    // With the find bar open, Escape is the find bar's.
    if (!find_state.open && keys::take(ImGuiKey_Escape)) {
        palette_open = false;
        focus_editor_request = true;
    }
    // The rows are built here just for their number. The keys are handled before the window is
    // drawn, so a moved selection shows in the same frame; with no rows there is nothing to move
    // through.
    const size_t row_count = palette::build_rows(palette_query, palette_hits, templates).size();
    if (row_count > 0) palette::handle_palette_keys(palette_selected, row_count);
    // Escape above may have closed the palette, and then it must not be drawn once more.
    if (!palette_open) return;

    // A height of 0 lets the window fit its content. Size and position apply only at first use, so
    // a window the user has moved stays there while the program runs.
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_FirstUseEver);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    // The pivot of 0.5 centres the window on the given x: with a centre of 640 and a width of 520,
    // its left edge is at 380.
    ImGui::SetNextWindowPos(ImVec2(view->GetCenter().x, view->WorkPos.y + 72), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0));
    palette::PaletteOutcome outcome;
    bool close = false;
    if (ImGui::Begin("Command Palette", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        outcome = palette::show_palette(palette_query, palette_hits, templates, palette_selected, palette_focus_request);
        // The hits are refreshed after the list was drawn, so a changed query shows its new
        // results in the next frame.
        if (outcome.kind == palette::PaletteOutcome::Kind::QueryChanged) refresh_palette_hits();
        close = ImGui::Button("Close");
    }
    // ImGui needs End for each Begin, even when Begin returned false and the content was skipped.
    ImGui::End();
    (void)ctx;

    using Kind = palette::PaletteOutcome::Kind;
    // A changed query is no action, so typing keeps the palette open. The outcome is acted on only
    // after End, outside the palette's window.
    const bool acted = outcome.kind == Kind::OpenNote || outcome.kind == Kind::RunCommand ||
                       outcome.kind == Kind::NewFromTemplate;
    if (outcome.kind == Kind::OpenNote) {
        graph_page_open = false;
        // With unsaved changes the note is not loaded yet: its id goes into the question, and
        // answer_unsaved_question loads it after Save or Discard. The palette closes in either
        // case.
        if (has_unsaved_changes()) {
            UnsavedDialogKind question;
            question.kind = UnsavedDialogKind::Kind::OpenNote;
            question.note_id = outcome.note_id;
            pending_question = question;
        } else {
            load_note(outcome.note_id);
        }
    } else if (outcome.kind == Kind::RunCommand) {
        run_palette_command(outcome.command);
    } else if (outcome.kind == Kind::NewFromTemplate) {
        create_from_template_in(outcome.template_name, std::nullopt);
    }
    // The palette also closes after a command that could only report why it did nothing; the
    // reason stays in the status line.
    if (acted || close) {
        palette_open = false;
        focus_editor_request = true;
    }
}

// Commands that need an answer only set the state that opens their modal, and the show methods
// above do the work once the user confirms. Commands lacking a note or buffer leave everything but
// the status line unchanged.
void QuilleryApp::run_palette_command(palette::PaletteCommand command) {
    using C = palette::PaletteCommand;
    switch (command) {
        case C::SaveNote: save_current(false); break;
        case C::DeleteNote:
            if (open_note_id) {
                delete_confirmation = true;
                delete_targets.clear();  // the open note, or the selection of two or more
            }
            break;
        case C::MoveToFolder:
            if (open_note_id) {
                move_to_folder_input = folder_of_listed_note(*open_note_id);
                move_targets.clear();  // the selection of two or more, else the open note
            } else {
                status = "Open a note to move.";
            }
            break;
        case C::ToggleLinkGraph:
            // The page is toggled first, so both checks below see the new state: opening asks for
            // the dimming to be set up again, closing does not.
            graph_page_open = !graph_page_open;
            // The page sets its focus dimming from whether a note is open when it next draws.
            if (graph_page_open) graph_state.focus_dim_init = true;
            status = graph_page_open ? "Link graph" : "Closed link graph";
            break;
        case C::CopyDeepLink:
            if (std::optional<std::string> link = open_note_deep_link()) {
                ImGui::SetClipboardText(link->c_str());
                status = "Copied ulvo-quillery:// link.";
            } else {
                status = "No note selected.";
            }
            break;
        case C::TogglePreview: preview_shown = !preview_shown; break;
        case C::PopOutPreview:
            // Popping out always makes the preview visible, so a hidden docked preview appears in
            // its own window instead of changing place unseen.
            preview_shown = true;
            preview_popped_out = !preview_popped_out;
            break;
        case C::PopOutEditor: editor_popped_out = !editor_popped_out; break;
        case C::TitleFromHeading: apply_title_from_h1(); break;
        case C::AddTerm:
            if (!editor) {
                status = "Open a note first.";
                break;
            }
            // The flag is read back from the buffer's tags in both branches, so it agrees with
            // them even when nothing was added. Only a real change is stamped for the autosave.
            if (editor->add_tag("term")) {
                term_flag = editor->has_term_tag();
                stamp_on_change();
                status = "Added #term — Terminal handoff enabled.";
            } else {
                term_flag = editor->has_term_tag();
                status = "Already has #term.";
            }
            break;
        case C::RemoveTerm:
            if (!editor) {
                status = "Open a note first.";
                break;
            }
            // Mirrors AddTerm: a note without the tag is not stamped, so the command alone cannot
            // set off an autosave.
            if (editor->remove_tag("term")) {
                term_flag = editor->has_term_tag();
                stamp_on_change();
                status = "Removed #term.";
            } else {
                term_flag = editor->has_term_tag();
                status = "No #term tag on this note.";
            }
            break;
        case C::AttachTicket:
            if (!editor) {
                status = "Open a note to attach a ticket.";
                break;
            }
            // An empty string already opens the modal, so a note without a ticket gets a blank
            // field. Otherwise the first row whose trimmed key is "ticket" fills it in, and later
            // ones are ignored.
            attach_ticket_input = std::string();
            for (const auto& [key, value] : editor->meta_rows) {
                if (quillery_core::trim_whitespace(key) == "ticket") {
                    attach_ticket_input = value;
                    break;
                }
            }
            break;
        case C::PickTicket: pick_ticket_in_ruckle(); break;
    }
}

}  // namespace ulvo_quillery::gui
