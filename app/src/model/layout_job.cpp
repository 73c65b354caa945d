/*
 * Reads a graph from the index and lays it out on a worker thread that a shared cancel flag can
 * stop. The worker calls the run function, which takes its lists from the loader or the request,
 * picks the visible set, then computes positions and one point per visible note. The output is
 * stored before the done flag is set, so it may be taken only after that flag reads true.
 */
#include "layout_job.hpp"

#include <sqlite3.h>

#include "quillery_core/vault.hpp"

namespace ulvo_quillery::layout_job {

Loader index_loader(std::filesystem::path root) {
    return [root = std::move(root)](const std::atomic<bool>& cancel) {
        std::pair<std::vector<GraphNode>, std::vector<GraphEdge>> out;
        try {
            quillery_core::Vault vault = quillery_core::Vault::open(root);
            // SQLite calls this handler about every 4000 virtual machine steps, and a nonzero
            // result interrupts the running statement.
            sqlite3_progress_handler(
                vault.conn.getHandle(), 4000,
                [](void* flag) -> int { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
                const_cast<std::atomic<bool>*>(&cancel));
            // Notes and links have separate handlers, so a failed read of one still leaves the
            // other's list in the result.
            try {
                out.first = quillery_core::graph_nodes_from_vault(vault);
            } catch (const std::exception&) {
                out.first.clear();
            }
            try {
                out.second = quillery_core::graph_edges_from_vault(vault);
            } catch (const std::exception&) {
                out.second.clear();
            }
            sqlite3_progress_handler(vault.conn.getHandle(), 0, nullptr, nullptr);
        } catch (const std::exception&) {
            // An index that cannot be opened reads as an empty graph, as a failing read does.
        }
        return out;
    };
}

Output run(const Request& request, const std::atomic<bool>& cancel) {
    Output out;
    std::span<const GraphNode> nodes = request.nodes;
    std::span<const GraphEdge> edges = request.edges;
    if (request.load) {
        auto [n, e] = request.load(cancel);
        out.nodes = std::move(n);
        out.edges = std::move(e);
        // The spans must point at the lists after their move into the output, since the frame and
        // the points are built from these elements.
        nodes = *out.nodes;
        edges = *out.edges;
    }
    if (cancel.load()) return out;
    out.frame = graph_layout::build_frame_graph(nodes, edges, request.hide_isolates, request.mode);
    // Hiding isolates can empty the view although notes were read, so the filter text is still
    // built; positions stay absent.
    if (out.frame.nodes.empty() || cancel.load()) {
        if (out.nodes && !cancel.load()) out.hay = std::make_shared<const graph_view::FilterHay>(*out.nodes);
        return out;
    }
    std::vector<const GraphNode*> vn;
    vn.reserve(out.frame.nodes.size());
    // The frame holds indexes into the full list: with {0, 2}, slot 1 here, and later slot 1 of
    // the points, belongs to the third note.
    for (std::uint32_t i : out.frame.nodes) vn.push_back(&nodes[i]);
    std::vector<const GraphEdge*> ve;
    ve.reserve(out.frame.edges.size());
    for (std::uint32_t i : out.frame.edges) ve.push_back(&edges[i]);
    out.positions = graph_layout::compute_layout(vn, ve, request.mode, &cancel);
    if (cancel.load()) return out;
    out.points.assign(vn.size(), nullptr);
    for (std::size_t i = 0; i < vn.size(); i++)
        if (auto it = out.positions->find(vn[i]->id); it != out.positions->end()) out.points[i] = &it->second;
    if (out.nodes && !cancel.load()) out.hay = std::make_shared<const graph_view::FilterHay>(*out.nodes);
    return out;
}

// The thread member is declared last, so the flags and the output exist before the worker starts.
// Done is set before the wake call, so a woken window already finds the result.
Job::Job(Request request, std::function<void()> wake)
    : thread_([this, request = std::move(request), wake = std::move(wake)] {
          output_ = run(request, cancel_);
          done_.store(true);
          if (wake && !cancel_.load()) wake();
      }) {}

// Cancelling first keeps the join from waiting for a full layout. The request's lists must live
// until this returns.
Job::~Job() {
    cancel_.store(true);
    thread_.join();
}

Output Job::take() { return std::move(output_); }

}  // namespace ulvo_quillery::layout_job
