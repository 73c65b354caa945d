#include "disk_sync.hpp"

#include <algorithm>

namespace ulvo_quillery::disk_sync {

using Found = quillery_core::SaveBase::Found;
using quillery_core::FileStamp;
using quillery_core::OtherNoteHere;

NoteFile read(quillery_core::Note note, std::optional<FileStamp> stamp) {
    NoteFile file;
    file.last_known = std::move(note);
    file.stamp = stamp;
    file.holds_last_known = stamp;
    return file;
}

bool needs_look(const NoteFile& file, const std::optional<FileStamp>& now) {
    if (now == file.stamp) return false;
    return !(file.looked && now == file.looked_at);
}

NoteFile saved(quillery_core::Note note, std::optional<FileStamp> written) {
    // The stamp of the file as the writer wrote it: a file another program writes over ours
    // right after has another stamp, and is looked at.
    return read(std::move(note), written);
}

void took_theirs(NoteFile& file, const quillery_core::Note& theirs, std::optional<FileStamp> before) {
    file.last_known = theirs;
    // Taken before the read: a write in between shows as a change at the next look.
    file.stamp = before;
    file.conflict = false;
    file.only_copy = false;
    file.overwrite_chosen.reset();
}

void kept_mine(NoteFile& file, std::optional<FileStamp> now) {
    file.conflict = false;
    file.stamp = now;
    file.overwrite_chosen = now;
}

bool holds_last_known(const NoteFile& file, std::string_view id, const std::optional<FileStamp>& now) {
    return file.holds_last_known && file.last_known.frontmatter.id == id && now == file.holds_last_known;
}

bool chosen_to_write_over(const NoteFile& file, const std::optional<FileStamp>& now) {
    return file.overwrite_chosen && now == file.overwrite_chosen;
}

Verdict judge(const quillery_core::SaveBase& on_disk, const quillery_core::Note& last_known, bool buffer_dirty,
              bool being_written, std::optional<OtherNoteHere> other) {
    switch (on_disk.found) {
        case Found::Note: {
            // Only the time stamp moved (the window's own move of the note, a sync tool that
            // touched it): there is nothing to take.
            quillery_core::NoteFrontmatter theirs = on_disk.note.frontmatter;
            theirs.updated = last_known.frontmatter.updated;
            if (theirs == last_known.frontmatter && on_disk.note.body == last_known.body) return Verdict::Touched;
            return buffer_dirty ? Verdict::Conflict : Verdict::TakeIn;
        }
        case Found::Missing: return Verdict::ForSave;
        case Found::Empty: return Verdict::Emptied;
        case Found::OtherId:
            if (other && *other != OtherNoteHere::Stays) return Verdict::ForSave;
            break;
        case Found::NoFrontMatter:
        case Found::Unparsable:
        case Found::Unreadable: break;
    }
    // Not this note's text: half a write waits for the rest; a finished one is another program's.
    return being_written ? Verdict::Settling : Verdict::Foreign;
}

void looked(NoteFile& file, const std::optional<FileStamp>& now, Verdict verdict) {
    if (verdict == Verdict::Touched || verdict == Verdict::TakeIn) {
        file.stamp = now;
        file.conflict = false;
        file.only_copy = false;
        return;
    }
    if (verdict == Verdict::Conflict || verdict == Verdict::Foreign) file.conflict = true;
    // Their version of this note leaves the buffer as it was; anything else leaves it the only copy.
    if (verdict != Verdict::Conflict) file.only_copy = true;
    // A file still being written is looked at again.
    if (verdict == Verdict::Settling) return;
    file.looked = true;
    file.looked_at = now;
}

bool being_written(const FileStamp& stamp, std::chrono::system_clock::time_point now) {
    const std::int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t apart = now_ns - stamp.modified_ns;
    const std::int64_t quiet = std::chrono::nanoseconds(kStillWritten).count();
    return apart < quiet && apart > -quiet;
}

bool wait_for_file(NoteFile& file, std::chrono::steady_clock::time_point now, bool by_hand) {
    if (!file.waiting_since) file.waiting_since = now;
    if (now - *file.waiting_since >= kLongestWait) return false;
    file.save_by_hand_waits = file.save_by_hand_waits || by_hand;
    file.next_try_at = now + kWaitPoll;
    return true;
}

void stop_waiting(NoteFile& file) {
    // The look due while it waited is the one under way; a failure's pause stays as it is.
    if (file.waiting_since) file.next_try_at.reset();
    file.waiting_since.reset();
    file.save_by_hand_waits = false;
}

AutosaveStep autosave_step(const AutosaveState& state, std::chrono::steady_clock::time_point now) {
    using std::chrono::steady_clock;
    // The question decides first: a save now would leave Discard nothing to discard.
    if (state.question_open) return {};
    const NoteFile* file = state.file;
    const std::optional<steady_clock::time_point> next_try = file ? file->next_try_at : std::nullopt;
    // A save by hand that found the file being written goes on when it is due.
    if (file && file->save_by_hand_waits) {
        if (next_try && now < *next_try) return {SaveNow::No, next_try};
        return {SaveNow::ByHand, std::nullopt};
    }
    // Another program's text waits for the user's choice (Ctrl+S asks): nothing is due.
    if (!state.unsaved || !state.first_unsaved_at || (file && file->conflict)) return {};
    steady_clock::time_point due = *state.first_unsaved_at + kAutosaveDelay;
    if (next_try && *next_try > due) due = *next_try;
    if (now >= due) return {SaveNow::Auto, std::nullopt};
    return {SaveNow::No, due};
}

bool save_failed(NoteFile& file, std::chrono::steady_clock::time_point now) {
    file.failed_saves++;
    std::chrono::seconds pause = kRetryFirst;
    for (unsigned i = 1; i < file.failed_saves && pause < kRetryLongest; i++) pause *= 2;
    file.next_try_at = now + std::min(pause, std::chrono::seconds(kRetryLongest));
    return file.failed_saves == 1;
}

Onto save_onto(const quillery_core::SaveBase& base, std::optional<OtherNoteHere> other, bool chosen) {
    switch (base.found) {
        case Found::Note:
        case Found::Missing:
        case Found::Empty: return Onto::Write;
        case Found::OtherId:
            if (other == OtherNoteHere::Copy) return Onto::OverCopy;
            if (other == OtherNoteHere::MovesOut) return Onto::MoveOtherOut;
            // Another note's only copy is never written over, chosen or not.
            return Onto::Refuse;
        case Found::NoFrontMatter:
        case Found::Unparsable:
        case Found::Unreadable: break;
    }
    return chosen ? Onto::Write : Onto::Refuse;
}

std::string question_text(const quillery_core::SaveBase& there, std::optional<OtherNoteHere> other,
                          std::string_view other_title) {
    const std::string closes = "Take theirs closes this note without your text.";
    switch (there.found) {
        case Found::Note: return "This note was changed by another program after you opened it.";
        case Found::Missing: return "Its file is gone.\nKeep mine writes it again.\n" + closes;
        case Found::Empty: return "Its file is now empty.\nKeep mine writes your note into it.\n" + closes;
        case Found::OtherId: {
            std::string text = "Its file now holds the note '" + std::string(other_title) + "'.\n";
            if (other == OtherNoteHere::Copy)
                text += "Another file holds the same note: Keep mine writes over this copy.";
            else if (other == OtherNoteHere::MovesOut)
                text += "Keep mine first moves that note to its own file, " + there.detail + ".md.";
            else if (!quillery_core::is_safe_file_stem(there.detail))
                text += "Its id cannot name a file of its own: Keep mine writes nothing.";
            else
                text += there.detail + ".md holds other text: Keep mine writes nothing.";
            return text + "\n" + closes;
        }
        case Found::Unreadable:
            if (there.detail == quillery_core::SaveBase::kNotAFile)
                return "A folder or other entry stands in its place.\nKeep mine tries to write your note there.\n" + closes;
            break;
        case Found::NoFrontMatter:
        case Found::Unparsable: break;
    }
    return "Its file now holds text that is not a note.\nKeep mine writes your note over it.\n" + closes;
}

}  // namespace ulvo_quillery::disk_sync
