// The index rows of saved notes, written on a worker thread with its own connection to the vault's
// index, so that a save's frame writes the note file and goes on while the note is indexed. Jobs
// run one at a time in the order given; a job still waiting for a note gives way to a newer one
// of the same note (the newer file holds the newer text). The window takes what finished at its
// next frame, and waits for the rest before anything else writes the index (a save by hand, a
// move, a delete, a vault switch) and before it goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillery_core/note.hpp"

namespace ulvo_quillery::index_writer {

// What finished since the window last looked.
struct Finished {
    std::size_t jobs = 0;             // notes indexed or failed
    std::vector<std::string> errors;  // the failures' display texts, in order
    std::vector<std::filesystem::path> failed;  // the files whose indexing failed, in order
};

class IndexWriter {
public:
    // `wake` (may be empty) is called from the worker after each job, so a sleeping window draws
    // the frame that takes the result.
    IndexWriter(std::filesystem::path root, std::function<void()> wake);
    // Runs every job still queued, then stops.
    ~IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Queues the note, just written to its file, for index::index_note. The job indexes the file
    // as it is when the job runs (the newest text, whoever wrote it); a file gone by then is
    // left to the watcher.
    void submit(quillery_core::Note note);
    // True while a job is queued or running.
    bool busy() const;
    // True when a job finished that take_finished has not taken yet.
    bool has_finished() const;
    // Blocks until every queued job has run.
    void wait_idle();
    // What finished since the last call; empty when nothing did.
    Finished take_finished();

private:
    void run();

    std::filesystem::path root_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<quillery_core::Note> queue_;
    bool running_ = false;
    bool stop_ = false;
    Finished finished_;
    std::thread thread_;
};

}  // namespace ulvo_quillery::index_writer
