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
// written (WholeFileWriter::written).
bool write_note_leaving_index(Vault& vault, Note& note, std::optional<FileStamp>* written = nullptr);

}  // namespace quillery_core
