// The note sidebar's frame on the headless host, on a vault of 10,000 notes in 300 folders, all
// open: a frame without filter, and typing a filter (the frame in which the text changes, which
// searches and rebuilds the tree, and the frames after it). Per-frame medians are reported as
// counters (milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "headless.hpp"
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

using bench_measure::median;

using namespace ulvo_quillery;
using namespace ulvo_quillery::sidebar_panel;
using namespace ulvo_quillery::sidebar_tree;

struct BenchSidebar : quillery_test::SidebarValues {
    quillery_bench::TempDir dir;
    std::unique_ptr<quillery_core::Vault> vault;
    std::vector<quillery_core::NoteSummary> summaries;
    headless::Host host{ImVec2(1280, 800)};
    SidebarState state;

    BenchSidebar() {
        std::fprintf(stderr, "generating and indexing 10000 notes ...\n");
        quillery_bench::generate_vault(dir.path(), {.notes = 10'000, .words = 60, .links = 2});
        vault = std::make_unique<quillery_core::Vault>(quillery_core::Vault::open(dir.path()));
        vault->rebuild_index();
        summaries = quillery_core::list_note_summaries_from_vault(*vault, sort);
        // 30 top folders of 9 sub-folders each: 300 folders, the notes spread over the sub-folders.
        for (int a = 0; a < 30; a++) {
            folders.push_back("Area " + std::to_string(a));
            for (int t = 0; t < 9; t++) folders.push_back("Area " + std::to_string(a) + "/Topic " + std::to_string(t));
        }
        for (size_t i = 0; i < summaries.size(); i++) {
            const size_t f = i % 270;
            summaries[i].path = "notes/Area " + std::to_string(f / 9) + "/Topic " + std::to_string(f % 9) + "/" +
                                summaries[i].id + ".md";
        }
        open_set.insert(folders.begin(), folders.end());
        open_note = summaries[5].id;
        selection = {summaries[7].id, summaries[9].id};
        theme::apply(host.context());
    }

    void frame() {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 40));
            ImGui::SetNextWindowSize(ImVec2(300, 720));
            ImGui::Begin("##leftpanel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            const auto& shown = gui::filter_shown_notes(state.filter, *vault, summaries, 0, filter);
            benchmark::DoNotOptimize(show_sidebar(state, inputs(shown)));
            ImGui::End();
        });
    }

    // Milliseconds one frame takes.
    double timed_frame() {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

BenchSidebar& bench() {
    static BenchSidebar b;
    return b;
}

void BM_SidebarFrame(benchmark::State& st) {
    BenchSidebar& b = bench();
    b.filter.clear();
    for (int i = 0; i < 5; i++) b.frame();  // caches filled
    std::vector<double> times;
    for (auto _ : st) times.push_back(b.timed_frame());
    st.counters["median_ms"] = median(times);
}
BENCHMARK(BM_SidebarFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

// Typing "kalo" letter by letter (and clearing it again): the frame with each change, then five
// frames without one.
void BM_SidebarTypingFilter(benchmark::State& st) {
    BenchSidebar& b = bench();
    const std::vector<std::string> texts = {"k", "ka", "kal", "kalo", "kal", "ka", "k", ""};
    std::vector<double> change, later;
    std::map<std::string, std::vector<double>> by_text;
    size_t step = 0;
    for (auto _ : st) {
        b.filter = texts[step++ % texts.size()];
        change.push_back(b.timed_frame());
        by_text[b.filter].push_back(change.back());
        for (int i = 0; i < 5; i++) later.push_back(b.timed_frame());
    }
    st.counters["change_median_ms"] = median(change);
    st.counters["change_max_ms"] = change.empty() ? 0 : *std::max_element(change.begin(), change.end());
    st.counters["later_median_ms"] = median(later);
    for (const auto& [text, times] : by_text) st.counters["change_ms '" + text + "'"] = median(times);
}
BENCHMARK(BM_SidebarTypingFilter)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

namespace {

// The index search alone for the same texts, to tell its share of the frames above.
void BM_FilterSearchOnly(benchmark::State& st) {
    BenchSidebar& b = bench();
    const std::vector<std::string> texts = {"k", "ka", "kal", "kalo"};
    std::map<std::string, std::vector<double>> by_text;
    size_t step = 0;
    for (auto _ : st) {
        const std::string& text = texts[step++ % texts.size()];
        quillery_core::query::SearchOptions options;
        options.limit = 500;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(quillery_core::query::search_notes(*b.vault, text, options));
        by_text[text].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    for (const auto& [text, times] : by_text) st.counters["search_ms '" + text + "'"] = median(times);
}
BENCHMARK(BM_FilterSearchOnly)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
