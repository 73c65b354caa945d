// At tens of thousands of notes the canvas's drawing runs to millions of vertices: made in one
// frame it would hold the window for seconds and its draw list would take hundreds of megabytes.
// Where the window offers off-screen pictures, the drawing is planned once for what the canvas
// shows and painted a slice per frame into the spare picture; the picture shows whole when its
// last slice is in (the very first fills in as it is painted). A canvas that does not change is
// one image a frame. A change while a picture is still being planned (a few frames at most) plans
// it anew; a picture being painted is finished first, so the picture keeps up even while the
// canvas changes all the time.
//
// Until the new picture is whole, what the user did shows at once over a finished one: the
// picture is moved and scaled by the change of pan and zoom since it was painted, and the canvas
// draws the notes whose marks changed over it directly.
#include "graph_picture.hpp"

#include <algorithm>

#include "fonts.hpp"
#include "theme.hpp"

namespace ulvo_quillery::graph_panel {

namespace {

// A software renderer takes far longer to paint a slice than to make it: the slices shrink until
// painting one takes about this long (the window reports how long the last one took).
constexpr double kPaintBudgetMs = 16;
constexpr int kMinSliceVertices = 40'000;

bool full(const ImDrawList& l, int vertices) {
    return l.VtxBuffer.Size >= vertices || l.IdxBuffer.Size >= vertices * (kSliceIndices / kSliceVertices);
}

// Paints the next slice of the picture being made into its picture, within the frame's budget.
void paint_slice(OffscreenPictures& s, viewport::Viewport& view, Clock::time_point deadline) {
    if (!s.slice) {
        s.slice = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        s.slice->VtxBuffer.reserve(kSliceVertices + kSliceMargin);
        s.slice->IdxBuffer.reserve(kSliceIndices + kSliceMargin * 5);
    }
    // Sized by how long the renderer took to paint the last slice.
    if (const double ms = view.offscreen_paint_ms(); ms > 0 && s.last_slice_vertices > 0)
        s.slice_vertices = std::clamp(static_cast<int>(s.last_slice_vertices * std::min(kPaintBudgetMs / ms, 2.0)),
                                      kMinSliceVertices, kSliceVertices);
    ImDrawList& l = *s.slice;
    l._ResetForNewFrame();
    l.PushTextureID(ImGui::GetIO().Fonts->TexID);
    l.PushClipRect(s.build.clip_min, s.build.clip_max);
    if (!s.started) {
        // What the window's own list has under the canvas: its background and outline.
        l.AddRectFilled(s.build.rect_min, s.build.rect_max, theme::PAGE_BG);
        l.AddRect(s.build.rect_min, s.build.rect_max, theme::rgb(0x262626), 0, 0, 1.0f);
        // The slot's old picture is gone from here on.
        s.whole[s.build_slot] = false;
        if (s.newest == s.build_slot) s.newest = -1;
    }
    constexpr std::size_t kBatch = 512;
    bool out_of_time = false;
    while (s.next_edge < s.lists.edges.size() && !out_of_time) {
        const std::size_t to = std::min(s.next_edge + kBatch, s.lists.edges.size());
        paint_edges(&l, s.lists.edges, s.next_edge, to);
        s.next_edge = to;
        out_of_time = full(l, s.slice_vertices) || Clock::now() >= deadline;
    }
    while (s.next_node < s.lists.nodes.size() && !out_of_time) {
        const std::size_t to = std::min(s.next_node + kBatch / 8, s.lists.nodes.size());
        paint_nodes(&l, s.label_size, s.lists.nodes, s.next_node, to);
        s.next_node = to;
        out_of_time = full(l, s.slice_vertices) || Clock::now() >= deadline;
    }
    l.PopClipRect();
    l.PopTextureID();
    view.paint_offscreen(s.build_slot, &l, !s.started);
    s.last_slice_vertices = l.VtxBuffer.Size;
    s.started = true;
    if (s.next_edge == s.lists.edges.size() && s.next_node == s.lists.nodes.size()) {
        s.building = false;
        s.whole[s.build_slot] = true;
        s.pictures[s.build_slot] = s.build;
        s.newest = s.build_slot;
    } else {
        view.request_redraw();
    }
}

// The finished picture to show for `want` when none is exactly it: one of the same scene first
// (for a picture that left a note out: the scene as it is now without that note), then one whose
// highlight is the one wanted, else the page's own (`base_highlight`: the open note, what the
// canvas shows when nothing is hovered), so the least has to be drawn over it.
int choose_picture(const OffscreenPictures& s, const PictureFacts& want, const std::optional<std::string>& base_highlight,
                   const PictureSource& source) {
    int best = -1, best_cost = 0;
    for (int slot = 0; slot < 2; slot++) {
        if (!s.whole[slot]) continue;
        const PictureFacts& p = s.pictures[slot];
        if (p.key == want.key) return slot;
        bool same = p.scene == want.scene;
        if (!same && p.left_out && p.left_out != want.left_out) same = p.scene == source.scene_without(*p.left_out);
        int cost = same ? 0 : 16;
        cost += p.highlight == want.highlight ? 0 : p.highlight == base_highlight ? 4 : 8;
        cost += p.focus == want.focus ? 0 : 2;
        cost += p.left_out ? 2 : 0;
        cost += slot == s.newest ? 0 : 1;
        if (best < 0 || cost < best_cost) best = slot, best_cost = cost;
    }
    return best;
}

// Starts the picture `want` when it is neither whole nor being made, and drops one being planned
// that is no longer wanted.
void start_picture(OffscreenPictures& s, const PictureFacts& want, std::int64_t want_left_out,
                   const std::optional<std::string>& base_highlight, const PictureSource& source, float label_size) {
    bool have = false;
    for (int slot = 0; slot < 2; slot++) have = have || (s.whole[slot] && s.pictures[slot].key == want.key);
    // A picture no longer wanted is dropped while it is planned, or when the wanted one is there.
    if (s.building && s.build.key != want.key && (s.planning || have)) s.building = false;
    if (s.building || have) return;
    // The picture kept is the best to show what the canvas shows without a hover or a drag, so
    // that the hover's end shows at once too; the other is painted over.
    PictureFacts plain = want;
    plain.highlight = base_highlight;
    plain.left_out.reset();
    plain.key = picture_key(plain);
    const int keep = choose_picture(s, plain, base_highlight, source);
    s.building = true;
    s.planning = true;
    s.build = want;
    s.build_left_out = want_left_out;
    s.build_slot = keep >= 0 ? 1 - keep : 0;
    s.started = false;
    s.next_edge = s.next_node = 0;
    s.lists.next_edge = s.lists.next_node = 0;
    s.label_size = label_size;
}

// Draws picture `shown` (its texture `texture`) where the wanted view puts it.
void draw_picture(ImDrawList* dl, ImTextureID texture, const PictureFacts& shown, const PictureFacts& want) {
    const ImVec2 display = shown.display;
    const ImVec2 at = ImGui::GetMainViewport()->Pos;
    auto uv = [&](ImVec2 p) { return ImVec2((p.x - at.x) / display.x, 1.0f - (p.y - at.y) / display.y); };
    // Where a point of the picture is now: the unit square's mapping undone for the picture's
    // view and canvas, and done for the wanted ones (each axis by itself).
    auto now_at = [&](ImVec2 p) {
        auto axis = [](float v, float min0, float max0, float pan0, float zoom0, float min1, float max1, float pan1,
                       float zoom1) {
            const float size0 = max0 - min0, size1 = max1 - min1;
            const float unit = (v - (min0 + size0 * 0.5f)) / std::max(size0 * zoom0, 1e-6f) - pan0;
            return min1 + size1 * 0.5f + (unit + pan1) * size1 * zoom1;
        };
        return ImVec2(axis(p.x, shown.rect_min.x, shown.rect_max.x, shown.pan.x, shown.zoom, want.rect_min.x,
                           want.rect_max.x, want.pan.x, want.zoom),
                      axis(p.y, shown.rect_min.y, shown.rect_max.y, shown.pan.y, shown.zoom, want.rect_min.y,
                           want.rect_max.y, want.pan.y, want.zoom));
    };
    const bool moved = shown.pan.x != want.pan.x || shown.pan.y != want.pan.y || shown.zoom != want.zoom ||
                       shown.rect_min.x != want.rect_min.x || shown.rect_min.y != want.rect_min.y ||
                       shown.rect_max.x != want.rect_max.x || shown.rect_max.y != want.rect_max.y;
    if (!moved) {
        dl->AddImage(texture, shown.clip_min, shown.clip_max, uv(shown.clip_min), uv(shown.clip_max));
    } else {
        dl->AddImage(texture, now_at(shown.clip_min), now_at(shown.clip_max), uv(shown.clip_min), uv(shown.clip_max));
        // The picture's outline moved with it; the canvas keeps its own.
        dl->AddRect(want.rect_min, want.rect_max, theme::rgb(0x262626), 0, 0, 1.0f);
    }
}

}  // namespace

void paint_edges(ImDrawList* dl, const std::vector<EdgePaint>& edges, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i++) dl->AddLine(edges[i].a, edges[i].b, edges[i].color, edges[i].width);
}

void paint_nodes(ImDrawList* dl, float label_size, const std::vector<NodePaint>& nodes, std::size_t from, std::size_t to) {
    ImFont* label_font = fonts::get(fonts::Family::Sans, 11);
    for (std::size_t i = from; i < to; i++) {
        const NodePaint& n = nodes[i];
        if (n.disc) {
            if (graph_view::node_has_halo(n.ns)) dl->AddCircleFilled(n.p, n.r + 5, col(graph_view::Rgba{0xD4A5E8, 46}), n.segments);
            dl->AddCircleFilled(n.p, n.r, col(graph_view::node_fill(n.ns)), n.segments);
            const graph_view::Stroke outline = graph_view::node_outline(n.ns);
            dl->AddCircle(n.p, n.r, col(outline.color), n.segments, outline.width);
            if (n.ns.focus) dl->AddCircle(n.p, n.r + 4, col(graph_view::Rgba{0x5EEAD4}), n.segments, 1.5f);
        }
        if (!n.label.empty())
            dl->AddText(label_font, label_size, n.label_at, col(graph_view::label_color(n.ns)), n.label.c_str());
    }
}

std::uint64_t picture_key(const PictureFacts& p) {
    KeyHash k;
    k.u(p.scene);
    k.f(p.pan.x), k.f(p.pan.y), k.f(p.zoom);
    k.opt(p.highlight);
    k.opt(p.focus);
    k.opt(p.left_out);
    return k.h;
}

PictureCache& picture_cache(gui::GraphLayoutCache& cache) {
    if (!cache.picture) cache.picture = std::make_shared<PictureCache>();
    return *cache.picture;
}

const PictureFacts* show_picture(OffscreenPictures& s, ImDrawList* dl, viewport::Viewport& view, const PictureFacts& want,
                                 std::int64_t want_left_out, const std::optional<std::string>& base_highlight,
                                 const PictureSource& source, float label_size) {
    if (s.owner != &view) {
        OffscreenPictures fresh;
        fresh.owner = &view;
        s = std::move(fresh);
    }
    start_picture(s, want, want_left_out, base_highlight, source, label_size);
    const Clock::time_point deadline = Clock::now() + kSliceBudget;
    if (s.building && s.planning) {
        if (source.plan(s.lists, deadline, s.build_left_out))
            s.planning = false;
        else
            view.request_redraw();
    }
    // The frame that first shows a change over a finished picture goes out without a slice: a
    // slow renderer takes longer over one than the change takes to draw.
    const bool changed = want.key != s.last_want;
    s.last_want = want.key;
    const bool quick = changed && (s.whole[0] || s.whole[1]);
    if (s.building && !s.planning) {
        if (quick)
            view.request_redraw();
        else
            paint_slice(s, view, deadline);
    }

    // A finished picture, else the first one as far as it is painted.
    int slot = choose_picture(s, want, base_highlight, source);
    const PictureFacts* shown = slot >= 0 ? &s.pictures[slot] : nullptr;
    if (!shown && s.building && s.started) slot = s.build_slot, shown = &s.build;
    if (!shown) return nullptr;
    const ImTextureID texture = view.offscreen_texture(slot);
    if (!texture || shown->display.x <= 0 || shown->display.y <= 0) return nullptr;
    draw_picture(dl, texture, *shown, want);
    return shown;
}

}  // namespace ulvo_quillery::graph_panel
