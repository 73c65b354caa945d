// The link graph's load and layout as one job on a worker thread, so the window keeps drawing
// (its loading placeholder) while the index is read and the forces run. The job computes exactly
// what the page would have computed in its frame: the loaded lists when a reload was asked for,
// the frame values (degrees, visible set, cluster keys, fingerprint) and the layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "graph_layout.hpp"
#include "graph_view.hpp"

namespace ulvo_quillery::layout_job {

using quillery_core::GraphEdge;
using quillery_core::GraphNode;

// Reads the graph from the index: the notes, then the links (an error gives an empty list). The
// flag is set when the job is cancelled, so a long read may stop early.
using Loader = std::function<std::pair<std::vector<GraphNode>, std::vector<GraphEdge>>(const std::atomic<bool>& cancel)>;

// A loader over the vault at `root`, on a connection of its own opened by the worker; a
// cancelled job interrupts its reads.
Loader index_loader(std::filesystem::path root);

struct Request {
    // With a loader the job reads the lists itself and ignores `nodes` and `edges`; without one
    // it lays out these lists, which must stay untouched until the job is done or destroyed.
    Loader load;
    std::span<const GraphNode> nodes;
    std::span<const GraphEdge> edges;
    bool hide_isolates = false;
    graph_layout::ClusterMode mode = graph_layout::ClusterMode::Off;
};

struct Output {
    // The lists read by the loader (absent without one). Move them into place as they are: the
    // frame values refer to their elements.
    std::optional<std::vector<GraphNode>> nodes;
    std::optional<std::vector<GraphEdge>> edges;
    // The filter's haystack over the read notes (absent without a loader).
    std::shared_ptr<const graph_view::FilterHay> hay;
    graph_layout::FrameGraph frame;
    // The layout of the visible set; absent when there is no visible note.
    std::optional<graph_layout::Positions> positions;
    // Per visible note (visible order), its point in `positions` (null: none). The points stay
    // where they are when the map is moved into place.
    std::vector<graph_layout::Point*> points;
};

// One run of a request on its own thread. Destroying it cancels the run and waits for the thread,
// which notices within a few milliseconds.
class Job {
public:
    // `wake` (may be empty) is called from the worker when the output is ready.
    Job(Request request, std::function<void()> wake);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    bool done() const { return done_.load(); }
    // The output, once the job is done (moved out; call once).
    Output take();

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    Output output_;
    std::thread thread_;
};

// What the job computes, on the calling thread: the same function the worker runs.
Output run(const Request& request, const std::atomic<bool>& cancel);

}  // namespace ulvo_quillery::layout_job
