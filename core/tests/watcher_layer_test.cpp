// The debouncer and the recursive inotify watch, without a vault.
#include "quillery_core/watcher.hpp"

#include "quillery_core/error.hpp"
#include "wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using namespace quillery_core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Records every batch the debouncer hands over.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<WatchBatch> batches;

    Debouncer::Handler handler() {
        // The lambda keeps a pointer to this recorder, so the recorder has to outlive the
        // debouncer; the tests declare it first, which destroys it last.
        return [this](const WatchBatch& b, std::stop_token) {
            std::lock_guard lock(mutex);
            batches.push_back(b);
            cv.notify_all();
        };
    }
    // Waits (up to the tests' shared, generous limit) until `pred` holds for the batches seen so far.
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = quillery_test::wait_limit()) {
        std::unique_lock lock(mutex);
        // `pred` runs with the mutex held, so it must use the vector it is given: calling paths()
        // or batches_copy() from it would lock the same mutex twice. It is tested before any
        // sleep, so batches that came earlier count; on a timeout the result is false.
        return cv.wait_for(lock, limit, [&] { return pred(batches); });
    }
    std::vector<WatchBatch> batches_copy() {
        std::lock_guard lock(mutex);
        return batches;
    }
    std::set<std::string> paths() {
        std::lock_guard lock(mutex);
        std::set<std::string> out;
        for (const auto& b : batches)
            for (const auto& p : b.paths) out.insert(p.string());
        return out;
    }
};

// Compares whole paths as spelled, without resolving links or "..", so callers build the expected
// path from the same root they gave the watch.
bool saw_path(const std::vector<WatchBatch>& bs, const fs::path& p) {
    for (const auto& b : bs)
        for (const auto& q : b.paths)
            if (q == p) return true;
    return false;
}

// Owns a fresh folder for one test. Declared first there, it is destroyed last, after the watch on
// it has gone.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qwatch-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer.
        path = fs::path(::mkdtemp(tmpl.data()));
    }
    ~TempDir() {
        // With an error code, remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& text = "x") {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the function returns.
    std::ofstream(p) << text;
}

}  // namespace

TEST(Debouncer, CoalescesABurstIntoOneBatchInFirstSeenOrder) {
    Recorder rec;
    Debouncer d(200ms, rec.handler());
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 50; ++i) d.add(fs::path("/v/n" + std::to_string(i) + ".md"));
    ASSERT_TRUE(rec.wait([](auto& bs) { return !bs.empty(); }));
    // Stopping first means no handler is still appending, so the batches can be read below without
    // the mutex.
    d.stop();
    ASSERT_EQ(rec.batches.size(), 1u);
    const auto& b = rec.batches[0];
    // 150 adds name 50 different paths; a repeat neither adds an entry nor moves the path from its
    // first place.
    ASSERT_EQ(b.paths.size(), 50u);
    EXPECT_EQ(b.paths.front(), fs::path("/v/n0.md"));
    EXPECT_EQ(b.paths.back(), fs::path("/v/n49.md"));
    EXPECT_FALSE(b.rescan);
    EXPECT_FALSE(b.error);
}

TEST(Debouncer, HandsOverErrorsAndRescansOnTheirOwn) {
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    d.add_error("boom");
    // Waiting for the error's batch before asking for a rescan keeps the two from being merged
    // into one.
    ASSERT_TRUE(rec.wait([](auto& bs) { return bs.size() == 1; }));
    EXPECT_EQ(rec.batches[0].error, "boom");
    EXPECT_TRUE(rec.batches[0].paths.empty());

    d.add_rescan();
    ASSERT_TRUE(rec.wait([](auto& bs) { return bs.size() == 2; }));
    EXPECT_TRUE(rec.batches[1].rescan);
    EXPECT_FALSE(rec.batches[1].error);
}

TEST(Debouncer, ABusyPathDoesNotHoldBackSettledOnes) {
    std::atomic<bool> writing{true};
    std::atomic<bool> settled_while_writing{false};
    Recorder rec;
    auto record = rec.handler();
    Debouncer d(100ms, [&](const WatchBatch& b, std::stop_token st) {
        for (const auto& p : b.paths)
            if (p == "/v/settled.md" && writing) settled_while_writing = true;
        // Recorded only after the flag check above: the writer clears `writing` once it sees the
        // settled path, so the other order could miss a correct early delivery.
        record(b, st);
    }, 300ms);
    d.add(fs::path("/v/settled.md"));
    // The busy path changes until the settled one has come out (or a generous deadline passes).
    std::jthread writer([&] {
        const auto end = std::chrono::steady_clock::now() + quillery_test::wait_limit();
        while (!saw_path(rec.batches_copy(), "/v/settled.md") && std::chrono::steady_clock::now() < end) {
            // Added again about every 5 ms, far inside the 100 ms quiet time, so this path does
            // not settle while the loop runs.
            d.add(fs::path("/v/busy.md"));
            std::this_thread::sleep_for(5ms);
        }
        // Also reached at the deadline. A settled path that comes out only after this finds
        // `writing` false and leaves the flag unset, so the test fails instead of hanging.
        writing = false;
    });
    writer.join();
    EXPECT_TRUE(settled_while_writing);
}

TEST(Debouncer, StopEndsARunningBatchAndDropsPendingOnes) {
    std::atomic<bool> entered{false}, saw_stop{false};
    std::atomic<int> calls{0};
    Debouncer d(20ms, [&](const WatchBatch&, std::stop_token st) {
        ++calls;
        // From here the handler spins until a stop is requested, so b.md is certain to be added
        // while a batch is running.
        entered = true;
        while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
        saw_stop = true;
    });
    d.add(fs::path("/v/a.md"));
    ASSERT_TRUE(quillery_test::wait_until([&] { return entered.load(); })) << "the batch never started";
    d.add(fs::path("/v/b.md"));
    d.stop();
    // Checked straight after stop() returns, so stop() must both signal the token and wait for the
    // handler to finish.
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(calls, 1);
    d.stop();  // idempotent
}

TEST(RecursiveWatch, FailsWithNotifyWhenTheRootCannotBeWatched) {
    TempDir t;
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    try {
        RecursiveWatch w(t.path / "missing", d);
        FAIL() << "expected a notify error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Notify);
        EXPECT_NE(std::string(e.what()).find("notify error: "), std::string::npos);
    }
}

TEST(RecursiveWatch, FollowsFoldersCreatedMovedAndDeletedLater) {
    TempDir t;
    const fs::path root = t.path / "notes";
    fs::create_directories(root / "old");
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    RecursiveWatch w(root, d);
    EXPECT_EQ(w.watched_folders(), 2u);

    write_file(root / "top.md");
    // A nested folder made and filled at once: its file may exist before its watch does.
    ASSERT_EQ(std::system(("mkdir -p '" + (root / "a/b/c").string() + "' && echo hi > '" +
                           (root / "a/b/c/deep.md").string() + "'").c_str()),
              0);
    ASSERT_TRUE(rec.wait([&](auto& bs) {
        return saw_path(bs, root / "top.md") && saw_path(bs, root / "a/b/c/deep.md");
    }));
    // The root, old, a, a/b and a/b/c.
    EXPECT_EQ(w.watched_folders(), 5u);

    // A renamed folder keeps being watched under its new name.
    fs::rename(root / "a", root / "z");
    // Nobody wrote to deep.md again: the rename alone must get the files below the folder reported
    // under the new name.
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "z/b/c/deep.md"); }));
    write_file(root / "z/b/c/later.md");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "z/b/c/later.md"); }));
    EXPECT_FALSE(rec.paths().count((root / "a/b/c/later.md").string()));

    // A folder moved out of the tree is dropped; a deleted one too, and its files are reported.
    fs::rename(root / "old", t.path / "outside");
    fs::remove_all(root / "z");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "old") && saw_path(bs, root / "z"); }));
    EXPECT_TRUE(rec.paths().count((root / "z/b/c/later.md").string()));
    // An inotify watch follows the folder itself, not its name, so one left on the moved folder
    // would report this file as old/x.md.
    write_file(t.path / "outside/x.md");
    fs::create_directory(root / "z");
    write_file(root / "z/again.md");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "z/again.md"); }));
    EXPECT_FALSE(rec.paths().count((root / "old/x.md").string()));
    // The root and the new z; the watches of old and of the first z with its subfolders must be
    // gone.
    EXPECT_EQ(w.watched_folders(), 2u);
}

TEST(RecursiveWatch, AMovedFolderKeepsItsSubfoldersUnderTheNewName) {
    TempDir t;
    const fs::path root = t.path / "notes";
    // "a-x" and "a.x" sort between "a" and "a/b" by text.
    fs::create_directories(root / "a/b");
    // '-' and '.' come just before '/' in ASCII, so a scan of sorted names that starts at "a" and
    // stops at the first one not below it would miss a/b.
    fs::create_directories(root / "a-x");
    fs::create_directories(root / "a.x");
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    RecursiveWatch w(root, d);
    fs::rename(root / "a", root / "z");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "z/b"); }));
    // Written only once z/b has been reported, so a watch still holding the old name would show up
    // as a/b/new.md.
    write_file(root / "z/b/new.md");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "z/b/new.md"); }));
    EXPECT_FALSE(rec.paths().count((root / "a/b/new.md").string()));
}

TEST(RecursiveWatch, WalksEachRealFolderOnceThroughLinkCycles) {
    TempDir t;
    const fs::path root = t.path / "notes";
    fs::create_directories(root / "a");
    // Resolved from inside a, ".." is the root, so following it by name would go on as
    // a/loop/a/loop without end.
    fs::create_directory_symlink("..", root / "a/loop");
    fs::create_directory_symlink(root / "a", root / "again");
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    RecursiveWatch w(root, d);
    // The root and a; `loop` and `again` lead to these same two folders and add none.
    EXPECT_EQ(w.watched_folders(), 2u);
    write_file(root / "a/x.md");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "a/x.md"); }));
}

namespace {

// A sink that holds the watch's reader thread on its first call, so that the kernel queue fills.
struct StallingSink : WatchSink {
    Recorder& rec;
    Debouncer inner;
    std::mutex gate;
    std::atomic<bool> rescanned{false};
    explicit StallingSink(Recorder& r) : rec(r), inner(50ms, r.handler()) {}
    void add(const std::vector<fs::path>& paths) override {
        // Blocks while the test holds the gate. Only this call takes it, so rescans and errors
        // pass straight through.
        std::lock_guard lock(gate);
        inner.add(paths);
    }
    void add_rescan() override {
        rescanned = true;
        inner.add_rescan();
    }
    void add_error(std::string text) override { inner.add_error(std::move(text)); }
};

}  // namespace

TEST(RecursiveWatch, RescansAfterTheKernelQueueOverflows) {
    TempDir t;
    const fs::path root = t.path / "notes";
    fs::create_directories(root / "sub");
    write_file(root / "a.md");
    write_file(root / "b.md");
    Recorder rec;
    StallingSink sink(rec);
    // Declared after the sink, so the watch is destroyed first and cannot call a sink that is
    // gone.
    RecursiveWatch w(root, sink);
    {
        std::unique_lock hold(sink.gate);
        write_file(root / "first.md");  // the reader blocks on this one
        // Alternate two files so that the kernel cannot merge repeated events.
        for (int i = 0; i < 40000; ++i) ::utimensat(AT_FDCWD, (root / (i % 2 ? "a.md" : "b.md")).c_str(), nullptr, 0);
        fs::remove(root / "b.md");
        // Created while the queue is already full, so its own event is lost and only a fresh walk
        // of the tree can find it.
        write_file(root / "sub/late.md");
    }
    ASSERT_TRUE(rec.wait([&](auto& bs) {
        for (const auto& b : bs)
            if (b.rescan) return true;
        return false;
    }));
    EXPECT_TRUE(sink.rescanned);
    // The rebuilt watch reports what is there now and keeps working.
    EXPECT_TRUE(rec.paths().count((root / "sub/late.md").string()));
    write_file(root / "sub/after.md");
    ASSERT_TRUE(rec.wait([&](auto& bs) { return saw_path(bs, root / "sub/after.md"); }));
}

TEST(RecursiveWatch, ReportsAnErrorWhenTheRootIsRemoved) {
    TempDir t;
    const fs::path root = t.path / "notes";
    fs::create_directories(root);
    Recorder rec;
    Debouncer d(50ms, rec.handler());
    RecursiveWatch w(root, d);
    // The root's parent is not watched, so once the root goes the watch has nothing left to follow
    // and must say so through an error.
    fs::remove_all(root);
    ASSERT_TRUE(rec.wait([](auto& bs) {
        for (const auto& b : bs)
            if (b.error) return true;
        return false;
    }));
    // The watch feeds the debouncer, so it is stopped first.
    w.stop();
    d.stop();
}
