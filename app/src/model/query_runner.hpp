// Searches the user types, run off the window thread: one worker thread with its own connection to
// the vault's index. The newest query wins: a query still waiting is replaced by a newer one, one
// already running is interrupted inside SQLite, and a result that is no longer the newest is
// dropped, so the window only ever takes the answer to what it asked last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "quillery_core/vault.hpp"

namespace ulvo_quillery::query_runner {

// The connection a job runs on; null when the vault's index could not be opened (the job then
// answers as its search would on an error).
using Connection = quillery_core::Vault*;

// Runs the newest submitted job on a worker thread; the frame submits, polls and never waits.
class Runner {
public:
    // `wake` (may be empty) is called from the worker after each result, so a sleeping window
    // draws the frame that takes it. With an empty `root` no connection is opened: the jobs get
    // none and search what they carry.
    Runner(std::filesystem::path root, std::function<void()> wake);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Queues `job` as the newest query and returns its number (counting up from 1). An older job
    // still waiting is dropped; one running is interrupted.
    std::uint64_t submit(std::function<void(Connection, std::uint64_t number)> job);
    // The number of the newest submitted job (0 before the first).
    std::uint64_t latest() const { return latest_.load(); }
    // The number of the newest job that ran to its end (its output delivered), 0 before.
    std::uint64_t finished() const { return finished_.load(); }
    // Blocks until the newest job has finished or `timeout` passed: for tests and start-up only.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    void run();

    std::filesystem::path root_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::pair<std::uint64_t, std::function<void(Connection, std::uint64_t)>>> next_;
    std::atomic<std::uint64_t> latest_{0};
    std::atomic<std::uint64_t> running_{0};
    std::atomic<std::uint64_t> finished_{0};
    bool stop_ = false;
    std::thread thread_;
};

// A typed front over Runner: jobs compute a Result, and the window takes the result of its newest
// query once, when it has arrived.
template <class Result>
class Latest {
public:
    Latest(std::filesystem::path root, std::function<void()> wake) : runner_(std::move(root), std::move(wake)) {}

    // Starts `compute` as the newest query; its result replaces any older one not yet taken.
    std::uint64_t submit(std::function<Result(Connection)> compute) {
        return runner_.submit([box = box_, compute = std::move(compute)](Connection c, std::uint64_t number) {
            Result r = compute(c);
            std::lock_guard<std::mutex> lock(box->mutex);
            box->value = std::move(r);
            box->number = number;
        });
    }

    // True while the newest query's result has not been taken yet.
    bool pending() const { return runner_.latest() != taken_; }

    // The newest query's result, once, when it has arrived; none otherwise (the result of an
    // older query is never handed out).
    std::optional<Result> take() {
        const std::uint64_t done = runner_.finished();
        if (done != runner_.latest() || done == taken_) return std::nullopt;
        std::lock_guard<std::mutex> lock(box_->mutex);
        if (box_->number != done || !box_->value) return std::nullopt;
        taken_ = done;
        std::optional<Result> out = std::move(box_->value);
        box_->value.reset();
        return out;
    }

    bool wait_idle(std::chrono::milliseconds timeout) { return runner_.wait_idle(timeout); }

private:
    struct Box {
        std::mutex mutex;
        std::optional<Result> value;
        std::uint64_t number = 0;  // the job that computed value
    };
    std::shared_ptr<Box> box_ = std::make_shared<Box>();
    std::uint64_t taken_ = 0;
    Runner runner_;  // last: its thread stops before the box goes
};

}  // namespace ulvo_quillery::query_runner
