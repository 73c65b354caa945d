/*
 * Keeps the graph's lists, layout and search matches in step with the switches and text they were
 * computed from. start_job hands copies of the inputs to a background job, and install_job accepts
 * the result only if the switches still agree, passing it through install_frame and
 * install_layout. data_version goes up when loaded lists are installed and layout_serial when a
 * layout is installed or reset; cached values carry such stamps so that stale ones can be told
 * apart. The path methods form a separate small state machine for picking two notes.
 */
#include "graph_state.hpp"

namespace ulvo_quillery::gui {

// The node and edge lists stay; only what was derived from them goes. Empty positions make
// layout_needs_recompute return true.
void GraphLayoutCache::layout_reset() {
    job.reset();
    layout_fingerprint = 0;
    positions.clear();
    layout_serial++;
    zoom = 1.0f;
    pan = {0, 0};
    loading_deadline.reset();
    empty_settled = false;
}

// Emptiness is tested separately because layout_reset leaves the fingerprint at 0, which alone
// would not mark the layout as missing.
bool GraphLayoutCache::layout_needs_recompute(std::uint64_t fingerprint) const {
    return positions.empty() || fingerprint != layout_fingerprint;
}

void GraphLayoutCache::cycle_cluster_mode() {
    cluster_mode = graph_layout::next_cluster_mode(cluster_mode);
    layout_reset();
    // layout_reset does not ask for a fit, so it is requested here.
    fit_pending = true;
}

void GraphLayoutCache::start_job(const std::filesystem::path& vault_root, std::function<void()> wake) {
    // One job at a time: a switch changed meanwhile is not queued but makes install_job discard
    // the result, after which a new job can start.
    if (job) return;
    layout_job::Request request;
    if (reload_pending) request.load = layout_job::index_loader(vault_root);
    request.nodes = nodes;
    request.edges = edges;
    request.hide_isolates = hide_isolates;
    request.mode = cluster_mode;
    // These record what the job was started with, for the comparison in install_job.
    job_reload = reload_pending;
    job_hide = hide_isolates;
    job_mode = cluster_mode;
    job = std::make_shared<layout_job::Job>(std::move(request), std::move(wake));
}

bool GraphLayoutCache::install_job() {
    if (!job || !job->done()) return false;
    layout_job::Output out = job->take();
    job.reset();
    // The job is already released here, so a rejected result does not block the next start_job.
    // For example, a job started with hide_isolates false is thrown away if the switch is true by
    // now.
    if (job_hide != hide_isolates || job_mode != cluster_mode || job_reload != reload_pending) return false;
    if (out.nodes) {
        nodes = std::move(*out.nodes);
        edges = std::move(*out.edges);
        reload_pending = false;
        data_version++;
        if (out.hay) filter_source = std::make_shared<FilterSource>(FilterSource{data_version, std::move(out.hay), nullptr});
        // layout_reset clears the deadline, but the lists may arrive without positions; it is put
        // back so that only install_layout ends the wait.
        const auto deadline = loading_deadline;
        layout_reset();
        loading_deadline = deadline;
    }
    // The frame values were computed over exactly these lists and switches.
    install_frame(std::move(out.frame));
    if (out.positions) {
        // This has to follow install_frame, which filled the memo the fingerprint is read from. It
        // also raises layout_serial, so the stamps below are taken after it.
        install_layout(std::move(*out.positions), memo.frame->fingerprint);
        // The points were looked up on the worker, in the map now installed.
        if (out.points.size() == memo.frame->nodes.size()) {
            memo.points = std::move(out.points);
            memo.points_layout = layout_serial;
            memo.points_fingerprint = memo.frame->fingerprint;
            memo.points_version = data_version;
            memo.points_size = positions.size();
            memo.points_buckets = positions.bucket_count();
        }
    }
    return true;
}

void GraphLayoutCache::poll_filter(const std::function<void()>& wake) {
    // The version is part of the key, so the same text is searched again once new lists are
    // installed.
    const std::pair<std::string, std::uint64_t> key{filter, data_version};
    if (!graph_view::filter_active(filter)) {
        // Nothing to search; a search still running for an older query is dropped on arrival.
        filter_sent = key;
        filter_shown = FilterMatches{filter, data_version, {}};
        return;
    }
    if (filter_sent != key) {
        if (!filter_source || filter_source->version != data_version)
            filter_source = std::make_shared<FilterSource>(
                FilterSource{data_version, nullptr, std::make_shared<const std::vector<quillery_core::GraphNode>>(nodes)});
        if (!filter_runner)
            filter_runner = std::make_shared<query_runner::Latest<FilterMatches>>(std::filesystem::path{}, wake);
        // The task holds its own references to the source and key, so it does not read members
        // that may change while it runs.
        filter_runner->submit([source = filter_source, key](query_runner::Connection) {
            return FilterMatches{key.first, key.second, source->get().matches(key.first)};
        });
        filter_sent = key;
    }
    // Until the matches for the latest key arrive, filter_shown keeps the earlier ones; results
    // for any other key are dropped.
    if (filter_runner)
        if (std::optional<FilterMatches> got = filter_runner->take())
            if (filter_sent && got->query == filter_sent->first && got->version == filter_sent->second)
                filter_shown = std::move(*got);
}

void GraphLayoutCache::install_layout(graph_layout::Positions points, std::uint64_t fingerprint) {
    positions = std::move(points);
    layout_fingerprint = fingerprint;
    layout_serial++;
    zoom = 1.0f;
    pan = {0, 0};
    fit_pending = true;
    loading_deadline.reset();
}

// `frame` must have been built from the current lists and switches, since those are what gets
// stamped. An edit in place that keeps address and count is noticed by frame_graph only if
// data_version is raised too.
void GraphLayoutCache::install_frame(std::optional<graph_layout::FrameGraph> frame) {
    Memo& m = memo;
    m.frame = std::move(frame);
    m.frame_version = data_version;
    m.frame_nodes = nodes.data();
    m.frame_edges = edges.data();
    m.frame_node_count = nodes.size();
    m.frame_edge_count = edges.size();
    m.frame_hide = hide_isolates;
    m.frame_mode = cluster_mode;
}

const graph_layout::FrameGraph& GraphLayoutCache::frame_graph() {
    const Memo& m = memo;
    if (!m.frame || m.frame_version != data_version || m.frame_nodes != nodes.data() || m.frame_edges != edges.data() ||
        m.frame_node_count != nodes.size() || m.frame_edge_count != edges.size() || m.frame_hide != hide_isolates ||
        m.frame_mode != cluster_mode)
        install_frame(graph_layout::build_frame_graph(nodes, edges, hide_isolates, cluster_mode));
    return *memo.frame;
}

void GraphLayoutCache::clear_path() {
    path_picking = false;
    path_start.reset();
    path.reset();
    no_path = false;
    status.reset();
}

void GraphLayoutCache::toggle_path_pick(const std::optional<std::string>& open_note) {
    // A shown path counts as switched on, so the first press only clears it and the next one
    // starts a new pick.
    if (path_picking || path) {
        clear_path();
        return;
    }
    // The open note takes precedence over the keyboard focus.
    const std::optional<std::string> start = open_note ? open_note : kbd_focus;
    if (!start) {
        status = "Path: select or focus a note first";
        return;
    }
    path_start = *start;
    path_picking = true;
    no_path = false;
    path.reset();
    status = "Path: click a second note (Esc cancels)";
}

void GraphLayoutCache::finish_path_pick(const std::string& target,
                                        const std::vector<quillery_core::GraphEdge>& visible_edges) {
    if (!path_start) {
        clear_path();
        return;
    }
    path_picking = false;
    if (target == *path_start) {
        path = std::vector<std::string>{*path_start};
        no_path = false;
        status = "Path: same note";
        return;
    }
    std::optional<std::vector<std::string>> found = quillery_core::index::shortest_path(visible_edges, *path_start, target);
    if (!found || found->empty()) {
        path.reset();
        no_path = true;
        status = "No path between those notes";
        return;
    }
    no_path = false;
    // The path includes both ends, so three notes make 2 hops. The text is built before `found` is
    // moved from.
    status = "Path: " + found->front() + " → " + found->back() + " (" + std::to_string(found->size() - 1) + " hops)";
    path = std::move(*found);
}

}  // namespace ulvo_quillery::gui
