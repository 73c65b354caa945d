// Whether a vault's index can be read as it is, and its repair when it cannot: an index that is
// broken (set aside and rebuilt), or one behind the note files (rebuilt): missing, emptied, or
// left behind by an import or repair that did not finish. A vault whose import/repair lock is
// held by another run is never repaired: that run is writing it.
#pragma once

#include <filesystem>

#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"

namespace quillery_core {

// ".ulvo-quillery/index.stale": written by a run that writes many notes before its first write,
// removed once its closing rebuild has committed. Found later, it says the run stopped between
// the two and the index may be behind the files.
std::filesystem::path index_stale_mark(const std::filesystem::path& root);
// Creates the mark (Io on failure); removing it never fails.
void mark_index_stale(const std::filesystem::path& root);
void clear_index_stale(const std::filesystem::path& root);

// Why the index must be filled from the notes before it is read.
enum class IndexGap {
    None,
    Stale,  // the stale mark is there
    Empty,  // no live row, while notes/ holds a note file
};
// The mark first; then the live rows, and only when there are none a walk of notes/ that stops
// at the first note file. Db when the index cannot be read.
IndexGap index_gap(Vault& vault);

// rebuild_readable, then, once it has committed, clear_index_stale.
index::RebuildReport rebuild_clearing_mark(Vault& vault);

// Sets the broken index file of the vault at `root` aside as "index.db.broken", with its
// write-ahead log and shared-memory files as "index.db.broken-wal" and "-shm"; an older set
// aside index (with its companions) is replaced. Io on failure.
void set_broken_index_aside(const std::filesystem::path& root);

// When the index is behind the notes (index_gap) and no other run holds the vault's lock:
// rebuilds it and fills `state` (kind Refilled, what the rebuild could not read). Leaves `state`
// as it is otherwise. Db errors of the check or the rebuild are thrown.
void refill_index_if_behind(Vault& vault, IndexState& state);

// Vault::open for a command that reads the index: a broken index is set aside and rebuilt
// (kind Rebuilt), one behind the notes is rebuilt (Refilled). A locked index, or one whose vault
// another run holds the lock of, is left as it is: its open error is thrown as Vault::open
// throws it. `state.unreadable_error` holds the first note the rebuild could not read.
Vault open_vault_repaired(const std::filesystem::path& root, IndexState& state);

}  // namespace quillery_core
