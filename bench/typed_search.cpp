// A letter typed into the sidebar filter or the command palette on a generated vault of
// QUILLERY_BENCH_NOTES notes (default 10,000) of the usual benchmark shape (vault_gen.hpp: 300
// words and 5 wiki links a note, six folders). Each frame is the panel drawn on the headless host
// as the window draws it (the filter or the palette's search, then the sidebar's tree or the
// palette's rows). From the letter to the frame that shows the changed list: the window thread's
// CPU and the wall time of the costliest frame among them (in the sidebar the letter's own frame
// lays out the tree with every folder open, the frame with the hits lays out the new list), the
// CPU of the frame with the letter (it hands the query to the worker), and the wall time until the
// list is shown (the benchmark's own time). Frames come every 2 ms while the hits are on their
// way. The one-letter prefix "k" matches most of the vault. Side by side, the search itself on the
// calling thread, as the frame ran it before the worker. Times are medians over the repetitions
// (milliseconds); bench/typed_letter.sh times a letter in a whole window process, from the key to
// the changed list on the screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "headless.hpp"
#include "palette.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/vault.hpp"
#include "sidebar_frame.hpp"
#include "sidebar_panel.hpp"
#include "../tests/support/sidebar_values.hpp"
#include "theme.hpp"
#include "vault_gen.hpp"
#include "measure.hpp"

namespace {

using bench_measure::thread_cpu_ms;
using bench_measure::ms_since;

using namespace ulvo_quillery;
using Clock = std::chrono::steady_clock;

size_t bench_notes() { return bench_measure::bench_notes(10'000); }

struct BenchVault {
    quillery_bench::TempDir dir;
    std::unique_ptr<quillery_core::Vault> vault;
    std::vector<quillery_core::NoteSummary> summaries;

    BenchVault() {
        std::fprintf(stderr, "generating and indexing %zu notes ...\n", bench_notes());
        quillery_bench::generate_vault(dir.path(), {.notes = bench_notes()});
        vault = std::make_unique<quillery_core::Vault>(quillery_core::Vault::open(dir.path()));
        vault->rebuild_index();
        summaries = quillery_core::list_note_summaries_from_vault(*vault, quillery_core::NoteSort::Updated);
    }
};

BenchVault& bench_vault() {
    static BenchVault v;
    return v;
}

// One frame's window-thread CPU and wall time.
struct FrameCost {
    double cpu_ms = 0, wall_ms = 0;
};

template <class Body>
FrameCost timed(Body&& body) {
    const Clock::time_point wall = Clock::now();
    const double cpu = thread_cpu_ms();
    body();
    return {thread_cpu_ms() - cpu, ms_since(wall)};
}

// The sidebar as the window draws it: the filter's hits (or the whole list), then the tree.
struct SidebarFrame : quillery_test::SidebarValues {
    BenchVault& b;
    headless::Host host{ImVec2(1280, 800)};
    sidebar_panel::SidebarState state;

    explicit SidebarFrame(BenchVault& v) : b(v) {
        folders = {"Archive", "Archive/2024", "Daily", "Projects", "Projects/Active", "Reference"};
        open_set = {folders.begin(), folders.end()};
        theme::apply(host.context());
        open_note = b.summaries.at(b.summaries.size() / 2).id;
    }

    void frame() {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 40));
            ImGui::SetNextWindowSize(ImVec2(300, 720));
            ImGui::Begin("##leftpanel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            const auto& shown = gui::filter_shown_notes(state.filter, *b.vault, b.summaries, 0, filter);
            // As the window numbers its lists: the whole list and each new set of hits.
            const std::uint64_t generation = &shown == &b.summaries ? 2 : 2 * state.filter.shown_generation + 3;
            benchmark::DoNotOptimize(sidebar_panel::show_sidebar(state, inputs(shown, generation)));
            ImGui::End();
        });
    }
};

void BM_SidebarFilterLetter(benchmark::State& state) {
    BenchVault& b = bench_vault();
    SidebarFrame s(b);
    for (auto _ : state) {
        s.filter.clear();
        for (int i = 0; i < 5; i++) s.frame();  // the whole list laid out, as before the letter
        s.filter.assign(1, 'k');
        const Clock::time_point typed = Clock::now();
        const FrameCost letter = timed([&] { s.frame(); });
        FrameCost worst = letter;
        int frames = 1;
        while (!s.state.filter.arrived) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const FrameCost f = timed([&] { s.frame(); });
            worst = {std::max(worst.cpu_ms, f.cpu_ms), std::max(worst.wall_ms, f.wall_ms)};
            frames++;
        }
        state.SetIterationTime(ms_since(typed) / 1e3);
        state.counters["letter_frame_cpu_ms"] = letter.cpu_ms;
        state.counters["worst_frame_cpu_ms"] = worst.cpu_ms;
        state.counters["worst_frame_wall_ms"] = worst.wall_ms;
        state.counters["frames"] = frames;
        state.counters["shown"] = static_cast<double>(s.state.filter.shown.size());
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

// The palette's query (20 hits) through its worker, as the window runs it: the frame with the
// letter submits it; each frame takes the hits when they are in and draws the rows.
void BM_PaletteLetter(benchmark::State& state) {
    BenchVault& b = bench_vault();
    headless::Host host{ImVec2(1280, 800)};
    theme::apply(host.context());
    query_runner::Latest<std::vector<quillery_core::NoteHit>> runner(b.vault->root, {});
    std::vector<quillery_core::NoteHit> hits;
    const std::vector<templates::Template> no_templates;
    size_t selected = 0;
    bool focus = true;
    std::string query;
    auto frame = [&](bool submit) {
        host.frame([&] {
            if (submit)
                runner.submit([q = query](query_runner::Connection c) {
                    quillery_core::query::SearchOptions options;
                    options.limit = 20;
                    return c ? quillery_core::query::search_notes(*c, q, options) : std::vector<quillery_core::NoteHit>{};
                });
            if (auto in = runner.take()) hits = std::move(*in);
            std::string shown_query = query;
            benchmark::DoNotOptimize(palette::show_palette_window(shown_query, hits, no_templates, selected, focus));
        });
    };
    for (auto _ : state) {
        hits.clear();
        query.clear();
        for (int i = 0; i < 3; i++) frame(false);
        query.assign(1, 'k');
        const Clock::time_point typed = Clock::now();
        const FrameCost letter = timed([&] { frame(true); });
        FrameCost worst = letter;
        while (hits.empty() || runner.pending()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const FrameCost f = timed([&] { frame(false); });
            worst = {std::max(worst.cpu_ms, f.cpu_ms), std::max(worst.wall_ms, f.wall_ms)};
        }
        state.SetIterationTime(ms_since(typed) / 1e3);
        state.counters["letter_frame_cpu_ms"] = letter.cpu_ms;
        state.counters["worst_frame_cpu_ms"] = worst.cpu_ms;
        state.counters["worst_frame_wall_ms"] = worst.wall_ms;
        state.counters["hits"] = static_cast<double>(hits.size());
    }
}
BENCHMARK(BM_PaletteLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
