/*
 * Builds the window's status-line texts as plain strings from the values handed in, keeping no
 * state, so calls can come in any order. Most are a fixed sentence or fixed words joined with
 * values through one helper, cat. The rest choose between wordings: a save outcome, an index state
 * or an error object goes through ordered checks, and the first that matches decides the text.
 * Callers do the work and pass its result; nothing here touches a file, a vault or the index.
 */
#include "status_texts.hpp"

#include "disk_sync.hpp"
#include "quillery_core/error.hpp"

namespace ulvo_quillery::status_texts {

namespace {

// Joins up to five pieces; those not given are empty views and add nothing. The result is a copy,
// so a temporary such as std::to_string(count) need only live until the call returns.
std::string cat(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                std::string_view e = {}) {
    std::string out;
    // Reserving the full length first lets the appends run without growing the buffer: "Opened "
    // and "Plan" reserve 7 + 4 = 11.
    out.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    out.append(a).append(b).append(c).append(d).append(e);
    return out;
}

// Returns a view, either of the caller's own characters or of the literal, so it must be used
// while the caller's string still lives.
std::string_view folder_or_root(std::string_view folder) { return folder.empty() ? "vault root" : folder; }

// Shared by index_opened and index_error, so both word unreadable notes alike.
std::string unreadable_notes(std::size_t count, std::string_view first) {
    return cat(std::to_string(count), " note(s) unreadable: ", first);
}

}  // namespace

// The order of the checks is the priority: what was done to another note's text, then what had
// happened to the file, then rewritten links. An autosave with 2 links rewritten and a Missing
// file gives "Saved (auto); its file had been deleted." and drops the link count.
std::string saved(bool auto_save, std::size_t links_rewritten, quillery_core::SaveBase::Found found,
                  disk_sync::Onto onto) {
    using Found = quillery_core::SaveBase::Found;
    using Onto = disk_sync::Onto;
    // Held without a full stop, because the endings below begin with either ";" or ".".
    const std::string_view saved = auto_save ? "Saved (auto)" : "Saved";
    // Both Onto texts leave out "(auto)". This one has 46 characters, and the extra 7 would take
    // it past the 48-character cut.
    if (onto == Onto::MoveOtherOut) return "Saved; another note here now has its own file.";
    if (onto == Onto::OverCopy) return "Saved; its file held a copy of another note.";
    if (found == Found::Missing) return cat(saved, "; its file had been deleted.");
    if (found == Found::Empty) return cat(saved, "; its file had been emptied.");
    if (links_rewritten > 0) return cat("Saved. Updated ", std::to_string(links_rewritten), " wiki link(s) after rename.");
    return cat(saved, ".");
}

std::string saved_template(bool auto_save, std::string_view template_file) {
    return cat(auto_save ? "Auto-saved template " : "Saved template ", template_file);
}
std::string opened(std::string_view title) { return cat("Opened ", title); }
std::string skipped_templates(std::size_t count) {
    return cat("Skipped ", std::to_string(count), " template file(s).");
}

// Counts must be of characters, not bytes: this text has 39 characters, but its dash takes three
// bytes in UTF-8, which makes 41.
std::string changed_on_disk() { return "Note changed on disk — Ctrl+S to choose"; }
std::string took_theirs() { return "Took in the note as another program saved it."; }
std::string kept_theirs() { return "Took the version on disk; yours is in undo."; }
std::string emptied_outside() { return "File was emptied outside; your text is kept."; }
std::string waiting_for_file() { return "Its file is being written; the save waits."; }
std::string closed_for_theirs() { return "Closed: its file holds another program's text."; }
std::string deleted_outside() { return "File was deleted outside; your text is kept."; }
std::string other_note_in_file() { return "Another note is in its file; yours is kept."; }
std::string kept_nothing() { return "Not saved: another note's only copy is there."; }
// The fixed words take 29 characters, which leaves 19 of the 48 for the error.
std::string autosave_failed(std::string_view error) { return cat("Autosave failed, will retry: ", error); }
std::string not_moved_open() { return "Not moved: its file no longer holds this note."; }
std::string not_deleted_open() { return "Not deleted: its file no longer holds this note."; }

std::string cannot_open_vault(std::string_view error) { return cat("Cannot open vault: ", error); }
std::string watcher_failed(std::string_view error) { return cat("Vault opened but watcher failed: ", error); }
std::string switched_vault(std::string_view folder) { return cat("Switched vault: ", folder); }

// state.error is used for Unavailable, and for Rebuilt when no note was unreadable; a Refilled
// index never shows it.
std::string index_opened(const quillery_core::IndexState& state) {
    using Kind = quillery_core::IndexState::Kind;
    switch (state.kind) {
        case Kind::Ready: return "";
        case Kind::Unavailable: return cat("Index unavailable: ", state.error);
        case Kind::Refilled:
            if (state.unreadable > 0)
                return cat("Index rebuilt; ", unreadable_notes(state.unreadable, state.first_unreadable));
            return "Index rebuilt: it was empty or out of date.";
        case Kind::Rebuilt:
            // Notes left out of the new index matter more than why the old one was set aside.
            if (state.unreadable > 0)
                return cat("Index rebuilt; ", unreadable_notes(state.unreadable, state.first_unreadable));
            return cat("Index rebuilt (old: index.db.broken): ", state.error);
    }
    // Reached only when the kind matches no case. With no default label, compilers can warn about
    // an enumerator that lacks one.
    return "";
}
std::string index_available_again() { return "Index available again."; }

std::string index_error(const std::exception& error) {
    // The pointer form of the cast gives null for other exception types instead of throwing, so
    // the null test must come before any use of core.
    const auto* core = dynamic_cast<const quillery_core::QuilleryError*>(&error);
    if (!core || core->unreadable_notes() == 0) return error.what();
    // The file name leads when the error has one, as in "b.md: bad header"; otherwise the message
    // stands alone.
    const std::string first = core->note_file().empty() ? core->what() : core->note_file() + ": " + core->what();
    return unreadable_notes(core->unreadable_notes(), first);
}

std::string failed_to_save_settings(std::string_view error) { return cat("Failed to save settings: ", error); }
std::string settings_saved_mcp_failed(std::string_view error) {
    return cat("Settings saved, but mcp.json write failed: ", error);
}
std::string settings_saved(bool hotkey_changed) {
    return hotkey_changed ? "Settings saved. Restart Quillery to apply hotkey." : "Settings saved.";
}
// Takes a status without a closing full stop, such as switched_vault's: "Switched vault: Work"
// becomes "Switched vault: Work; restart Quillery to apply hotkey."
std::string restart_for_hotkey(std::string_view status) { return cat(status, "; restart Quillery to apply hotkey."); }
std::string save_before_template() { return "Save or discard the current note before editing a template."; }
std::string editing_template(std::string_view template_file) { return cat("Editing template ", template_file); }
std::string copied_mcp_config() { return "Copied Cursor MCP config to clipboard."; }

std::string no_note_selected() { return "No note selected."; }
std::string open_note_first() { return "Open a note first."; }
std::string open_note_to_move() { return "Open a note to move."; }
std::string open_note_to_attach() { return "Open a note to attach a ticket."; }
std::string enter_ticket_key() { return "Enter a ticket key (e.g. RUK-288)."; }
std::string attached_ticket(std::string_view key) { return cat("Attached ticket ", key, " — save to persist."); }
std::string opened_ticket(std::string_view key) { return cat("Opened ", key, " in Ulvo Ruckle."); }
std::string opened_ruckle() { return "Opened Ruckle — confirm Link on a ticket."; }
std::string added_term() { return "Added #term — Terminal handoff enabled."; }
std::string already_has_term() { return "Already has #term."; }
std::string removed_term() { return "Removed #term."; }
std::string no_term_tag() { return "No #term tag on this note."; }
std::string link_graph(bool opened) { return opened ? "Link graph" : "Closed link graph"; }
std::string copied_deep_link() { return "Copied ulvo-quillery:// link."; }
std::string unknown_template(std::string_view name) { return cat("Unknown template: ", name); }
std::string created_from(std::string_view template_label, std::string_view folder) {
    return cat("Created from ", template_label, " in ", folder_or_root(folder));
}
std::string created_note(std::string_view title, std::string_view folder) {
    return cat("Created note \"", title, "\" in ", folder_or_root(folder));
}
std::string no_heading() { return "No ATX heading (# … ###) found in body."; }
std::string title_from_heading(std::string_view heading) { return cat("Title set from heading: ", heading); }
// Only exactly 1 takes the singular; 0 reads "Deleted 0 notes."
std::string notes_deleted(std::size_t count) {
    return count == 1 ? "Note deleted." : cat("Deleted ", std::to_string(count), " notes.");
}
std::string imported(std::size_t imported, std::size_t updated, std::size_t skipped, std::size_t attachments_skipped,
                     std::size_t errors) {
    // Nine pieces, more than cat accepts, so this is joined with +. Counts 3, 1, 2, 4 and 1 give
    // "Imported 3, updated 1, skipped 2 (attachments: 4). — 1 error(s)."
    std::string text = "Imported " + std::to_string(imported) + ", updated " + std::to_string(updated) + ", skipped " +
                       std::to_string(skipped) + " (attachments: " + std::to_string(attachments_skipped) + ").";
    if (errors > 0) text += " — " + std::to_string(errors) + " error(s).";
    return text;
}

std::string created_folder(std::string_view folder) { return cat("Created folder ", folder, "."); }
std::string renamed_folder(std::string_view folder) { return cat("Renamed folder to ", folder, "."); }
std::string deleted_folder(std::string_view folder) { return cat("Deleted folder ", folder, "."); }
std::string folder_into_itself() { return "Cannot move a folder into itself."; }
std::string moved_folder(std::string_view folder) { return cat("Moved folder to ", folder, "."); }
std::string moved_note(std::string_view folder) {
    return folder.empty() ? "Moved to vault root." : cat("Moved to ", folder, ".");
}
std::string moved_notes(std::size_t count, std::string_view folder) {
    // For 3 notes and an empty folder this gives "Moved 3 notes to vault root."
    return cat("Moved ", std::to_string(count), " notes to ", folder_or_root(folder), ".");
}
std::string default_template_cleared(std::string_view folder) { return cat("Default template cleared for ", folder); }
std::string default_template(std::string_view folder, std::string_view label) {
    return cat("Default template for ", folder, ": ", label);
}

std::string export_cancelled() { return "Export cancelled"; }
std::string export_failed(std::string_view error) { return cat("Write failed: ", error); }
// The fixed part is 17 characters, the arrow counted as one, so 31 remain for the path before the
// cut.
std::string exported_graph(std::string_view path) { return cat("Exported graph → ", path); }

}  // namespace ulvo_quillery::status_texts
