#include "quillery_core/index_health.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_lock.hpp"
#include "path_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

// Whether `folder` or a folder below it holds a note file; stops at the first. Unreadable
// folders count as holding none.
bool holds_note_file(const fs::path& folder, std::set<FileKey>& visited) {
    if (!first_visit(folder, visited)) return false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::path> folders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec)) {
            folders.push_back(it->path());
            continue;
        }
        const fs::path& p = it->path();
        if (p.extension() == ".md" && is_valid_utf8(p.stem().string())) return true;
    }
    for (const fs::path& sub : folders) {
        if (holds_note_file(sub, visited)) return true;
    }
    return false;
}

bool has_live_row(const SQLite::Database& conn) {
    try {
        SQLite::Statement st(conn, "SELECT 1 FROM note_files WHERE deleted_at IS NULL LIMIT 1");
        return st.executeStep();
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

// Takes the lock of the vault for a repair; false when another run holds it (or it cannot be
// had: then nobody can say the vault is not being written).
bool take_repair_lock(const fs::path& root, std::optional<VaultLock>& lock) {
    try {
        lock.emplace(VaultLock::acquire(root));
        return true;
    } catch (const QuilleryError&) {
        return false;
    }
}

void take_report(const index::RebuildReport& report, IndexState& state) {
    state.unreadable = report.unreadable;
    state.unreadable_error = report.first_error;
    state.first_unreadable.clear();
    if (!report.first_error) return;
    try {
        std::rethrow_exception(report.first_error);
    } catch (const QuilleryError& e) {
        state.first_unreadable = e.note_file().empty() ? e.what() : e.note_file() + ": " + e.what();
    } catch (...) {
    }
}

}  // namespace

fs::path index_stale_mark(const fs::path& root) { return marker_folder(root) / "index.stale"; }

void mark_index_stale(const fs::path& root) {
    // O_NOFOLLOW: a link planted under the name must not make us create a file elsewhere.
    const int fd = ::open(index_stale_mark(root).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) throw_io(errno);
    ::close(fd);
}

void clear_index_stale(const fs::path& root) { ::unlink(index_stale_mark(root).c_str()); }

IndexGap index_gap(Vault& vault) {
    struct stat st;
    if (::lstat(index_stale_mark(vault.root).c_str(), &st) == 0) return IndexGap::Stale;
    if (has_live_row(vault.conn)) return IndexGap::None;
    std::set<FileKey> visited;
    return holds_note_file(vault.notes_dir(), visited) ? IndexGap::Empty : IndexGap::None;
}

index::RebuildReport rebuild_under_lock(Vault& vault, const VaultLock& lock) {
    vault.remove_stale_temp_files(&lock);
    vault.ensure_meta();
    index::RebuildReport report = index::rebuild_readable(vault);
    clear_index_stale(vault.root);
    return report;
}

void set_broken_index_aside(const fs::path& root) {
    const fs::path index = marker_folder(root) / "index.db";
    const std::string aside = index.string() + ".broken";
    try {
        // An older set-aside index goes whole: its log must not be taken for the new one's.
        for (const char* companion : {"-wal", "-shm"}) fs::remove(fs::path(aside + companion));
        fs::rename(index, fs::path(aside));
        // The log goes with the index: a fresh index must never replay it.
        for (const char* companion : {"-wal", "-shm"}) {
            const fs::path from(index.string() + companion);
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(from, ec))) continue;
            fs::rename(from, fs::path(aside + companion));
        }
    } catch (const fs::filesystem_error& e) {
        throw_io(e.code());
    }
}

void refill_index_if_behind(Vault& vault, IndexState& state) {
    if (index_gap(vault) == IndexGap::None) return;
    std::optional<VaultLock> lock;
    if (!take_repair_lock(vault.root, lock)) return;  // the run that holds it rebuilds the index when it ends
    // Looked at again under the lock: the run that held it may have just finished.
    if (index_gap(vault) == IndexGap::None) return;
    const index::RebuildReport report = rebuild_under_lock(vault, *lock);
    state.kind = IndexState::Kind::Refilled;
    take_report(report, state);
}

Vault open_vault_repaired(const fs::path& root, IndexState& state, IndexOpen how) {
    state = IndexState{};
    std::exception_ptr open_error;  // the broken index's own error, when the open threw it
    try {
        Vault vault = Vault::open(root);
        std::optional<std::string> damage;
        if (how == IndexOpen::Window) damage = vault.index_damage();
        if (!damage) {
            try {
                refill_index_if_behind(vault, state);
            } catch (const std::exception&) {
                if (how == IndexOpen::Command) throw;
                // The index opened and holds together: the window uses it as it is, and its next
                // start tries again.
                state = IndexState{};
            }
            return vault;
        }
        state.error = *damage;
    } catch (const std::exception& e) {
        if (!is_db_broken_error(e)) throw;
        state.error = e.what();
        open_error = std::current_exception();
    }

    // Broken: the notes are the truth, so the index is set aside (not deleted: it may be looked
    // at) and made again from them, unless another import or repair is writing the vault right
    // now: its index is not ours to touch.
    std::optional<VaultLock> lock;
    try {
        lock.emplace(VaultLock::acquire(root));
    } catch (const std::exception&) {
        if (open_error && how == IndexOpen::Command) std::rethrow_exception(open_error);
        throw;
    }
    set_broken_index_aside(root);
    state.kind = IndexState::Kind::Rebuilt;
    Vault vault = Vault::open(root);
    take_report(rebuild_under_lock(vault, *lock), state);
    return vault;
}

}  // namespace quillery_core
