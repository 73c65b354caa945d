// The link-graph page's per-vault state and the action it hands the main window each frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph_layout.hpp"
#include "graph_view.hpp"
#include "layout_job.hpp"
#include "query_runner.hpp"
#include "quillery_core/index.hpp"

namespace ulvo_quillery::graph_panel {
struct PictureCache;  // the canvas's pictures and scratch, kept by the page's drawing
}

namespace ulvo_quillery::gui {

using graph_layout::ClusterMode;

// All state of the graph page for one open vault; the window makes a new one for every vault it
// opens, and closing the page keeps it.
struct GraphLayoutCache {
    std::string filter;
    std::string lens_name_text;
    std::vector<quillery_core::GraphNode> nodes;  // by title, as the index returned them
    std::vector<quillery_core::GraphEdge> edges;  // in the index's row order
    std::optional<std::string> kbd_focus;
    std::optional<std::string> path_start;
    std::optional<std::vector<std::string>> path;
    std::optional<std::string> status;
    std::optional<std::string> drag_node;
    std::optional<std::chrono::steady_clock::time_point> loading_deadline;
    graph_layout::Positions positions;
    std::uint64_t layout_fingerprint = 0;
    // Bumped whenever `positions` is installed or emptied.
    std::uint64_t layout_serial = 0;
    graph_layout::Point pan{0, 0};
    float zoom = 1.0f;
    bool hide_isolates = false;
    bool fit_pending = false;
    bool focus_dim = false;
    bool focus_dim_init = true;
    bool apply_default_lens = true;
    bool filter_has_focus = false;
    bool path_picking = false;
    bool no_path = false;
    bool lens_dialog_open = false;
    bool reload_pending = true;
    bool panning = false;
    ClusterMode cluster_mode = ClusterMode::Off;

    // The empty state was reached with the current data and switches: the loading gate stays
    // open until the next reset, so the empty state shows steadily instead of taking turns with
    // the placeholder.
    bool empty_settled = false;
    // The canvas holds the keyboard focus: it took it on a click, or nothing else held it.
    bool canvas_has_focus = false;  // (kept for the next frame's key test)
    // A press on the canvas has moved past the drag threshold: its release is no click.
    bool dragging = false;
    // The last frame drew the canvas with no mouse button held: nothing on it changes until some
    // input arrives. The canvas's item id, so that the pointer resting on it counts as at rest.
    bool at_rest = false;
    std::uint32_t canvas_item = 0;
    // The canvas's pictures painted off screen and its per-frame scratch, made and used by the
    // page's drawing alone.
    std::shared_ptr<graph_panel::PictureCache> picture;
    // Bumped by every reload, so that what the page derives from the loaded lists is rebuilt.
    std::uint64_t data_version = 0;

    // The load and layout running on a worker while the placeholder shows; a layout reset (every
    // change of the data or the switches) cancels it. Shared only so the cache stays copyable.
    std::shared_ptr<layout_job::Job> job;
    bool job_reload = false;  // the running job reads the lists anew
    bool job_hide = false;
    ClusterMode job_mode = ClusterMode::Off;

    // The filter, searched on a worker: the newest query wins and the page marks the matches
    // that arrived last until the newest arrive.
    struct FilterMatches {
        std::string query;          // the filter as typed
        std::uint64_t version = 0;  // the data version of the lists searched
        std::vector<char> match;    // per loaded note
    };
    // The haystack of one version of the lists: made by the load, or built on the worker from a
    // copy of lists that were set otherwise. Only the worker reads or builds it.
    struct FilterSource {
        std::uint64_t version = 0;
        std::shared_ptr<const graph_view::FilterHay> hay;
        std::shared_ptr<const std::vector<quillery_core::GraphNode>> nodes;  // until the hay is built
        const graph_view::FilterHay& get() {
            if (!hay) hay = std::make_shared<const graph_view::FilterHay>(*nodes);
            nodes.reset();
            return *hay;
        }
    };
    std::shared_ptr<FilterSource> filter_source;
    std::shared_ptr<query_runner::Latest<FilterMatches>> filter_runner;
    std::optional<std::pair<std::string, std::uint64_t>> filter_sent;  // query and data version
    std::optional<FilterMatches> filter_shown;

    // Sends the filter to the worker when it or the lists changed, and takes the newest matches
    // when they have arrived. An inactive filter needs no search: it shows at once.
    void poll_filter(const std::function<void()>& wake);

    // What the page keeps between frames to spare work, rebuilt when its key changes.
    struct Memo {
        // The point of every visible note in `positions` (null: none), kept while the layout,
        // the visible set and the map's shape stay the same (a dragged note moves in place).
        std::vector<graph_layout::Point*> points;
        std::uint64_t points_layout = ~0ULL, points_fingerprint = 0, points_version = 0;
        std::size_t points_size = 0, points_buckets = 0;
        // The frame's degrees, visible set, cluster keys and fingerprint, kept while the loaded
        // lists (same version, same storage) and the switches stay the same.
        std::optional<graph_layout::FrameGraph> frame;
        std::uint64_t frame_version = 0;
        const void* frame_nodes = nullptr;
        const void* frame_edges = nullptr;
        std::size_t frame_node_count = 0, frame_edge_count = 0;
        bool frame_hide = false;
        ClusterMode frame_mode = ClusterMode::Off;
    } memo;

    // The frame values for the current lists and switches, rebuilt only when they changed.
    const graph_layout::FrameGraph& frame_graph();
    // Keeps `frame` as the frame values of the current lists and switches.
    void install_frame(std::optional<graph_layout::FrameGraph> frame);

    // Forget the layout: fingerprint 0, no positions, zoom 1, pan (0, 0), no loading deadline; a
    // running load or layout is cancelled.
    void layout_reset();
    // A new layout is due for a visible set of `fingerprint`: none yet, or another set.
    bool layout_needs_recompute(std::uint64_t fingerprint) const;
    // Off -> Tag -> Folder -> Off, then a layout reset and a fit.
    void cycle_cluster_mode();
    // Starts the load (when a reload is pending) and layout of the current lists and switches on a
    // worker, unless one already runs.
    void start_job(const std::filesystem::path& vault_root, std::function<void()> wake = {});
    // The running job has finished: installs what it computed (the lists when it read them, the
    // frame values, the layout). A job made for other switches is dropped and false returned.
    bool install_job();
    // Installs a computed layout: the points, the fingerprint, a fresh view and a fit to come.
    void install_layout(graph_layout::Positions points, std::uint64_t fingerprint);
    // No pick, no path, no messages.
    void clear_path();
    // Completes a path pick at `target` over the frame's visible links.
    void finish_path_pick(const std::string& target, const std::vector<quillery_core::GraphEdge>& visible_edges);
    // Starts a pick from the open note (else the keyboard focus), or cancels a running one.
    void toggle_path_pick(const std::optional<std::string>& open_note);
};

// What the main window is to do after a frame of the page.
struct GraphPageAction {
    struct None {};
    struct Close {};
    struct OpenNote {
        std::string id;
    };
    struct Status {
        std::string text;
    };
    std::variant<None, Close, OpenNote, Status> value;
};

// The platform's save dialog as the export asks for it: the chosen path, none when cancelled.
struct SaveDialogRequest {
    std::string title;
    std::string suggested_name;
    std::string filter_name;
    std::string extension;
};
using SaveDialog = std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)>;

// What the page takes from outside besides its state: the save dialog and the clock.
struct GraphPageEnv {
    SaveDialog save_dialog;  // unset: every export counts as cancelled
    // Where each header control landed this frame (screen rectangle), when set: lets a test or a
    // screenshot run check that the toolbar stays inside the page.
    struct ControlRect {
        std::string label;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<ControlRect>* header_controls = nullptr;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void()> wake;  // called from the layout worker when it is done (may be empty)
};

}  // namespace ulvo_quillery::gui
