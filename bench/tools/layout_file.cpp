// layout_file GRAPH OUT: the link-graph page's layout (clustering off) of a graph read from the
// text file GRAPH, as a program of its own, for bench/graph_peers.py to time against the peers'
// processes. GRAPH holds the note count N on its first line (the notes are note0 .. note{N-1})
// and then one link a line, "I J" (note indices). Writes "ID X Y" for every note to OUT and
// prints one line to standard output, the layout alone (seeding, forces and fit, without reading
// and writing) timed inside the process:
//   wall_ms=W cpu_ms=C
// (C: the whole process's CPU time, since the forces run on every core).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "graph_layout.hpp"

namespace {

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ulvo_quillery;
    if (argc != 3) {
        std::fprintf(stderr, "usage: layout_file GRAPH OUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::size_t n = 0;
    if (!(in >> n)) {
        std::fprintf(stderr, "layout_file: %s does not start with a note count\n", argv[1]);
        return 2;
    }
    std::vector<quillery_core::GraphNode> nodes(n);
    for (std::size_t i = 0; i < n; i++) {
        nodes[i].id = "note" + std::to_string(i);
        nodes[i].title = "Note " + std::to_string(i);
    }
    std::vector<quillery_core::GraphEdge> edges;
    std::size_t a = 0, b = 0;
    while (in >> a >> b) {
        if (a >= n || b >= n) {
            std::fprintf(stderr, "layout_file: link %zu %zu names a note past %zu\n", a, b, n);
            return 2;
        }
        edges.push_back({nodes[a].id, nodes[b].id});
    }

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_ms();
    const auto mode = graph_layout::ClusterMode::Off;
    const auto frame = graph_layout::build_frame_graph(nodes, edges, false, mode);
    std::vector<const quillery_core::GraphNode*> shown;
    std::vector<const quillery_core::GraphEdge*> links;
    std::vector<std::string_view> ids;
    for (auto i : frame.nodes) {
        shown.push_back(&nodes[i]);
        ids.push_back(nodes[i].id);
    }
    for (auto e : frame.edges) links.push_back(&edges[e]);
    const graph_layout::Positions positions = graph_layout::compute_layout(shown, links, mode);
    const auto view = graph_layout::fit_view(ids, positions);
    const double cpu = process_cpu_ms() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "layout_file: cannot write %s\n", argv[2]);
        return 2;
    }
    for (const std::string_view id : ids) {
        const auto& p = positions.find(id)->second;
        std::fprintf(out, "%.*s %.5f %.5f\n", static_cast<int>(id.size()), id.data(), p.x, p.y);
    }
    std::fclose(out);
    std::printf("wall_ms=%.1f cpu_ms=%.1f fitted=%d\n", wall, cpu, view.has_value() ? 1 : 0);
    return 0;
}
