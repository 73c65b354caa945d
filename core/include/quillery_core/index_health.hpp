// Whether a vault's index can be read as it is, and its repair when it cannot: an index that is
// broken (set aside and rebuilt), or one behind the note files (rebuilt): missing, emptied, or
// left behind by an import or repair that did not finish. A vault whose import/repair lock is
// held by another run is never repaired: that run is writing it.
#pragma once

#include <filesystem>

#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_lock.hpp"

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

// The one rebuild of a vault whose import/repair lock the caller holds (`lock`): what stopped
// writes left is removed (a stopped batch's files whatever their age, see
// Vault::remove_stale_temp_files), meta.json written when missing, the index rebuilt
// (rebuild_readable) and, once that has committed, the stale mark removed.
index::RebuildReport rebuild_under_lock(Vault& vault, const VaultLock& lock);

// Sets the broken index file of the vault at `root` aside as "index.db.broken", with its
// write-ahead log and shared-memory files as "index.db.broken-wal" and "-shm"; an older set
// aside index (with its companions) is replaced. Io on failure.
void set_broken_index_aside(const std::filesystem::path& root);

// When the index is behind the notes (index_gap) and no other run holds the vault's lock:
// rebuilds it and fills `state` (kind Refilled, what the rebuild could not read). Leaves `state`
// as it is otherwise. Db errors of the check or the rebuild are thrown.
void refill_index_if_behind(Vault& vault, IndexState& state);

// Who opens the index, and so how far open_vault_repaired looks and what it forgives.
enum class IndexOpen {
    Command,  // a command: errors are thrown
    Window,   // the window (Vault::open_for_window): the index's pages are checked as well, and
              // an index that opened sound serves as it is when its refill fails
};

// Vault::open with the index mended first: a broken index is set aside and rebuilt (kind
// Rebuilt), one behind the notes is rebuilt (Refilled). A locked index is left as it is: its
// open error is thrown as Vault::open throws it; a broken one whose vault another run holds the
// lock of is left as well (a command gets the open error, the window the lock's).
// `state.unreadable_error` holds the first note the rebuild could not read; `state.error` what
// was wrong with a broken index, also when the repair then throws.
Vault open_vault_repaired(const std::filesystem::path& root, IndexState& state, IndexOpen how = IndexOpen::Command);

}  // namespace quillery_core
