// Graph layout (seeding, forces, fit) of generated graphs of 1k, 5k and 10k notes (both shapes of
// graph_gen.hpp) with clustering off and by tag, wall and whole-process CPU time; the per-frame
// derivation without a new layout (degrees, visible set, cluster keys, fingerprint); and one
// headless canvas frame at 10k notes and 30k links, zoom 1 and 0.35.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "graph_gen.hpp"
#include "graph_layout.hpp"
#include "graph_panel.hpp"
#include "headless.hpp"

namespace {

using namespace ulvo_quillery;
using graph_layout::ClusterMode;

void BM_Layout(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto g = state.range(2) ? quillery_bench::vault_like_graph(n) : quillery_bench::generate_graph(n);
    const auto mode = static_cast<ClusterMode>(state.range(1));
    const auto frame = graph_layout::build_frame_graph(g.nodes, g.edges, false, mode);
    std::vector<const quillery_core::GraphNode*> nodes;
    std::vector<const quillery_core::GraphEdge*> edges;
    std::vector<std::string_view> ids;
    for (auto i : frame.nodes) {
        nodes.push_back(&g.nodes[i]);
        ids.push_back(g.nodes[i].id);
    }
    for (auto e : frame.edges) edges.push_back(&g.edges[e]);
    for (auto _ : state) {
        auto positions = graph_layout::compute_layout(nodes, edges, mode);
        auto view = graph_layout::fit_view(ids, positions);
        benchmark::DoNotOptimize(view);
    }
    state.counters["edges"] = static_cast<double>(edges.size());
}
// The layout spreads its repulsion over the cores: the CPU time is the whole process's.
BENCHMARK(BM_Layout)
    ->ArgsProduct({{1000, 5000, 10000}, {0, 1}, {0, 1}})
    ->ArgNames({"notes", "mode", "vaultlike"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FrameDerivation(benchmark::State& state) {
    const auto g = quillery_bench::generate_graph(static_cast<std::size_t>(state.range(0)));
    const bool hide = state.range(1) != 0;
    for (auto _ : state) {
        auto frame = graph_layout::build_frame_graph(g.nodes, g.edges, hide, ClusterMode::Tag);
        benchmark::DoNotOptimize(frame.fingerprint);
    }
}
BENCHMARK(BM_FrameDerivation)
    ->ArgsProduct({{1000, 10000, 20000}, {0, 1}})
    ->ArgNames({"notes", "hide"})
    ->Unit(benchmark::kMicrosecond);

// One frame of the page past its loading gate: derivation, decisions and the draw lists.
void BM_CanvasFrame(benchmark::State& state) {
    headless::Host host(ImVec2(1600, 1000));
    auto g = quillery_bench::generate_graph(10000, 0);
    // 30,000 links among the 10,000 notes.
    quillery_bench::Lcg rng{7};
    for (int e = 0; e < 30000; e++)
        g.edges.push_back({g.nodes[rng.next() % 10000].id, g.nodes[rng.next() % 10000].id});
    gui::GraphLayoutCache cache;
    cache.nodes = std::move(g.nodes);
    cache.edges = std::move(g.edges);
    cache.reload_pending = false;
    cache.apply_default_lens = false;
    cache.cluster_mode = static_cast<ClusterMode>(state.range(1));
    auto frame = graph_layout::build_frame_graph(cache.nodes, cache.edges, false, cache.cluster_mode);
    std::vector<const quillery_core::GraphNode*> nodes;
    std::vector<const quillery_core::GraphEdge*> edges;
    for (auto i : frame.nodes) nodes.push_back(&cache.nodes[i]);
    for (auto e : frame.edges) edges.push_back(&cache.edges[e]);
    cache.install_layout(graph_layout::compute_layout(nodes, edges, cache.cluster_mode), frame.fingerprint);
    cache.fit_pending = false;
    const float zoom = static_cast<float>(state.range(0)) / 100.0f;
    // The page reads the vault only to reload, which this state does not ask for.
    char dir[] = "/tmp/quillery-bench-graph-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    quillery_core::Vault vault = quillery_core::Vault::create(std::filesystem::path(dir) / "vault");
    vault_ui_state::VaultUiState ui;
    auto body = [&] {
        cache.zoom = zoom;
        cache.pan = {0, 0};
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 1000));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        auto action = graph_panel::show_graph_page(vault, std::nullopt, cache, ui);
        benchmark::DoNotOptimize(action);
        ImGui::End();
    };
    host.mouse_move(ImVec2(800, 500));
    host.frame(body);
    std::size_t vertices = 0;
    for (auto _ : state) {
        host.frame(body);
        vertices = static_cast<std::size_t>(host.draw_data()->TotalVtxCount);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CanvasFrame)
    ->ArgsProduct({{100, 35}, {0, 1}})
    ->ArgNames({"zoom%", "mode"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
