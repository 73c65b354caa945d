/*
 * Hands jobs from the calling thread to one worker through a single slot, next_, guarded by
 * mutex_. submit fills the slot and raises latest_; run empties it, executes the job without the
 * lock and then sets finished_. A difference between latest_ and running_ stops an overtaken
 * query, and equal latest_ and finished_ mean idle.
 */
#include "query_runner.hpp"

#include <sqlite3.h>

namespace ulvo_quillery::query_runner {

// thread_ is declared last, so the members that run uses are built before it starts.
Runner::Runner(std::filesystem::path root, std::function<void()> wake)
    : root_(std::move(root)), wake_(std::move(wake)), thread_([this] { run(); }) {}

Runner::~Runner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        next_.reset();
    }
    latest_.fetch_add(1);  // interrupts a running query
    cv_.notify_all();
    thread_.join();
}

std::uint64_t Runner::submit(std::function<void(Connection, std::uint64_t)> job) {
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = latest_.load() + 1;
        next_.emplace(number, std::move(job));
        latest_.store(number);
    }
    // wait_idle sleeps on the same condition variable, so notify_one could wake that waiter and
    // leave the worker asleep.
    cv_.notify_all();
    return number;
}

bool Runner::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return finished_.load() == latest_.load(); });
}

void Runner::run() {
    std::optional<quillery_core::Vault> vault;
    bool tried = false;
    for (;;) {
        std::function<void(Connection, std::uint64_t)> job;
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || next_.has_value(); });
            if (stop_) return;
            number = next_->first;
            job = std::move(next_->second);
            next_.reset();
        }
        if (!tried && !root_.empty()) {
            // The connection is opened on the worker, so the window never waits for it.
            tried = true;
            try {
                vault.emplace(quillery_core::Vault::open(root_));
                // A newer query interrupts this one inside SQLite instead of waiting for it.
                sqlite3_progress_handler(
                    vault->conn.getHandle(), 2000,
                    [](void* self) -> int {
                        auto* r = static_cast<Runner*>(self);
                        return r->latest_.load(std::memory_order_relaxed) != r->running_.load(std::memory_order_relaxed) ? 1 : 0;
                    },
                    this);
            } catch (const std::exception&) {
                vault.reset();
            }
        }
        // Has to come before the job: while running_ differs from latest_, the progress handler
        // aborts the query.
        running_.store(number);
        job(vault ? &*vault : nullptr, number);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so wait_idle cannot test its condition, miss this change and
            // sleep through the notification.
            finished_.store(number);
        }
        cv_.notify_all();
        // An overtaken job does not call wake_, as when 3 ends after 4 was submitted.
        if (wake_ && number == latest_.load()) wake_();
    }
}

}  // namespace ulvo_quillery::query_runner
