// A letter typed into the sidebar filter or the command palette on a generated vault of
// QUILLERY_BENCH_NOTES notes (default 10,000; 60 words and 5 wiki links each): the window thread's
// time in the frame that takes the letter (it only hands the query to the worker) and in the frames
// until the hits arrive (taking them), the time until they are shown, and, side by side in the same
// run, the search itself run on the calling thread as the frame ran it before. The one-letter
// prefix "k" matches most of the vault. Times are medians over the repetitions (milliseconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillery_core/index.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/vault.hpp"
#include "sidebar_frame.hpp"
#include "vault_gen.hpp"
#include "measure.hpp"

namespace {

using bench_measure::thread_cpu_ms;
using bench_measure::ms_since;

using namespace ulvo_quillery;
using Clock = std::chrono::steady_clock;

size_t bench_notes() {
    const char* n = std::getenv("QUILLERY_BENCH_NOTES");
    return n ? std::strtoul(n, nullptr, 10) : 10'000;
}

struct BenchVault {
    quillery_bench::TempDir dir;
    std::unique_ptr<quillery_core::Vault> vault;
    std::vector<quillery_core::NoteSummary> summaries;

    BenchVault() {
        std::fprintf(stderr, "generating and indexing %zu notes ...\n", bench_notes());
        quillery_bench::generate_vault(dir.path(), {.notes = bench_notes(), .words = 60, .links = 5});
        vault = std::make_unique<quillery_core::Vault>(quillery_core::Vault::open(dir.path()));
        vault->rebuild_index();
        summaries = quillery_core::list_note_summaries_from_vault(*vault, quillery_core::NoteSort::Updated);
    }
};

BenchVault& bench_vault() {
    static BenchVault v;
    return v;
}

// The sidebar filter: the frame with the new letter, then frames every 2 ms until the hits are in.
void BM_SidebarFilterLetter(benchmark::State& state) {
    BenchVault& b = bench_vault();
    for (auto _ : state) {
        sidebar_panel::SidebarState::FilterCache cache;
        gui::filter_shown_notes(cache, *b.vault, b.summaries, "");
        const Clock::time_point typed = Clock::now();
        double cpu = thread_cpu_ms();
        gui::filter_shown_notes(cache, *b.vault, b.summaries, "k");
        const double typed_frame_cpu = thread_cpu_ms() - cpu;
        double worst_frame_cpu = typed_frame_cpu;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            cpu = thread_cpu_ms();
            gui::filter_shown_notes(cache, *b.vault, b.summaries, "k");
            worst_frame_cpu = std::max(worst_frame_cpu, thread_cpu_ms() - cpu);
            if (cache.arrived) break;
        }
        state.SetIterationTime(ms_since(typed) / 1e3);
        state.counters["typed_frame_cpu_ms"] = typed_frame_cpu;
        state.counters["worst_frame_cpu_ms"] = worst_frame_cpu;
        state.counters["shown"] = static_cast<double>(cache.shown.size());
    }
}
BENCHMARK(BM_SidebarFilterLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

// The same search run on the calling thread, as the frame did it before (the peer of the above).
void BM_SidebarFilterLetterOnTheWindowThread(benchmark::State& state) {
    BenchVault& b = bench_vault();
    for (auto _ : state) {
        quillery_core::query::SearchOptions options;
        options.limit = 500;
        const double cpu = thread_cpu_ms();
        auto hits = quillery_core::query::search_notes(*b.vault, "k", options);
        benchmark::DoNotOptimize(hits);
        state.counters["frame_cpu_ms"] = thread_cpu_ms() - cpu;
    }
}
BENCHMARK(BM_SidebarFilterLetterOnTheWindowThread)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

// The palette's query (20 hits) through its worker: submission, then polling until taken.
void BM_PaletteLetter(benchmark::State& state) {
    BenchVault& b = bench_vault();
    query_runner::Latest<std::vector<quillery_core::NoteHit>> runner(b.vault->root, {});
    for (auto _ : state) {
        const Clock::time_point typed = Clock::now();
        double cpu = thread_cpu_ms();
        runner.submit([](query_runner::Connection c) {
            quillery_core::query::SearchOptions options;
            options.limit = 20;
            return c ? quillery_core::query::search_notes(*c, "k", options) : std::vector<quillery_core::NoteHit>{};
        });
        const double typed_frame_cpu = thread_cpu_ms() - cpu;
        std::optional<std::vector<quillery_core::NoteHit>> hits;
        while (!(hits = runner.take())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.SetIterationTime(ms_since(typed) / 1e3);
        state.counters["typed_frame_cpu_ms"] = typed_frame_cpu;
        state.counters["hits"] = static_cast<double>(hits->size());
    }
}
BENCHMARK(BM_PaletteLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
