// The open note and its file: whether another program changed the file since the window last
// loaded or saved it, and what the window does about it (the status texts it writes are in
// status_texts). The window checks at every watcher signal (which names no path) and
// before every save.
#pragma once

#include <optional>
#include <string>

#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::disk_sync {

// What the window knows of the open note's file.
struct NoteFile {
    quillery_core::Note last_known;                      // as last loaded, saved or taken in
    std::optional<quillery_core::FileStamp> stamp;       // the file's stamp then; none: no file
    bool conflict = false;  // changed outside while the buffer had unsaved edits: no autosave
    // The stamp of the last look at a changed file that took nothing, so that the same file is
    // not read again at every signal.
    bool looked = false;
    std::optional<quillery_core::FileStamp> looked_at = std::nullopt;
    // The stamp of the file when the window itself read it as `last_known` or wrote it from
    // `last_known` (a file taken as it is, with its changes kept unread, does not count): while
    // the file keeps this stamp, it holds `last_known`.
    std::optional<quillery_core::FileStamp> holds_last_known = std::nullopt;
};

// What a look at the changed file decides.
enum class Verdict {
    Touched,      // written again with the same note (its `updated` aside): only the stamp is taken
    TakeIn,       // another program's version of this note, and the buffer is clean: take it
    Conflict,     // another program's version of this note, and the buffer has unsaved edits
    NotThisNote,  // gone, empty, mid-rewrite or another note: not taken; the next change is awaited
};

// `on_disk` is what Vault::read_note_for_save found in the changed file.
Verdict judge(const quillery_core::SaveBase& on_disk, const quillery_core::Note& last_known, bool buffer_dirty);

}  // namespace ulvo_quillery::disk_sync
