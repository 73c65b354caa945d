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

std::string written_again_text(const quillery_core::SaveBase& base) {
    switch (base.found) {
        case Found::Note: return "";
        case Found::Missing: return "Its file had been deleted: written back.";
        case Found::Empty: return "Its file had been emptied: written again.";
        case Found::NoFrontMatter: return "Its file had lost its front matter: written again.";
        case Found::Unparsable: return "Its file did not read as a note (" + base.detail + "): written again.";
        case Found::Unreadable: return "Its file could not be read (" + base.detail + "): written again.";
        case Found::OtherId: return "Its file held note " + base.detail + ": written again as this note.";
    }
    return "";
}

}  // namespace ulvo_quillery::disk_sync
