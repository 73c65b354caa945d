// The link-graph page at QUILLERY_BENCH_NOTES notes (default 100,000) with about five links a
// note and few unlinked notes, the page drawn on the headless host as the window draws it: the
// longest window-thread frame while the load and layout run on the worker, the wall and CPU time
// until the graph is shown, the cost of a frame with nothing moving, and the resident memory
// after each phase (VmRSS; VmHWM is the peak). The lists are handed to the page as a reload
// would leave them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <imgui.h>

#include "graph_gen.hpp"
#include "graph_panel.hpp"
#include "headless.hpp"
#include "quillery_core/vault.hpp"
#include "vault_gen.hpp"
#include <cstring>

namespace {

using namespace ulvo_quillery;
using Clock = std::chrono::steady_clock;

size_t bench_notes() {
    const char* n = std::getenv("QUILLERY_BENCH_NOTES");
    return n ? std::strtoul(n, nullptr, 10) : 100'000;
}

double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
    return 0;
}

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_GraphPage(benchmark::State& state) {
    quillery_bench::TempDir dir;
    quillery_core::Vault vault = quillery_core::Vault::create(dir.path());
    for (auto _ : state) {
        const double rss_start = status_mb("VmRSS:");
        headless::Host host{ImVec2(1100, 720)};
        gui::GraphLayoutCache cache;
        {
            auto g = quillery_bench::vault_like_graph(bench_notes());
            cache.nodes = std::move(g.nodes);
            cache.edges = std::move(g.edges);
        }
        cache.reload_pending = false;
        const double rss_loaded = status_mb("VmRSS:");
        vault_ui_state::VaultUiState ui;
        gui::GraphPageEnv env;
        auto frame = [&] {
            host.frame([&] {
                const ImGuiViewport* main = ImGui::GetMainViewport();
                ImGui::SetNextWindowPos(main->Pos);
                ImGui::SetNextWindowSize(main->Size);
                ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
                graph_panel::show_graph_page(vault, std::nullopt, cache, ui, env);
                ImGui::End();
            });
        };
        const Clock::time_point start = Clock::now();
        const double cpu_start = process_cpu_s();
        double worst_loading_frame = 0;
        int frames = 0;
        while (cache.positions.empty()) {
            const double t = thread_cpu_ms();
            frame();
            const double took = thread_cpu_ms() - t;
            if (std::getenv("QUILLERY_BENCH_TRACE") && took > 50)
                std::fprintf(stderr, "loading frame %d: %.1f ms (job %s)\n", frames, took, cache.job ? "running" : "none");
            worst_loading_frame = std::max(worst_loading_frame, took);
            frames++;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        const double laid_out_wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double laid_out_cpu = process_cpu_s() - cpu_start;
        const double rss_laid_out = status_mb("VmRSS:");
        double t = thread_cpu_ms();
        frame();
        const double first_graph_frame = thread_cpu_ms() - t;
        for (int i = 0; i < 3; i++) frame();
        t = thread_cpu_ms();
        for (int i = 0; i < 10; i++) frame();
        const double idle_frame = (thread_cpu_ms() - t) / 10;
        state.counters["rss_start_mb"] = rss_start;
        state.counters["rss_lists_mb"] = rss_loaded;
        state.counters["rss_laid_out_mb"] = rss_laid_out;
        state.counters["rss_drawn_mb"] = status_mb("VmRSS:");
        state.counters["peak_mb"] = status_mb("VmHWM:");
        state.counters["layout_wall_s"] = laid_out_wall;
        state.counters["layout_cpu_s"] = laid_out_cpu;
        state.counters["worst_loading_frame_ms"] = worst_loading_frame;
        state.counters["loading_frames"] = frames;
        state.counters["first_graph_frame_ms"] = first_graph_frame;
        state.counters["unchanged_frame_ms"] = idle_frame;
    }
}
BENCHMARK(BM_GraphPage)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
