#include "start_read.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <exception>

#include "quillery_core/index_health.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::start_read {

namespace {

std::optional<ReadyNote> read_last_opened(const std::filesystem::path& root) {
    try {
        // A connection of its own: the vault's is busy with the note list meanwhile.
        const quillery_core::Vault vault = quillery_core::Vault::open(root);
        const std::optional<std::string> id = vault.meta().last_opened_note_id;
        if (!id) return std::nullopt;
        return read_ready_note(vault, *id, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<VaultRead> read_vault(const std::filesystem::path& root) {
    std::optional<VaultRead> out;
    try {
        out.emplace(VaultRead{quillery_core::Vault::open(root), {}, std::nullopt, std::nullopt, {}, {}, {}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    VaultRead& r = *out;
    // What a killed save left behind goes, as index-rebuild removes it.
    r.vault.remove_stale_temp_files();
    // An index behind the notes (missing, emptied, an import stopped before its closing rebuild)
    // would show too few notes: it is rebuilt before the list is read.
    try {
        quillery_core::refill_index_if_behind(r.vault, r.index_state);
    } catch (const std::exception&) {
        // It serves as it is; the window's own opening decides about an index that fails.
        return std::nullopt;
    }
    // Once the index is open (and made ready, when it had to be, by the open above).
    try {
        r.last_opened = std::async(std::launch::async, read_last_opened, root);
    } catch (const std::exception&) {
        // No thread to be had: the window reads the note itself.
    }
    try {
        r.watcher.emplace(quillery_core::VaultWatcher::spawn(r.vault.root));
    } catch (const std::exception& e) {
        r.watcher_error = e.what();
    }
    // Read errors leave a list empty, as the window's own refresh does. The folders (a walk of
    // the notes folder) are read beside the note list, once the watcher runs.
    std::optional<std::future<void>> beside;
    try {
        beside = std::async(std::launch::async, [&r] {
            try {
                r.folders = r.vault.list_folders();
            } catch (const std::exception&) {
            }
        });
    } catch (const std::exception&) {
        // No second thread to be had: all on this one.
    }
    try {
        r.summaries = quillery_core::list_note_summaries_from_vault(r.vault, quillery_core::NoteSort::Updated);
    } catch (const std::exception&) {
    }
    if (beside) {
        beside->get();
    } else {
        try {
            r.folders = r.vault.list_folders();
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace

ReadyNote read_ready_note(const quillery_core::Vault& vault, const std::string& id, bool widget_copy) {
    ReadyNote ready;
    ready.id = id;
    ready.note = vault.read_note(id, &ready.stamp);
    ready.buffer = quillery_editor::buffer::EditorBuffer::from_note(ready.note);
    if (widget_copy)
        ready.widget_copy = quillery_core::copy_text(ready.buffer.text, quillery_core::typing_room(ready.buffer.text));
    return ready;
}

IndexCheck::IndexCheck(std::filesystem::path root, std::function<void()> wake)
    : thread_([this, root = std::move(root), wake = std::move(wake)] {
          std::optional<std::string> damage;
          try {
              quillery_core::Vault vault = quillery_core::Vault::open(root);
              bool stopped = false;
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  stopped = stop_;
                  running_ = vault.conn.getHandle();
              }
              if (!stopped) {
                  try {
                      damage = vault.index_damage();
                  } catch (const std::exception&) {
                      // Interrupted or locked: nothing known against the index.
                  }
              }
              std::lock_guard<std::mutex> lock(mutex_);
              running_ = nullptr;
          } catch (const std::exception&) {
              // An index that does not open now was opened by the window a moment ago: whatever
              // keeps it shut (a lock) is no sign of damage.
          }
          {
              std::lock_guard<std::mutex> lock(mutex_);
              damage_ = std::move(damage);
          }
          done_.store(true);
          if (wake) wake();
      }) {}

IndexCheck::~IndexCheck() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        if (running_) sqlite3_interrupt(running_);
    }
    thread_.join();
}

std::optional<std::string> IndexCheck::damage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return damage_;
}

MetaKeysRead::MetaKeysRead(std::filesystem::path index, std::function<void()> wake)
    : read_(std::async(std::launch::async, [index = std::move(index), done = done_,
                                            wake = std::move(wake)]() -> std::optional<std::vector<std::string>> {
          std::optional<std::vector<std::string>> keys;
          try {
              const SQLite::Database conn(index.string(), SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, 5000);
              keys = quillery_core::index::list_meta_keys(conn);
          } catch (const std::exception&) {
          }
          done->store(true);
          if (wake) wake();
          return keys;
      })) {}

std::optional<std::vector<std::string>> MetaKeysRead::take() { return read_.get(); }

StartRead::StartRead(const std::filesystem::path& root) : read_(std::async(std::launch::async, read_vault, root)) {}

std::optional<VaultRead> StartRead::take() { return read_.get(); }

}  // namespace ulvo_quillery::start_read
