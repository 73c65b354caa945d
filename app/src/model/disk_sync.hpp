// The open note and its file: whether another program changed the file since the window last
// read, looked at or saved it, what the window does about it, and what a save may write over.
// The window checks at every watcher signal (which names no path) and before every save. The
// rule: a save never writes over bytes the window has not seen, unless the user chose so (Keep
// mine) or there is nothing to lose (the file is empty or gone).
//
// The file's stamp goes through four steps, each a function here: read (the note opened),
// looked (a look at a changed file), saved (the window wrote it), took theirs (the user took
// the file's version).
//
// The only-copy rule: from the first look at a file that no longer reads as the open note, the
// buffer holds the note's only copy and counts as unsaved though nothing was typed, so that the
// autosave writes it back and leaving the note asks first.
//
// The autosave's one decision, autosave_step, is here too: the frame's save step, its redraw
// request and the idle check all ask it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_save.hpp"

namespace ulvo_quillery::disk_sync {


// A file whose time is this close to now is still being written: a save waits for it.
inline constexpr std::chrono::seconds kStillWritten{1};
// A save waits this long at most for a file being written; then it counts as a change.
inline constexpr std::chrono::seconds kLongestWait{10};
// While it waits, it looks again this often.
inline constexpr std::chrono::milliseconds kWaitPoll{100};
// The autosave runs this long after the first unsaved change.
inline constexpr std::chrono::seconds kAutosaveDelay{2};
// A failed autosave is tried again after kRetryFirst, then twice as long each time, at most
// kRetryLongest.
inline constexpr std::chrono::seconds kRetryFirst{2};
inline constexpr std::chrono::seconds kRetryLongest{30};

// What the window knows of the open note's file.
struct NoteFile {
    quillery_core::Note last_known;                  // as last read, saved or taken in
    std::optional<quillery_core::FileStamp> stamp;   // the file's stamp then; none: no file
    bool conflict = false;  // another program's text is there: no autosave until the user chooses
    // The stamp of the last look at a changed file that took nothing, so that the same file is
    // not read again at every signal.
    bool looked = false;
    std::optional<quillery_core::FileStamp> looked_at = std::nullopt;
    // The stamp of the file when the window itself read it as `last_known` or wrote it from
    // `last_known` (a file taken as it is, with its changes kept unread, does not count): while
    // the file keeps this stamp, it holds `last_known`.
    std::optional<quillery_core::FileStamp> holds_last_known = std::nullopt;
    // Keep mine: the file the user chose to write over, as it was then.
    std::optional<quillery_core::FileStamp> overwrite_chosen = std::nullopt;
    // A save found the file being written: when it began to wait, and whether it was a save by
    // hand (the frame loop runs it again until it is done).
    std::optional<std::chrono::steady_clock::time_point> waiting_since = std::nullopt;
    bool save_by_hand_waits = false;
    // The file no longer reads as the note (emptied, gone, another note, another program's text, a
    // folder): the buffer holds the only copy and counts as unsaved until a save or a take-in.
    bool only_copy = false;
    // Autosaves that failed in a row, and when the next one may run (also the next look while
    // the save waits for a file being written).
    unsigned failed_saves = 0;
    std::optional<std::chrono::steady_clock::time_point> next_try_at = std::nullopt;
};

// ---- The four steps of the stamp ----

// The note was opened: `stamp` is its file's stamp taken just before the read.
NoteFile read(quillery_core::Note note, std::optional<quillery_core::FileStamp> stamp);
// Whether the file, with the stamp it has now, is to be looked at: it changed since the window
// last read, saved or looked at it.
bool needs_look(const NoteFile& file, const std::optional<quillery_core::FileStamp>& now);
// The window wrote `note` into the file, whose stamp as written is `written` (from the writer).
NoteFile saved(quillery_core::Note note, std::optional<quillery_core::FileStamp> written);
// The user (or a clean buffer) took the file's version `theirs`, whose stamp was `before` just
// before it was read.
void took_theirs(NoteFile& file, const quillery_core::Note& theirs, std::optional<quillery_core::FileStamp> before);
// Keep mine: the next save writes over the file as it is `now`, whatever it holds.
void kept_mine(NoteFile& file, std::optional<quillery_core::FileStamp> now);

// Whether the file, with the stamp it has `now`, still holds `last_known` as the window itself read
// or wrote it (so a save need not read it again): note `id` is the one known.
bool holds_last_known(const NoteFile& file, std::string_view id, const std::optional<quillery_core::FileStamp>& now);
// Whether the user chose to write over the file (Keep mine) and it is still as it was then.
bool chosen_to_write_over(const NoteFile& file, const std::optional<quillery_core::FileStamp>& now);

// ---- Looking at a changed file ----

// What a look at the changed file decides.
enum class Verdict {
    Touched,   // written again with the same note (its `updated` aside): only the stamp is taken
    TakeIn,    // another program's version of this note, and the buffer is clean: take it
    Conflict,  // another program's version of this note, and the buffer has unsaved edits
    Foreign,   // text that is not this note and is in no other place: kept until the user chooses
    Emptied,   // empty: nothing to lose; the buffer stays and the next save writes it
    ForSave,   // gone, or another note that the next save puts in its own file (or a copy of one)
    Settling,  // not this note's text, and still being written: looked at again later
};

// `on_disk` is what Vault::read_note_for_save found in the changed file; `other` what lies there
// when it holds another note (SaveBase::Found::OtherId); `being_written`: its time is within
// kStillWritten of now.
Verdict judge(const quillery_core::SaveBase& on_disk, const quillery_core::Note& last_known, bool buffer_dirty,
              bool being_written, std::optional<quillery_core::OtherNoteHere> other = std::nullopt);
// Records a look at the file with stamp `now`: Touched takes the stamp; the others (TakeIn aside,
// which is took_theirs) are not looked at again while the file stays as it is, except Settling;
// Conflict and Foreign stop the autosave. A file that does not read as the note (Foreign,
// Emptied, ForSave, Settling) leaves the buffer with the only copy; one that does (Touched) ends
// that.
void looked(NoteFile& file, const std::optional<quillery_core::FileStamp>& now, Verdict verdict);

// Whether a file with this stamp is still being written at `now`: its time within kStillWritten.
bool being_written(const quillery_core::FileStamp& stamp, std::chrono::system_clock::time_point now);
// A save found the file being written at `now`: true while it is to wait (it starts waiting when
// it was not), false once it has waited kLongestWait (the file then counts as changed).
bool wait_for_file(NoteFile& file, std::chrono::steady_clock::time_point now, bool by_hand);
// The save goes on: it waits no more.
void stop_waiting(NoteFile& file);

// ---- The autosave ----

// What the autosave decides from the open note's state.
struct AutosaveState {
    bool unsaved = false;  // the buffer has unsaved changes (typed, or the only copy)
    std::optional<std::chrono::steady_clock::time_point> first_unsaved_at;  // the autosave stamp
    bool question_open = false;  // the unsaved-changes or changed-on-disk question waits
    const NoteFile* file = nullptr;  // conflict, the file being waited for, the last failures
};
enum class SaveNow { No, Auto, ByHand };
struct AutosaveStep {
    SaveNow save = SaveNow::No;
    // The earliest time a frame is needed for the autosave; none: it needs none (the window
    // rests as it does idle).
    std::optional<std::chrono::steady_clock::time_point> wake_at;
};
// Clean, a conflict waiting or a question open: nothing and no frame. Unsaved: a save
// kAutosaveDelay after the first unsaved change, and not before the next try after a failure
// or while a file is being written. A save by hand that waits for a file goes on when it is due.
AutosaveStep autosave_step(const AutosaveState& state, std::chrono::steady_clock::time_point now);
// An autosave failed at `now`: the next try waits kRetryFirst, then twice as long each time,
// kRetryLongest at most. True for the first failure in a row (the only one to be reported).
bool save_failed(NoteFile& file, std::chrono::steady_clock::time_point now);

// ---- What a save writes onto ----

enum class Onto {
    Write,         // this note's file, or nothing to lose (empty, gone)
    OverCopy,      // a copy of another note, which keeps its own file
    MoveOtherOut,  // another note, moved to its own file first
    Refuse,        // text in no other place: not written over unless the user chose so
};
// `other`: as for judge. `chosen`: the user chose to write over this very file (Keep mine), which
// writes over text in no other place, except another note's only copy.
Onto save_onto(const quillery_core::SaveBase& base, std::optional<quillery_core::OtherNoteHere> other, bool chosen);

// ---- The question ----

// What the "Changed on disk" question says about the file as it is: what it holds now, what
// Keep mine does there and, where the file holds no version of this note, that Take theirs
// closes the note without its text. `other_title`: the title of the other note it holds
// (OtherId).
std::string question_text(const quillery_core::SaveBase& there, std::optional<quillery_core::OtherNoteHere> other,
                          std::string_view other_title);


}  // namespace ulvo_quillery::disk_sync
