// The window's small modal windows, drawn only: the unsaved-changes question, the question
// about a note changed on disk, the move-to-folder modal, the attach-ticket modal and the delete confirmation. Each is centred on
// the screen, cannot be moved, resized or collapsed, takes the focus when it appears and reports
// the buttons of this frame. Escape counts as Cancel; Tab and Shift+Tab move the keyboard between
// the field and the buttons; Enter presses only the button that has the keyboard (none has it
// when the modal appears). A `quiet` modal ignores pointer presses, Enter and Space (shown right
// after another modal's answer, a press meant for that one must not answer this one).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ulvo_quillery::dialogs {

enum class Choice { None, Confirm, Discard, Cancel };

// "Unsaved changes": "Save" (Confirm), "Discard", "Cancel".
Choice show_unsaved_dialog(bool quiet = false);

// "Changed on disk", saying `what` (what the file holds now and what the answers do there):
// "Keep mine" (Confirm), "Take theirs" (Discard), "Cancel".
Choice show_disk_change_dialog(const std::string& what, bool quiet = false);

// "Move to folder" over `text` (edited in place), listing "(vault root)" and `folders`; a
// clicked row puts its folder into `text` and counts as Move (Confirm). Enter in the field is
// Move. Cancel wins over Move.
Choice show_move_folder_modal(std::string& text, const std::vector<std::string>& folders, bool quiet = false);

// "Attach ticket" over `text` (edited in place): "Attach" (Confirm, also Enter) and "Cancel".
Choice show_attach_ticket_modal(std::string& text, bool quiet = false);

// "Delete note?" (count 1) or "Delete {count} notes?": "Delete" (Confirm) and "Cancel".
Choice show_delete_confirmation(size_t count, bool quiet = false);

// The windows the modals above are drawn in, by their whole names: while one is open, the pointer
// reaches no other window.
const std::vector<std::string>& modal_windows();

// The folders the move modal lists: the folder of every note path (vault-relative), the vault
// root left out, each once, in byte order.
std::vector<std::string> move_targets_from_paths(const std::vector<std::string>& note_paths);

}  // namespace ulvo_quillery::dialogs
