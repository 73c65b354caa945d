// A note's save split in two for a caller that writes the note's index rows itself, later or on
// another thread: the file here, index::index_note with the note as written there.
#pragma once

#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"

namespace quillery_core {

// Vault::write_note without the index rows: stamps `updated`, writes the file (at note_path when
// the note has none) and drops an old file of the note as write_note does. When the note's title
// differs from its indexed one it writes nothing and returns false: that save goes through
// write_note, which rewrites the links to the old title. Refuses an unsafe id (Message); the
// errors of the file write otherwise. `written`, when given, receives the stamp of the file as
// written (WholeFileWriter::written). `seen`: as Vault::write_note.
bool write_note_leaving_index(Vault& vault, Note& note, std::optional<FileStamp>* written = nullptr,
                              const SeenTarget* seen = nullptr);

// Whether `stem` can name a note file of its own: no "/", "\", "..", NUL or other control
// character, no leading ".", at most 251 bytes (with ".md", a file name within 255).
bool is_safe_file_stem(std::string_view stem);

// What a save finds when the file at its note's path holds another note (SaveBase::OtherId).
enum class OtherNoteHere {
    Copy,      // another file of that note holds the same bytes: writing over this one loses nothing
    MovesOut,  // its id is a safe file stem and "{id}.md" is free in the same folder
    Stays,     // neither: these bytes are in no other place, and no save writes over them
};
OtherNoteHere other_note_here(const Vault& vault, const std::filesystem::path& file, std::string_view other_id);

// Renames `file`, which holds note `other_id`, to "{other_id}.md" in its folder (its bytes as they
// are, never replacing an entry of that name) and indexes it there. Returns the new path. Io when
// the rename fails (EEXIST when the name was taken meanwhile); an index failure is left to the
// watcher, which sees the new file.
std::filesystem::path move_other_note_out(Vault& vault, const std::filesystem::path& file, std::string_view other_id);

}  // namespace quillery_core
