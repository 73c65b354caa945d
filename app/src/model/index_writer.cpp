#include "index_writer.hpp"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::index_writer {

namespace {

constexpr int kLargeBlock = 4 << 20;

}  // namespace

IndexWriter::IndexWriter(std::filesystem::path root, std::function<void()> wake)
    : root_(std::move(root)), wake_(std::move(wake)) {
    // Indexing a long note allocates and frees several copies of its body. Left to itself, glibc
    // raises its thresholds as large blocks are freed and then keeps up to twice the largest
    // block free in each thread's heap, where trimming cannot reach it. Fixed thresholds map
    // blocks of 4 MB and more on their own and trim a heap whose free top reaches 4 MB, so the
    // memory goes back as soon as a job is done. Set once the window saves, after its start.
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
    thread_ = std::thread([this] { run(); });
}

IndexWriter::~IndexWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void IndexWriter::submit(quillery_core::Note note) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string& id = note.frontmatter.id;
        auto waiting = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const quillery_core::Note& n) { return n.frontmatter.id == id; });
        if (waiting != queue_.end()) {
            // Not started yet: the newer version of the note takes its turn.
            *waiting = std::move(note);
        } else {
            queue_.push_back(std::move(note));
        }
    }
    cv_.notify_all();
}

bool IndexWriter::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !queue_.empty();
}

bool IndexWriter::has_finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_.jobs > 0;
}

void IndexWriter::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !running_ && queue_.empty(); });
}

Finished IndexWriter::take_finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    Finished out = std::move(finished_);
    finished_ = Finished{};
    return out;
}

namespace {

// The note as its file holds it now. Another program may have written the file since the job
// was queued, and the watcher may have indexed that already: the rows follow the file, never
// the older text. None when the file is gone or holds another note (the watcher takes that up).
std::optional<quillery_core::Note> as_on_disk(const quillery_core::Note& queued) {
    try {
        quillery_core::Note now = quillery_core::Note::read(queued.path);
        if (now.frontmatter.id == queued.frontmatter.id) return now;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

void IndexWriter::run() {
    std::optional<quillery_core::Vault> vault;
    for (;;) {
        quillery_core::Note note;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing is left to index
            note = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
        }
        std::optional<std::string> error;
        size_t body_bytes = 0;
        try {
            // Opened on the worker at its first job, so the window never waits for it.
            if (!vault) vault.emplace(quillery_core::Vault::open(root_));
            if (std::optional<quillery_core::Note> now = as_on_disk(note)) {
                body_bytes = now->body.size();
                quillery_core::index::index_note(*vault, *now);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (body_bytes >= quillery_core::index::kLongBody) {
            // SQLite's full-text module keeps its last row bound in statements it holds until the
            // connection closes: after a long note, that is a whole copy of the body.
            vault.reset();
            quillery_core::index::release_after_indexing(body_bytes);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            ++finished_.jobs;
            if (error) {
                finished_.errors.push_back(std::move(*error));
                finished_.failed.push_back(std::move(note.path));
            }
        }
        cv_.notify_all();
        if (wake_) wake_();
    }
}

}  // namespace ulvo_quillery::index_writer
