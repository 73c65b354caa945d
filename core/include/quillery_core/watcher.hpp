// Watching the vault's notes folder: a recursive inotify watch, a debouncer that turns bursts of
// file-system events into batches of changed paths, and the vault watcher that re-indexes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quillery_core/channel.hpp"
#include "quillery_core/file_write.hpp"

namespace quillery_core {

// What the debouncer hands to its handler: the paths that became quiet together (each once, in
// order of their first event), or a watch error instead of a list. `rescan` says that events
// were lost (the kernel's queue overflowed): anything under the watched folder may have changed,
// and `paths` holds every entry found when the watch was rebuilt.
struct WatchBatch {
    std::vector<std::filesystem::path> paths;
    bool rescan = false;
    std::optional<std::string> error;
};

// Where a file-system watch reports to. The calls come from the watch's own thread.
class WatchSink {
public:
    virtual ~WatchSink() = default;
    virtual void add(const std::vector<std::filesystem::path>& paths) = 0;
    virtual void add_rescan() = 0;
    virtual void add_error(std::string text) = 0;
};

// Collects changed paths and hands them to a handler on a thread of its own once they have been
// quiet for the quiet period: when nothing at all changed for that long, everything pending goes
// out as one batch; when changes keep coming for longer than `max_wait`, the paths that have been
// quiet for the quiet period go out on their own so that a busy file cannot hold back the rest.
// The handler runs one batch at a time and is given a stop token to end a long batch early.
class Debouncer : public WatchSink {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const WatchBatch&, std::stop_token)>;

    // Starts the debouncer's thread. Throws std::system_error when no thread can be started.
    Debouncer(std::chrono::milliseconds quiet, Handler handler,
              std::optional<std::chrono::milliseconds> max_wait = std::nullopt);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Records a change of each path (thread-safe; never blocks on the handler).
    void add(const std::vector<std::filesystem::path>& paths) override;
    void add(const std::filesystem::path& path);
    // Marks the next batch as a rescan (thread-safe).
    void add_rescan() override;
    // Queues a watch error; it is handed over on its own, ahead of pending paths (thread-safe).
    void add_error(std::string text) override;
    // Asks a running handler to stop, drops pending changes and joins the thread. Idempotent.
    void stop();

private:
    struct Entry {
        std::filesystem::path path;
        Clock::time_point last;
    };
    void run(std::stop_token st);
    void touch(const std::filesystem::path& path, Clock::time_point now);

    const Clock::duration quiet_;
    const Clock::duration max_wait_;
    Handler handler_;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<Entry> entries_;                         // in order of first event
    std::unordered_map<std::string, std::size_t> slot_;  // path text -> index in entries_
    std::vector<std::string> errors_;
    bool rescan_ = false;
    Clock::time_point last_any_{};
    Clock::time_point first_pending_{};

    std::jthread thread_;  // last: started once everything above is set up
};

// A recursive watch of one folder through inotify, feeding a sink (normally a Debouncer). Folders created or moved
// in later are watched and scanned (their entries are reported, since files may have been written
// before their watch existed); folders moved away or deleted are dropped; a queue overflow
// rebuilds the whole watch and reports a rescan. Symbolic links to folders are followed when
// walking, but each real folder is watched once, so link cycles end.
class RecursiveWatch {
public:
    // Watches `root` (which should be absolute; reported paths begin with it) and every folder
    // below it, then starts the reader thread. Throws QuilleryError (Notify) when inotify cannot
    // be set up, `root` cannot be watched or the watch limit is reached; no thread is left then.
    RecursiveWatch(const std::filesystem::path& root, WatchSink& sink);
    ~RecursiveWatch();
    RecursiveWatch(const RecursiveWatch&) = delete;
    RecursiveWatch& operator=(const RecursiveWatch&) = delete;

    // Stops the reader thread and closes the watch. Idempotent.
    void stop();
    // Number of folders watched now (for tests; reads state the reader thread owns, so call it
    // only while nothing changes under the root).
    std::size_t watched_folders() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The watcher's signal: an empty message per handled batch.
struct Signal {};
using SignalSender = Sender<Signal>;
using SignalReceiver = Receiver<Signal>;

// A new channel: `sender` is connected to the receiver returned.
SignalReceiver make_signal_channel(SignalSender& sender);

// Note files that the program wrote and indexes itself, so that the watcher need not read and
// index them again. Each entry is a vault-relative path (as the index stores it) with the stamp
// the file had right after the program's write and the note id written there. The watcher passes
// a changed file over only while its stamp is exactly the recorded one: any later write, by
// whoever, changes the stamp and is indexed as before. Shared between the window's thread and
// the watcher's; every call takes a lock.
class OwnWrites {
public:
    void record(std::string rel_path, FileStamp stamp, std::string id);
    // The id recorded for `rel_path` when `stamp` is the stamp recorded with it.
    std::optional<std::string> written_as(const std::string& rel_path, const FileStamp& stamp) const;
    void forget(const std::string& rel_path);

private:
    struct Entry {
        FileStamp stamp;
        std::string id;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// Keeps a vault's index in step with the note files under its notes folder, whoever changes
// them. Changes that have been quiet for 400 ms are handled as one batch on the debouncer's
// thread: each batch opens its own connection to the vault, re-indexes the changed ".md" files,
// soft-deletes the notes whose files vanished and then sends one message on `signal_rx`.
// Destroying the watcher (or stop()) ends the watch, asks a running batch to finish early and
// joins both threads.
class VaultWatcher {
public:
    // Watches `vault_root`/notes and everything below it. The root is made absolute with its
    // symbolic links resolved, so that the paths the watch reports always begin with it. Throws
    // QuilleryError (Notify) when the watch cannot be set up; no thread is left running then.
    static VaultWatcher spawn(const std::filesystem::path& vault_root);

    VaultWatcher(VaultWatcher&&) noexcept = default;
    VaultWatcher& operator=(VaultWatcher&& other) noexcept;
    ~VaultWatcher();

    // Stops the watch and the debouncer and joins their threads. Idempotent.
    void stop();

    // The program wrote the note `id` to `file` in the vault at `root` (the vault's root as the
    // program knows it), leaving the file with `stamp`, and indexes that version itself: the
    // watcher leaves the file to it while the file keeps that stamp.
    void own_write(const std::filesystem::path& root, const std::filesystem::path& file, FileStamp stamp,
                   std::string id);
    // The program's own indexing of `file` failed: the watcher indexes the file as it is now.
    void index_again(const std::filesystem::path& root, const std::filesystem::path& file);

    std::unique_ptr<Debouncer> debouncer;
    SignalReceiver signal_rx;

private:
    VaultWatcher() = default;
    std::filesystem::path root_;
    std::shared_ptr<OwnWrites> own_writes_;
    std::unique_ptr<RecursiveWatch> watch_;  // feeds `debouncer`, so it goes first
};

// The quiet period after which the watcher handles a batch.
inline constexpr std::chrono::milliseconds kWatchQuietPeriod{400};

// Handles one batch for the vault at `vault_root` (absolute, links resolved, as the watched paths
// begin with it); sends one message on `signal` unless the batch is a watch error, the vault
// cannot be opened or `stop` was requested part way. A changed file that `own` (may be null)
// holds with its present stamp is not read again. Never throws.
void handle_watch_batch(const std::filesystem::path& vault_root, const WatchBatch& batch, SignalSender& signal,
                        std::stop_token stop = {}, const OwnWrites* own = nullptr);

}  // namespace quillery_core
