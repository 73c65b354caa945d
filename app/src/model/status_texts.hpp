// Every text the window writes into its status line, built in one place so that one test can
// hold each against the title bar's 48-character cut. Texts of our own fit in 48 characters with
// long usual values; where a value has no usual length (an error, a path) it comes last, after the
// fixed words, so that the cut falls in it. The texts the product gives word for word keep those
// words even where they run longer.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "disk_sync.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::status_texts {

// ---- Saving, opening and leaving notes ----

// "Saved.", "Saved (auto)." or "Saved. Updated {} wiki link(s) after rename."; when the file no
// longer held the note (`found` other than Note), what the save found there and did about it.
std::string saved(bool auto_save, std::size_t links_rewritten, quillery_core::SaveBase::Found found,
                  disk_sync::Onto onto);
std::string saved_template(bool auto_save, std::string_view template_file);
std::string opened(std::string_view title);
std::string skipped_templates(std::size_t count);

// The open note's file changed outside: with unsaved edits, taken in, or given up for the disk's.
std::string changed_on_disk();
std::string took_theirs();
std::string kept_theirs();
// The open note's file was emptied outside: the window keeps the note's text.
std::string emptied_outside();
// A save found the file still being written by another program.
std::string waiting_for_file();
// "Take theirs" on a file that is not this note: the note is closed, the file left as it is.
std::string closed_for_theirs();
// The open note's file was deleted outside, or holds another note now: the window keeps the
// note's text, which the autosave writes back.
std::string deleted_outside();
std::string other_note_in_file();
// Keep mine where the file holds another note's only copy: nothing was written.
std::string kept_nothing();
// The first of the autosaves failing in a row (the next ones wait longer and say nothing).
std::string autosave_failed(std::string_view error);
// Move or Delete of the open note whose file no longer reads as it: no file was changed.
std::string not_moved_open();
std::string not_deleted_open();

// ---- Vaults and the index ----

std::string cannot_open_vault(std::string_view error);
std::string watcher_failed(std::string_view error);
std::string switched_vault(std::string_view folder);
// What the window found when it opened the vault's index; empty for a ready one.
std::string index_opened(const quillery_core::IndexState& state);
std::string index_available_again();
// The error's display text; for notes a rebuild could not read, their number and the first of them.
std::string index_error(const std::exception& error);

// ---- Settings and templates ----

std::string failed_to_save_settings(std::string_view error);
std::string settings_saved_mcp_failed(std::string_view error);
std::string settings_saved(bool hotkey_changed);
// The vault switch's own status with the hotkey note after it.
std::string restart_for_hotkey(std::string_view status);
std::string save_before_template();
std::string editing_template(std::string_view template_file);
std::string copied_mcp_config();

// ---- Notes, tags and tickets ----

std::string no_note_selected();
std::string open_note_first();
std::string open_note_to_move();
std::string open_note_to_attach();
std::string enter_ticket_key();
std::string attached_ticket(std::string_view key);
std::string opened_ticket(std::string_view key);
std::string opened_ruckle();
std::string added_term();
std::string already_has_term();
std::string removed_term();
std::string no_term_tag();
std::string link_graph(bool opened);
std::string copied_deep_link();
std::string unknown_template(std::string_view name);
// A folder "" is the vault root.
std::string created_from(std::string_view template_label, std::string_view folder);
std::string created_note(std::string_view title, std::string_view folder);
std::string no_heading();
std::string title_from_heading(std::string_view heading);
std::string notes_deleted(std::size_t count);
std::string imported(std::size_t imported, std::size_t updated, std::size_t skipped, std::size_t attachments_skipped,
                     std::size_t errors);

// ---- Folders ----

std::string created_folder(std::string_view folder);
std::string renamed_folder(std::string_view folder);
std::string deleted_folder(std::string_view folder);
std::string folder_into_itself();
std::string moved_folder(std::string_view folder);
// Notes moved into `folder` ("" is the vault root).
std::string moved_note(std::string_view folder);
std::string moved_notes(std::size_t count, std::string_view folder);
std::string default_template_cleared(std::string_view folder);
std::string default_template(std::string_view folder, std::string_view label);

// ---- The graph page's export ----

std::string export_cancelled();
std::string export_failed(std::string_view error);
std::string exported_graph(std::string_view path);

}  // namespace ulvo_quillery::status_texts
