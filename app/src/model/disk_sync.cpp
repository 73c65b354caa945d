#include "disk_sync.hpp"

namespace ulvo_quillery::disk_sync {

using Found = quillery_core::SaveBase::Found;

Verdict judge(const quillery_core::SaveBase& on_disk, const quillery_core::Note& last_known, bool buffer_dirty) {
    if (on_disk.found != Found::Note) return Verdict::NotThisNote;
    // Only the time stamp moved (the window's own move of the note, a sync tool that touched it):
    // there is nothing to take.
    quillery_core::NoteFrontmatter theirs = on_disk.note.frontmatter;
    theirs.updated = last_known.frontmatter.updated;
    if (theirs == last_known.frontmatter && on_disk.note.body == last_known.body) return Verdict::Touched;
    return buffer_dirty ? Verdict::Conflict : Verdict::TakeIn;
}

}  // namespace ulvo_quillery::disk_sync
