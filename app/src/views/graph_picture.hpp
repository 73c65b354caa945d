// The graph canvas's picture cache: the paint lists a picture is made of, the pictures painted off
// screen a slice per frame, and the per-note scratch the canvas keeps from frame to frame. One
// cache belongs to one page state (`GraphLayoutCache::picture`).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "graph_state.hpp"
#include "graph_view.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::graph_panel {

using Clock = std::chrono::steady_clock;

inline ImU32 col(graph_view::Rgba c) {
    return IM_COL32((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF, c.alpha);
}

// ---- Paint lists ---------------------------------------------------------------------------------

struct EdgePaint {
    ImVec2 a, b;
    ImU32 color;
    float width;
};

struct NodePaint {
    ImVec2 p;
    float r = 0;
    int segments = 0;
    graph_view::NodeState ns;
    bool disc = false;  // the circles reach the visible rectangle
    std::string label;  // empty: none, or wholly outside the visible rectangle
    ImVec2 label_at;
};

// A picture's drawing, planned ahead of painting. The lists keep their storage from one picture
// to the next: at 100,000 notes they run to tens of megabytes, which fresh each frame would be
// mapped and faulted in anew every time.
struct PaintLists {
    std::vector<EdgePaint> edges;
    std::vector<NodePaint> nodes;
    std::size_t next_edge = 0, next_node = 0;  // planned so far
};

// Paints items [from, to) of the lists into `dl`.
void paint_edges(ImDrawList* dl, const std::vector<EdgePaint>& edges, std::size_t from, std::size_t to);
void paint_nodes(ImDrawList* dl, float label_size, const std::vector<NodePaint>& nodes, std::size_t from, std::size_t to);

// ---- Pictures ------------------------------------------------------------------------------------

// What a picture shows: the canvas with its marks (`scene`), seen through a view, with a
// highlighted note and a keyboard focus, and perhaps without a dragged note.
struct PictureFacts {
    std::uint64_t key = 0;    // all of it
    std::uint64_t scene = 0;  // all but the view, the highlight and the keyboard focus
    std::optional<std::string> highlight;
    std::optional<std::string> focus;
    std::optional<std::string> left_out;  // the dragged note, painted without it and its links
    graph_layout::Point pan{};
    float zoom = 1;
    ImVec2 rect_min, rect_max;  // the canvas
    ImVec2 clip_min, clip_max;  // what of it the picture covers
    ImVec2 display{0, 0};       // the display size it was painted at
};

// What the canvas's picture depends on, hashed (FNV-1a over the bytes): when it is unchanged, so
// is the picture.
struct KeyHash {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            h = (h ^ v) * 1099511628211ull;
        }
        for (; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    }
    void f(float v) { bytes(&v, sizeof v); }
    void u(std::uint64_t v) { bytes(&v, sizeof v); }
    void v2(ImVec2 v) { f(v.x), f(v.y); }
    void text(std::string_view t) {
        u(t.size());
        bytes(t.data(), t.size());
    }
    void opt(const std::optional<std::string>& t) {
        u(t.has_value());
        if (t) text(*t);
    }
};

// The picture's whole key: its scene, view, highlight, focus and left-out note.
std::uint64_t picture_key(const PictureFacts& p);

// How long a frame spends planning and making a slice's vertices, and how many vertices a slice
// holds at most (its list keeps room for that from the first slice on, so it never grows and
// copies itself in a frame). One batch of links or notes adds well under the margin.
inline constexpr auto kSliceBudget = std::chrono::milliseconds(12);
inline constexpr int kSliceVertices = 160'000, kSliceIndices = 640'000;
inline constexpr int kSliceMargin = 32'000;

// Two pictures painted off screen in the window's two slots: one shown while the other is made.
struct OffscreenPictures {
    viewport::Viewport* owner = nullptr;
    std::unique_ptr<ImDrawList> slice;
    bool whole[2] = {false, false};  // the picture in the slot is complete
    PictureFacts pictures[2];
    int newest = -1;  // the slot completed last
    bool building = false;
    bool planning = false;  // its paint lists are not complete yet
    PictureFacts build;
    int build_slot = 0;
    std::int64_t build_left_out = -1;  // the visible index of its left-out note
    bool started = false;  // its first slice (which clears the picture) is painted
    std::size_t next_edge = 0, next_node = 0;
    float label_size = 0;
    PaintLists lists;
    int slice_vertices = kSliceVertices;  // at most, in the next slice
    int last_slice_vertices = 0;          // in the slice painted last
    std::uint64_t last_want = 0;          // what the last frame wanted
};

// The canvas's per-note values of a frame.
struct FrameScratch {
    std::vector<float> radius;
    std::vector<graph_view::HitTarget> targets;
    std::vector<graph_layout::Point> unit;  // each visible note's point, side by side (NaN for a note without one)
    std::vector<char> match;
    std::vector<std::string_view> candidates;
    std::vector<std::uint32_t> candidate_degrees;
};

// All the canvas keeps from frame to frame: at 100,000 notes fresh storage each frame would cost
// more than filling it.
struct PictureCache {
    FrameScratch scratch;
    PaintLists lists;  // the canvas drawn directly, or what is drawn over a picture
    OffscreenPictures offscreen;
};

// The page state's cache, made on first use.
PictureCache& picture_cache(gui::GraphLayoutCache& cache);

// What the pictures ask of the canvas. `plan` fills the paint lists of a picture leaving out a
// note (a visible index, or -1) until a deadline; false when the deadline came first (it goes on
// where it stopped next time). `scene_without(id)` is the scene as it is now without note `id`,
// for a picture that left it out.
struct PictureSource {
    std::function<bool(PaintLists&, Clock::time_point deadline, std::int64_t left_out)> plan;
    std::function<std::uint64_t(const std::string& id)> scene_without;
};

// The canvas's drawing through the off-screen pictures: plans and paints the next slice of the
// picture `want` when none is whole, and draws the best finished picture into `dl`, moved and
// scaled to the wanted view. `base_highlight` is what the canvas highlights with no pointer on it.
// Returns the picture drawn (null: none yet); the caller draws over it what differs from `want`.
const PictureFacts* show_picture(OffscreenPictures& s, ImDrawList* dl, viewport::Viewport& view, const PictureFacts& want,
                                 std::int64_t want_left_out, const std::optional<std::string>& base_highlight,
                                 const PictureSource& source, float label_size);

}  // namespace ulvo_quillery::graph_panel
