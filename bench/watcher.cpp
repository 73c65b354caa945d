// The vault watcher catching up with another process: 1,000 note files written at once into a
// vault of 10,000 notes, and one changed note. Each iteration's time is measured from the moment
// the writing process has finished (its last write) until the index holds the change, read
// through a connection of the benchmark's own. Counters: `batches` (signals per iteration).
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/watcher.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <SQLiteCpp/Statement.h>

namespace fs = std::filesystem;
using namespace quillery_core;
using namespace std::chrono_literals;

namespace {

// Appends without operator+ on a temporary, which g++ 12 warns about falsely (-Wrestrict).
std::string cat(std::string a, const std::string& b) {
    a += b;
    return a;
}

std::string note_file(const std::string& id, const std::string& title, int n) {
    return "---\nid: " + id + "\ntitle: " + title +
           "\ntags: [bench]\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\n# " + title +
           "\n\nSome text with a [[Note " + std::to_string(n / 2) + "]] link and a few words to index.\n";
}

// A vault of `count` indexed notes in 100 folders, removed again at the end.
struct BenchVault {
    fs::path root;
    explicit BenchVault(int count) {
        std::string tmpl = (fs::temp_directory_path() / "qbench-watch-XXXXXX").string();
        root = fs::path(::mkdtemp(tmpl.data())) / "vault";
        Vault v = Vault::create(root);
        for (int i = 0; i < count; ++i) {
            const fs::path dir = root / "notes" / cat("f", std::to_string(i % 100));
            fs::create_directories(dir);
            const std::string id = cat("n", std::to_string(i));
            std::ofstream(dir / cat(id, ".md")) << note_file(id, cat("Note ", std::to_string(i)), i);
        }
        v.rebuild_index();
    }
    ~BenchVault() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

int64_t live_count(const Vault& v) {
    SQLite::Statement st(v.conn, "SELECT count(*) FROM note_files WHERE deleted_at IS NULL");
    st.executeStep();
    return st.getColumn(0).getInt64();
}

int drain(SignalReceiver& rx) {
    int n = 0;
    while (rx.recv_for(1000ms)) ++n;
    return n;
}

// Runs the shell command `writer` (another process, as a foreign edit would be), then polls every
// `poll` until `caught_up()` holds. The iteration's time runs from the writer's exit to then.
template <class CaughtUp>
void time_catch_up(benchmark::State& state, const std::string& writer, CaughtUp caught_up,
                   std::chrono::milliseconds poll) {
    if (std::system(writer.c_str()) != 0) state.SkipWithError("writer failed");
    const auto last_write = std::chrono::steady_clock::now();
    while (!caught_up()) std::this_thread::sleep_for(poll);
    const auto done = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(done - last_write).count());
}

void BM_WatcherBurstOf1000In10k(benchmark::State& state) {
    BenchVault bv(10000);
    Vault reader = Vault::open(bv.root);
    VaultWatcher w = VaultWatcher::spawn(bv.root);
    int round = 0;
    int batches = 0;
    for (auto _ : state) {
        const std::string dir = (bv.root / "notes" / ("burst" + std::to_string(round))).string();
        const int64_t want = live_count(reader) + 1000;
        // Another process writes the 1,000 files; its exit marks the last write.
        const std::string cmd = "mkdir '" + dir + "' && cd '" + dir +
                                "' && i=0; while [ $i -lt 1000 ]; do printf -- "
                                "'---\\nid: r" + std::to_string(round) + "x%d\\ntitle: Burst %d\\ntags: []\\nmetas: "
                                "{}\\nupdated: 2025-01-01T00:00:00+00:00\\n---\\nSee [[Note %d]].\\n' $i $i $i "
                                "> b$i.md; i=$((i+1)); done";
        time_catch_up(state, cmd, [&] { return live_count(reader) >= want; }, 10ms);
        batches += drain(w.signal_rx);
        ++round;
    }
    state.counters["batches"] = benchmark::Counter(batches, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WatcherBurstOf1000In10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WatcherOneChangedNoteIn10k(benchmark::State& state) {
    BenchVault bv(10000);
    Vault reader = Vault::open(bv.root);
    VaultWatcher w = VaultWatcher::spawn(bv.root);
    const std::string path = (bv.root / "notes/f7/n7.md").string();
    int round = 0;
    int batches = 0;
    for (auto _ : state) {
        const std::string title = "Changed " + std::to_string(round);
        const std::string cmd = "printf -- '---\\nid: n7\\ntitle: " + title +
                                "\\ntags: []\\nmetas: {}\\nupdated: 2025-01-02T00:00:00+00:00\\n---\\nNew body.\\n' > '" +
                                path + "'";
        time_catch_up(state, cmd, [&] { return index::indexed_title(reader.conn, "n7") == title; }, 1ms);
        batches += drain(w.signal_rx);
        ++round;
    }
    state.counters["batches"] = benchmark::Counter(batches, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WatcherOneChangedNoteIn10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
