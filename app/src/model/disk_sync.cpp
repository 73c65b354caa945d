#include "disk_sync.hpp"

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
    file.overwrite_chosen.reset();
}

void kept_mine(NoteFile& file, std::optional<FileStamp> now) {
    file.conflict = false;
    file.stamp = now;
    file.overwrite_chosen = now;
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
        return;
    }
    if (verdict == Verdict::Conflict || verdict == Verdict::Foreign) file.conflict = true;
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
    return true;
}

void stop_waiting(NoteFile& file) {
    file.waiting_since.reset();
    file.save_by_hand_waits = false;
}

Onto save_onto(const quillery_core::SaveBase& base, std::optional<OtherNoteHere> other, bool chosen) {
    switch (base.found) {
        case Found::Note:
        case Found::Missing:
        case Found::Empty: return Onto::Write;
        case Found::OtherId:
            if (other == OtherNoteHere::Copy) return Onto::OverCopy;
            if (other == OtherNoteHere::MovesOut) return Onto::MoveOtherOut;
            break;
        case Found::NoFrontMatter:
        case Found::Unparsable:
        case Found::Unreadable: break;
    }
    return chosen ? Onto::Write : Onto::Refuse;
}

}  // namespace ulvo_quillery::disk_sync
