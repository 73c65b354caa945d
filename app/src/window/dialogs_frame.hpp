// The questions' and modals' steps of the main window's frame, and what their answers do.
#pragma once

#include "quillery_app.hpp"

struct ImGuiContext;

namespace ulvo_quillery::gui {

// The unsaved-changes question, or the "Changed on disk" one while that is asked; then the
// "Move to folder" and "Attach ticket" windows. Each draws only while it is open.
void dialogs_frame(QuilleryApp& app);
// The delete confirmation, while it is open (drawn after the Settings window).
void delete_confirmation_frame(QuilleryApp& app);

// Answers the pending unsaved-changes question (what the dialog's buttons do); a Quit answered
// closes the main window of `ctx`.
enum class UnsavedAnswer { Save, Discard, Cancel };
void answer_unsaved_question(QuilleryApp& app, UnsavedAnswer answer, ImGuiContext* ctx);
// Answers "Changed on disk".
enum class DiskAnswer { KeepMine, TakeTheirs, Cancel };
void answer_disk_change(QuilleryApp& app, DiskAnswer answer);

}  // namespace ulvo_quillery::gui
