#include "quillery_core/watcher.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"
#include "path_parts.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

namespace fs = std::filesystem;

namespace quillery_core {

// ---------------------------------------------------------------------------------------------
// Debouncer

Debouncer::Debouncer(std::chrono::milliseconds quiet, Handler handler,
                     std::optional<std::chrono::milliseconds> max_wait)
    : quiet_(quiet), max_wait_(max_wait ? Clock::duration(*max_wait) : Clock::duration(quiet * 4)),
      handler_(std::move(handler)) {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

Debouncer::~Debouncer() { stop(); }

void Debouncer::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    entries_.clear();
    slot_.clear();
    errors_.clear();
    rescan_ = false;
}

void Debouncer::touch(const fs::path& path, Clock::time_point now) {
    auto [it, fresh] = slot_.try_emplace(path.native(), entries_.size());
    if (fresh) {
        entries_.push_back(Entry{path, now});
    } else {
        entries_[it->second].last = now;
    }
}

void Debouncer::add(const std::vector<fs::path>& paths) {
    if (paths.empty()) return;
    const auto now = Clock::now();
    bool was_idle;
    {
        std::lock_guard lock(mutex_);
        was_idle = entries_.empty() && !rescan_;
        if (was_idle) first_pending_ = now;
        for (const auto& p : paths) touch(p, now);
        last_any_ = now;
    }
    // A busy thread re-reads the deadlines when it wakes anyway; only an idle one needs a nudge.
    if (was_idle) wake_.notify_one();
}

void Debouncer::add(const fs::path& path) { add(std::vector<fs::path>{path}); }

void Debouncer::add_rescan() {
    const auto now = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (entries_.empty() && !rescan_) first_pending_ = now;
        rescan_ = true;
        last_any_ = now;
    }
    wake_.notify_one();
}

void Debouncer::add_error(std::string text) {
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(std::move(text));
    }
    wake_.notify_one();
}

void Debouncer::run(std::stop_token st) {
    std::unique_lock lock(mutex_);
    while (!st.stop_requested()) {
        if (!errors_.empty()) {
            WatchBatch batch;
            batch.error = std::move(errors_.front());
            errors_.erase(errors_.begin());
            lock.unlock();
            handler_(batch, st);
            lock.lock();
            continue;
        }
        if (entries_.empty() && !rescan_) {
            wake_.wait(lock, st, [&] { return !entries_.empty() || rescan_ || !errors_.empty(); });
            continue;
        }

        const auto now = Clock::now();
        const auto all_quiet_at = last_any_ + quiet_;
        WatchBatch batch;
        if (now >= all_quiet_at) {
            batch.paths.reserve(entries_.size());
            for (auto& e : entries_) batch.paths.push_back(std::move(e.path));
            entries_.clear();
            slot_.clear();
        } else if (now - first_pending_ >= max_wait_) {
            // Changes keep coming: hand over what has settled, keep the rest.
            std::vector<Entry> keep;
            auto next_due = all_quiet_at;
            for (auto& e : entries_) {
                if (now - e.last >= quiet_) {
                    batch.paths.push_back(std::move(e.path));
                } else {
                    next_due = std::min(next_due, e.last + quiet_);
                    keep.push_back(std::move(e));
                }
            }
            if (batch.paths.empty()) {
                entries_ = std::move(keep);
                wake_.wait_until(lock, st, next_due, [&] { return !errors_.empty(); });
                continue;
            }
            entries_ = std::move(keep);
            slot_.clear();
            for (std::size_t i = 0; i < entries_.size(); ++i) slot_.emplace(entries_[i].path.native(), i);
            first_pending_ = now;
        } else {
            const auto deadline = std::min(all_quiet_at, first_pending_ + max_wait_);
            wake_.wait_until(lock, st, deadline, [&] { return !errors_.empty(); });
            continue;
        }
        // A rescan rides on the batch that empties the queue, so the paths it found come first.
        if (entries_.empty()) {
            batch.rescan = rescan_;
            rescan_ = false;
        }
        lock.unlock();
        handler_(batch, st);
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// RecursiveWatch

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;

}  // namespace

struct RecursiveWatch::Impl {
    fs::path root;
    WatchSink& sink;
    int fd = -1;
    int stop_fd = -1;
    int root_wd = -1;
    bool root_lost = false;
    std::unordered_map<int, std::string> by_wd;  // watch descriptor -> folder path
    std::map<std::string, int> by_path;          // folder path -> watch descriptor
    std::atomic<std::size_t> count{0};
    std::jthread reader;

    Impl(const fs::path& r, WatchSink& s) : root(r.lexically_normal()), sink(s) {
        // A trailing separator would make every reported path differ from the ones we build.
        if (root.has_relative_path() && !root.has_filename()) root = root.parent_path();
    }

    ~Impl() {
        if (reader.joinable()) {
            reader.request_stop();
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
            reader.join();
        }
        if (fd >= 0) ::close(fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    void forget(int wd) {
        auto it = by_wd.find(wd);
        if (it == by_wd.end()) return;
        auto p = by_path.find(it->second);
        if (p != by_path.end() && p->second == wd) by_path.erase(p);
        by_wd.erase(it);
        count = by_wd.size();
    }

    void drop_one(std::map<std::string, int>::iterator it) {
        ::inotify_rm_watch(fd, it->second);
        by_wd.erase(it->second);
        by_path.erase(it);
    }

    // Drops the watches of `dir` and everything below it (the folder moved away or vanished).
    // Names such as "dir-x" sort between "dir" and "dir/...", so the folders below are looked up
    // from "dir/" on.
    void drop_subtree(const std::string& dir) {
        auto self = by_path.find(dir);
        if (self != by_path.end()) drop_one(self);
        const std::string below = dir + "/";
        auto it = by_path.lower_bound(below);
        while (it != by_path.end() && it->first.compare(0, below.size(), below) == 0) {
            auto next = std::next(it);
            drop_one(it);
            it = next;
        }
        count = by_wd.size();
    }

    // Watches `dir` and every folder below it that is not watched yet. With `report`, every entry
    // met is added to `found`. Folders reached through symbolic links are walked after all the
    // others, so that a folder is known by its real path wherever it has one. Returns false and
    // sets `err` (errno) when the watch limit or memory runs out; folders that vanish or refuse us
    // while walking are passed over.
    bool watch_tree(const fs::path& dir, bool report, std::vector<fs::path>& found, int& err) {
        std::vector<fs::path> linked;
        if (!walk(dir, report, found, linked, err)) return false;
        for (std::size_t i = 0; i < linked.size(); ++i) {
            if (!walk(fs::path(linked[i]), report, found, linked, err)) return false;
        }
        return true;
    }

    bool walk(const fs::path& dir, bool report, std::vector<fs::path>& found,
              std::vector<fs::path>& linked, int& err) {
        const int wd = ::inotify_add_watch(fd, dir.c_str(), kFolderMask);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) {
                err = errno;
                return false;
            }
            return true;
        }
        // The kernel hands out one descriptor per real folder, so a descriptor we already hold
        // means this folder was reached before (through a link, or a link cycle).
        if (by_wd.count(wd)) return true;
        by_wd.emplace(wd, dir.native());
        by_path[dir.native()] = wd;
        count = by_wd.size();

        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        std::vector<fs::path> subdirs;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (report) found.push_back(p);
            std::error_code sec;
            if (!it->is_directory(sec)) continue;  // follows links
            if (it->is_symlink(sec)) {
                linked.push_back(p);
            } else {
                subdirs.push_back(p);
            }
        }
        for (const auto& sub : subdirs) {
            if (!walk(sub, report, found, linked, err)) return false;
        }
        return true;
    }

    // Lost events: watch the tree afresh and report everything in it.
    void rebuild() {
        for (const auto& [wd, path] : by_wd) ::inotify_rm_watch(fd, wd);
        by_wd.clear();
        by_path.clear();
        std::vector<fs::path> found;
        int err = 0;
        if (!watch_tree(root, true, found, err)) sink.add_error(os_error_text(err));
        auto it = by_path.find(root.native());
        root_wd = it == by_path.end() ? -1 : it->second;
        if (root_wd < 0) {
            lose_root();
            return;
        }
        sink.add(found);
        sink.add_rescan();
    }

    void handle(const inotify_event& ev) {
        // Once the root is gone or moved, events name paths that no longer hold those files.
        if (root_lost) return;
        if (ev.mask & IN_Q_OVERFLOW) {
            rebuild();
            return;
        }
        auto it = by_wd.find(ev.wd);
        if (it == by_wd.end()) return;  // a watch we already dropped
        const bool is_root = ev.wd == root_wd;
        if (ev.mask & IN_IGNORED) {
            forget(ev.wd);
            if (is_root) lose_root();
            return;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (is_root) lose_root();
            return;  // the parent's event reports the path
        }
        fs::path path = ev.len > 0 && ev.name[0] ? fs::path(it->second) / ev.name : fs::path(it->second);
        std::vector<fs::path> found{path};
        if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) drop_subtree(path.native());
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            int err = 0;
            if (!watch_tree(path, true, found, err)) sink.add_error(os_error_text(err));
        }
        sink.add(found);
    }

    void lose_root() {
        if (root_lost) return;
        root_lost = true;
        sink.add_error("watched folder removed: " + root.string());
    }

    void read_loop(std::stop_token st) {
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        while (!st.stop_requested()) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                sink.add_error(os_error_text(errno));
                return;
            }
            if (fds[1].revents) return;
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN) {
                        sink.add_error(os_error_text(errno));
                        return;
                    }
                    break;
                }
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    handle(*ev);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
        }
    }
};

RecursiveWatch::RecursiveWatch(const fs::path& root, WatchSink& sink)
    : impl_(std::make_unique<Impl>(root, sink)) {
    Impl& w = *impl_;
    w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) throw_notify(os_error_text(errno));
    w.stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w.stop_fd < 0) throw_notify(os_error_text(errno));
    // The root itself must be watchable: report why not.
    const int wd = ::inotify_add_watch(w.fd, w.root.c_str(), kFolderMask);
    if (wd < 0) throw_notify(os_error_text(errno) + ": " + w.root.string());
    std::vector<fs::path> unused;
    int err = 0;
    if (!w.watch_tree(w.root, false, unused, err)) throw_notify(os_error_text(err));
    w.root_wd = wd;
    w.reader = std::jthread([&w](std::stop_token st) { w.read_loop(st); });
}

RecursiveWatch::~RecursiveWatch() = default;

void RecursiveWatch::stop() { impl_.reset(); }

std::size_t RecursiveWatch::watched_folders() const { return impl_ ? impl_->count.load() : 0; }

// ---------------------------------------------------------------------------------------------
// Signal channel

SignalReceiver make_signal_channel(SignalSender& sender) {
    auto [tx, rx] = make_channel<Signal>();
    sender = std::move(tx);
    return std::move(rx);
}

// ---------------------------------------------------------------------------------------------
// OwnWrites

void OwnWrites::record(std::string rel_path, FileStamp stamp, std::string id) {
    std::lock_guard lock(mutex_);
    entries_[std::move(rel_path)] = Entry{stamp, std::move(id)};
}

std::optional<std::string> OwnWrites::written_as(const std::string& rel_path, const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rel_path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.id;
}

void OwnWrites::forget(const std::string& rel_path) {
    std::lock_guard lock(mutex_);
    entries_.erase(rel_path);
}

// ---------------------------------------------------------------------------------------------
// VaultWatcher

namespace {

bool exists_follow(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Live index paths below the index path `prefix` whose files are gone. Paths the watch cannot
// name one by one (the notes of a folder moved out of the vault, events lost to an overflow)
// are found this way.
void add_vanished_below(const Vault& vault, const std::string& prefix, std::vector<std::string>& removed) {
    // The paths that begin with "{prefix}/" are those from "{prefix}/" up to "{prefix}0" ('0'
    // follows '/'): a range that the path index answers without a scan, which matters because
    // every vanished temporary file of a save asks. The "+" keeps the planner off the index on
    // deleted_at, which would scan every live row.
    SQLite::Statement st(vault.conn,
                         "SELECT path FROM note_files WHERE path >= ?1 || '/' AND path < ?1 || '0' "
                         "AND +deleted_at IS NULL");
    st.bind(1, prefix);
    while (st.executeStep()) {
        std::string rel = st.getColumn(0).getString();
        if (!exists_follow(vault.root / rel)) removed.push_back(std::move(rel));
    }
}

void soft_delete(Vault& vault, const std::string& id) {
    SQLite::Statement mark(vault.conn, "UPDATE note_files SET deleted_at = datetime('now') WHERE id = ?1");
    mark.bind(1, id);
    mark.exec();
    SQLite::Statement fts(vault.conn, "DELETE FROM notes_fts WHERE note_id = ?1");
    fts.bind(1, id);
    fts.exec();
}

// Groups the batch's index writes into transactions of a bounded number of notes: committing
// every statement on its own costs a log sync each, which makes a burst of a thousand notes take
// many seconds. Chunks stay short so that the window's own saves wait only briefly for the lock;
// readers are never blocked (write-ahead log).
class WriteChunks {
public:
    explicit WriteChunks(Vault& vault) : vault_(vault) {}
    ~WriteChunks() { commit(); }
    // Call before each note's writes.
    void begin_note() {
        if (open_ && notes_ >= kNotesPerChunk) commit();
        if (!open_) {
            try {
                vault_.conn.exec("BEGIN IMMEDIATE");
                open_ = true;
                notes_ = 0;
            } catch (...) {
                // Without a transaction the statements commit one by one, which is slower only.
            }
        }
        ++notes_;
    }
    void commit() {
        if (!open_) return;
        open_ = false;
        try {
            vault_.conn.exec("COMMIT");
        } catch (...) {
            try {
                vault_.conn.exec("ROLLBACK");
            } catch (...) {
                // Nothing is left to undo when the failed COMMIT ended the transaction itself.
            }
        }
    }

private:
    static constexpr int kNotesPerChunk = 100;
    Vault& vault_;
    bool open_ = false;
    int notes_ = 0;
};

}  // namespace

namespace {

void handle_batch(const fs::path& vault_root, const WatchBatch& batch, SignalSender& signal, std::stop_token stop,
                  const OwnWrites* own) {
    if (batch.error) return;
    std::optional<Vault> vault;
    try {
        vault.emplace(Vault::open(vault_root));
    } catch (...) {
        // The vault is gone or unreadable for now; the next change or the next open rescans.
        return;
    }

    std::vector<fs::path> changed;
    std::set<std::string> changed_seen;
    std::vector<std::string> removed;  // index path texts
    std::vector<std::string> vanished_folders;
    for (const auto& path : batch.paths) {
        const bool present = exists_follow(path);
        if (path.extension() != ".md") {
            if (!present) vanished_folders.push_back(index_path_text(vault->root, path));
            continue;
        }
        if (present) {
            if (changed_seen.insert(path.native()).second) changed.push_back(path);
        } else {
            removed.push_back(index_path_text(vault->root, path));
        }
    }

    std::set<std::string> indexed_ids;
    WriteChunks chunks(*vault);
    size_t largest_body = 0;
    for (const auto& path : changed) {
        if (stop.stop_requested()) return;
        if (own) {
            // The program's own save, which it indexes itself: not read a second time. Any later
            // write has another stamp.
            const std::optional<FileStamp> stamp = file_stamp(path);
            std::optional<std::string> id =
                stamp ? own->written_as(index_path_text(vault->root, path), *stamp) : std::nullopt;
            if (id) {
                indexed_ids.insert(std::move(*id));
                continue;
            }
        }
        chunks.begin_note();
        // The note this path was indexed as is no longer here when the file does not read as a
        // note, names no safe id, or is a copy of a note that keeps its own file: a rebuild would
        // have no row for it at this path.
        auto leaves_path = [&](const std::string& now_id) {
            try {
                const std::optional<std::string> was = index::id_for_path(vault->conn, index_path_text(vault->root, path));
                if (was && *was != now_id) soft_delete(*vault, *was);
            } catch (...) {
                // The row stays live until the next rebuild.
            }
        };
        std::optional<Note> note;
        try {
            note.emplace(Note::read(path));
        } catch (...) {
            leaves_path("");
            continue;
        }
        if (!is_safe_id(note->frontmatter.id)) {
            leaves_path(note->frontmatter.id);
            continue;
        }
        try {
            largest_body = std::max(largest_body, note->body.size());
            if (index::index_note(*vault, *note)) indexed_ids.insert(note->frontmatter.id);
            else leaves_path(note->frontmatter.id);
        } catch (...) {
            // A file that cannot be indexed now stays as the index has it.
        }
    }
    index::release_after_indexing(largest_body);

    // Run after the changed files: a note moved within the vault has its row at the new path by
    // now, so its old path (or its old folder) no longer names a live row.
    try {
        if (batch.rescan) add_vanished_below(*vault, "notes", removed);
        for (const auto& folder : vanished_folders) add_vanished_below(*vault, folder, removed);
    } catch (...) {
        // Vanished rows that cannot be listed stay until the next rebuild; the rest goes on.
    }
    for (const auto& rel : removed) {
        if (stop.stop_requested()) return;
        chunks.begin_note();
        try {
            auto id = index::id_for_path(vault->conn, rel);
            if (id && !indexed_ids.count(*id)) soft_delete(*vault, *id);
        } catch (...) {
            // The row stays live until the next rebuild; the other removals go on.
        }
    }
    chunks.commit();
    if (stop.stop_requested()) return;
    signal.send();
}

}  // namespace

void handle_watch_batch(const fs::path& vault_root, const WatchBatch& batch, SignalSender& signal,
                        std::stop_token stop, const OwnWrites* own) {
    // Runs on the debouncer's thread, where an escaping exception would end the program.
    try {
        handle_batch(vault_root, batch, signal, stop, own);
    } catch (...) {
        // The batch is lost to the index only; the next rebuild brings it level.
    }
}

VaultWatcher VaultWatcher::spawn(const fs::path& vault_root) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::absolute(vault_root, ec), ec);
    if (ec || root.empty()) throw_notify(os_error_text(ec ? ec.value() : ENOENT) + ": " + vault_root.string());

    VaultWatcher w;
    SignalSender sender;
    w.signal_rx = make_signal_channel(sender);
    w.root_ = root;
    w.own_writes_ = std::make_shared<OwnWrites>();
    try {
        w.debouncer = std::make_unique<Debouncer>(
            kWatchQuietPeriod,
            [root, sender, own = w.own_writes_](const WatchBatch& batch, std::stop_token st) mutable {
                handle_watch_batch(root, batch, sender, st, own.get());
            });
    } catch (const std::system_error& e) {
        throw_notify(e.what());
    }
    // On failure the debouncer is stopped and joined by `w`'s destructor.
    w.watch_ = std::make_unique<RecursiveWatch>(root / "notes", *w.debouncer);
    return w;
}

VaultWatcher& VaultWatcher::operator=(VaultWatcher&& other) noexcept {
    if (this != &other) {
        stop();
        debouncer = std::move(other.debouncer);
        signal_rx = std::move(other.signal_rx);
        root_ = std::move(other.root_);
        own_writes_ = std::move(other.own_writes_);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

void VaultWatcher::own_write(const fs::path& root, const fs::path& file, FileStamp stamp, std::string id) {
    if (own_writes_) own_writes_->record(index_path_text(root, file), stamp, std::move(id));
}

void VaultWatcher::index_again(const fs::path& root, const fs::path& file) {
    if (!own_writes_ || !debouncer) return;
    const std::string rel = index_path_text(root, file);
    own_writes_->forget(rel);
    debouncer->add(root_ / rel);
}

VaultWatcher::~VaultWatcher() { stop(); }

void VaultWatcher::stop() {
    watch_.reset();
    if (debouncer) debouncer->stop();
    debouncer.reset();
}

}  // namespace quillery_core
