// The vault's part of the window's start. The index is opened, the watcher started and the note
// list and folders read (in this order, so that no change after the read is missed) on a worker
// begun before the native window, its fonts and the tray are made, so that the first frame does
// not wait for them one after the other. What the first frame does not need and whose time grows
// with the index, the index's quick check and the meta keys (for completion only), is read after
// it on a connection and thread of its own; the window takes the answers in a later frame. The
// note the window will most likely open first, the vault's last opened one, is read and made
// ready for the editor on a worker of its own meanwhile: a long note is copied into fresh memory
// several times on the way.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillery_core/index.hpp"
#include "quillery_core/note.hpp"
#include "quillery_editor/buffer.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/watcher.hpp"

struct sqlite3;

namespace ulvo_quillery::start_read {

// A note read as the window opens one: the note as read, its file's stamp just before the read,
// the editor's buffer made from it, and, when asked for, one more copy of its body for the editor
// widget's own (empty otherwise).
struct ReadyNote {
    std::string id;
    quillery_core::Note note;
    std::optional<quillery_core::FileStamp> stamp;
    quillery_editor::buffer::EditorBuffer buffer;
    std::string widget_copy;
};

// Reads the note `id` of `vault` into a ReadyNote. Throws as Vault::read_note does.
ReadyNote read_ready_note(const quillery_core::Vault& vault, const std::string& id, bool widget_copy);

struct VaultRead {
    quillery_core::Vault vault;
    // Ready, or Refilled when the index was behind the notes and was rebuilt first.
    quillery_core::IndexState index_state;
    std::optional<quillery_core::VaultWatcher> watcher;
    std::optional<std::string> watcher_error;
    std::vector<quillery_core::NoteSummary> summaries;  // in the "Updated" order
    std::vector<std::string> folders;
    // The vault's last opened note as meta.json named it, read on a worker of its own: none when
    // it names none or the note could not be read (the window then reads it itself).
    std::future<std::optional<ReadyNote>> last_opened;
};

// Vault::index_damage on a worker thread and a connection of its own. Dropping it interrupts a
// check still running.
class IndexCheck {
public:
    // `wake` (may be empty) is called from the worker when the answer is there.
    IndexCheck(std::filesystem::path root, std::function<void()> wake);
    ~IndexCheck();
    IndexCheck(const IndexCheck&) = delete;
    IndexCheck& operator=(const IndexCheck&) = delete;

    bool done() const { return done_.load(); }
    // Once done: what is wrong with the index; none when it is sound, or when the check could not
    // run (the index did not open, it was locked): the window then goes on as it would have.
    std::optional<std::string> damage() const;

private:
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    sqlite3* running_ = nullptr;  // the check's connection while it runs, for an interruption
    bool stop_ = false;
    std::optional<std::string> damage_;
    std::thread thread_;
};

// index::list_meta_keys of the index file `index` on a worker thread and a connection of its own.
class MetaKeysRead {
public:
    // `wake` (may be empty) is called from the worker when the keys are there.
    MetaKeysRead(std::filesystem::path index, std::function<void()> wake);
    bool done() const { return done_->load(); }
    // Waits for the keys: none when they could not be read (the window reads them itself).
    std::optional<std::vector<std::string>> take();

private:
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::future<std::optional<std::vector<std::string>>> read_;
};

class StartRead {
public:
    // Starts the read of the vault folder `root`.
    explicit StartRead(const std::filesystem::path& root);
    // Waits for the read: none when the index did not open (the window's own opening decides what
    // to do about it).
    std::optional<VaultRead> take();

private:
    std::future<std::optional<VaultRead>> read_;
};

}  // namespace ulvo_quillery::start_read
