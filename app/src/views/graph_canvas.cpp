#include "graph_canvas.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include <imgui.h>

#include "fonts.hpp"
#include "graph_picture.hpp"
#include "graph_view.hpp"
#include "keys.hpp"
#include "prefault.hpp"
#include "theme.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::graph_panel {

namespace {

using graph_layout::ClusterMode;
using graph_layout::Point;
using graph_view::Rgba;
using gui::GraphLayoutCache;
using gui::GraphPageAction;
using quillery_core::GraphEdge;

// The toolkit reports wheel turns in lines; the page's zoom step is stated in points per line.
constexpr float kWheelPointsPerLine = 50.0f;
constexpr float kNoPoint = std::numeric_limits<float>::quiet_NaN();

ImVec2 iv(Point p) { return ImVec2(p.x, p.y); }

// The point of every visible note, looked up in the positions only when the layout, the visible
// set or the map changed: at 100,000 notes the lookups alone take tens of milliseconds.
const std::vector<Point*>& visible_points(GraphLayoutCache& cache, const FrameValues& f) {
    auto& m = cache.memo;
    if (m.points_layout != cache.layout_serial || m.points_fingerprint != f.fg.fingerprint ||
        m.points_version != cache.data_version || m.points_size != cache.positions.size() ||
        m.points_buckets != cache.positions.bucket_count() || m.points.size() != f.nodes.size()) {
        m.points.assign(f.nodes.size(), nullptr);
        for (std::size_t i = 0; i < f.nodes.size(); i++)
            if (auto it = cache.positions.find(f.nodes[i]->id); it != cache.positions.end()) m.points[i] = &it->second;
        m.points_layout = cache.layout_serial;
        m.points_fingerprint = f.fg.fingerprint;
        m.points_version = cache.data_version;
        m.points_size = cache.positions.size();
        m.points_buckets = cache.positions.bucket_count();
    }
    return m.points;
}

// The visible index of note `id`, -1 when it is not visible.
std::int64_t visible_index(const FrameValues& f, const std::string& id) {
    for (std::size_t i = 0; i < f.nodes.size(); i++)
        if (f.nodes[i]->id == id) return static_cast<std::int64_t>(i);
    return -1;
}

// ---- Keys ----------------------------------------------------------------------------------------

// The canvas's keys while it has the keyboard: taken, so nothing drawn after it acts on them too.
bool key_pressed(ImGuiKey key) { return keys::take(key, true); }

// Enter on the keyboard focus or a click on a note: the second end of a path being picked, else
// the note to open.
void pick_or_open(GraphLayoutCache& cache, const FrameValues& f, const std::string& id, GraphPageAction& action) {
    if (cache.path_picking) {
        std::vector<GraphEdge> visible;
        for (const GraphEdge* e : f.edges) visible.push_back(*e);
        cache.finish_path_pick(id, visible);
    } else {
        action.value = GraphPageAction::OpenNote{id};
    }
}

// The canvas's keys: Escape with the filter field focused clears the filter; while the canvas has
// the keys, Escape, Enter, Tab and the arrows act on the path, filter, page and keyboard focus.
void handle_canvas_keys(GraphLayoutCache& cache, const FrameValues& f, std::span<const std::string_view> candidates,
                        bool filtering, bool canvas_has_keys, GraphPageAction& action) {
    // The filter's Escape was the filter's (it clears it); the canvas has no keys meanwhile.
    if (canvas_has_keys && !cache.filter_has_focus) {
        graph_view::KeysPressed keys;
        keys.escape = key_pressed(ImGuiKey_Escape);
        keys.enter = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
        keys.tab = key_pressed(ImGuiKey_Tab);
        keys.left = key_pressed(ImGuiKey_LeftArrow);
        keys.right = key_pressed(ImGuiKey_RightArrow);
        keys.up = key_pressed(ImGuiKey_UpArrow);
        keys.down = key_pressed(ImGuiKey_DownArrow);
        switch (const graph_view::CanvasKey key = graph_view::first_key(keys)) {
        case graph_view::CanvasKey::None:
            break;
        case graph_view::CanvasKey::Escape:
            if ((cache.path && !cache.path->empty()) || cache.path_picking)
                cache.clear_path();
            else if (filtering)
                cache.filter.clear();
            else
                action.value = GraphPageAction::Close{};
            break;
        case graph_view::CanvasKey::Enter:
            if (cache.kbd_focus) pick_or_open(cache, f, *cache.kbd_focus, action);
            break;
        case graph_view::CanvasKey::Tab:
            cache.kbd_focus = graph_view::tab_focus(cache.kbd_focus, candidates, ImGui::GetIO().KeyShift);
            break;
        default:
            if (auto next = graph_view::nearest_in_direction(cache.kbd_focus, candidates, cache.positions, f.edges,
                                                             graph_view::key_direction(key)))
                cache.kbd_focus = std::move(*next);
            break;
        }
    }
}

// ---- Painter -------------------------------------------------------------------------------------

// What the toolkit's anti-aliased primitives add to a draw list (its AddConvexPolyFilled,
// AddPolyline and RenderText), counted ahead so the list grows once per frame: a list growing
// step by step from empty copies and faults in its buffers over and over at 100,000 notes.
struct PrimCount {
    std::size_t idx = 0, vtx = 0;
    bool textured_lines = false;
    void fill(int points) {
        idx += static_cast<std::size_t>((points - 2) * 3 + points * 6);
        vtx += static_cast<std::size_t>(points * 2);
    }
    void stroke(int points, bool closed, float width) {
        const int segments = closed ? points : points - 1;
        const bool textured = textured_lines && width == std::floor(width);
        idx += static_cast<std::size_t>(segments * (textured ? 6 : 18));
        vtx += static_cast<std::size_t>(points * (textured ? 2 : 4));
    }
    void text(std::size_t bytes) {
        idx += bytes * 6;
        vtx += bytes * 4;
    }
    // Grows the list's buffers once for what follows, backed by memory in one call each.
    void reserve(ImDrawList* dl) const {
        grow(dl->VtxBuffer, vtx);
        grow(dl->IdxBuffer, idx);
    }
    template <class T>
    static void grow(ImVector<T>& v, std::size_t more) {
        const int need = v.Size + static_cast<int>(more);
        if (need <= v.Capacity) return;
        v.reserve(need);
        prefault::prefault(v.Data + v.Size, more * sizeof(T));
    }
};

// The screen rectangle the canvas's drawing can reach (its clip rectangle); what lies wholly
// outside it leaves no pixel, so it is not handed to the toolkit at all.
struct Visible {
    ImVec2 min, max;
    bool misses(float x0, float y0, float x1, float y1) const { return x1 < min.x || x0 > max.x || y1 < min.y || y0 > max.y; }
};

// Empties `v` with room for `n` elements: a paint list of a large graph grown step by step copies
// itself and takes fresh memory over and over.
template <class T>
void reserve_whole(std::vector<T>& v, std::size_t n) {
    v.clear();
    v.reserve(n);
}

// Planning checks the clock this often (items).
constexpr std::size_t kPlanCheck = 2048;

// How the frame draws one link or one note: its screen points, marks and culling.
struct Painter {
    const GraphLayoutCache& cache;
    const FrameValues& f;
    const graph_view::FrameMarks& marks;
    const std::vector<Point*>& pts;
    const std::vector<graph_view::HitTarget>& targets;
    const std::vector<float>& radius;
    const std::optional<std::string>& open_note;
    Point origin, size;
    ImVec2 rmax;
    Visible visible;
    ImFont* label_font = fonts::get(fonts::Family::Sans, 11);
    float label_size = graph_view::label_font_size(cache.zoom);
    bool clustered = cache.cluster_mode != ClusterMode::Off;
    std::unordered_map<std::string_view, Rgba> cluster_colors{};

    // Link `e` when its ends have places and it reaches the canvas. An end that is a visible note
    // is where the note is drawn (`targets`); another end is looked up.
    bool edge(std::size_t e, EdgePaint& out, PrimCount& count) const {
        const float cull = 4.0f;
        auto end_at = [&](std::int32_t node, const std::string& id, Point& at) {
            if (node >= 0) {
                const graph_view::HitTarget& target = targets[static_cast<std::size_t>(node)];
                at = target.center;
                return target.present;
            }
            auto it = cache.positions.find(id);
            if (it == cache.positions.end()) return false;
            at = graph_view::to_screen(it->second, origin, size, cache.pan, cache.zoom);
            return true;
        };
        Point a, b;
        if (!end_at(f.fg.edge_source[e], f.edges[e]->source_id, a) || !end_at(f.fg.edge_target[e], f.edges[e]->target_id, b))
            return false;
        if (std::max(a.x, b.x) + cull < origin.x || std::min(a.x, b.x) - cull > rmax.x ||
            std::max(a.y, b.y) + cull < origin.y || std::min(a.y, b.y) - cull > rmax.y)
            return false;
        const graph_view::Stroke st = graph_view::edge_stroke(marks.edge_state(e));
        out = {iv(a), iv(b), col(st.color), st.width};
        count.stroke(2, false, st.width);
        return true;
    }

    // Note `i` when it has a place near the canvas: halo, disc, outline, focus ring and label.
    bool node(std::size_t i, NodePaint& np, PrimCount& count) {
        if (!pts[i]) return false;
        const Point p = targets[i].center;
        if (p.x < origin.x - 40 || p.x > rmax.x + 40 || p.y < origin.y - 40 || p.y > rmax.y + 40) return false;
        np = NodePaint{};
        np.p = iv(p);
        np.r = radius[i];
        Rgba cluster;
        if (clustered) {
            const std::string& key = f.fg.keys[i];
            auto it = cluster_colors.find(key);
            if (it == cluster_colors.end()) it = cluster_colors.emplace(key, graph_view::cluster_color(key)).first;
            cluster = it->second;
        }
        np.ns = marks.node_state(i, open_note, cache.kbd_focus, clustered, cluster);
        // A fixed, modest tessellation: thousands of notes stay cheap to draw and still look round.
        np.segments = std::clamp(static_cast<int>(np.r * 0.8f), 12, 24);
        // The widest circle is the halo (r + 5) or the focus ring (r + 4, 1.5 wide), with a fringe.
        const float reach = np.r + 8;
        np.disc = !visible.misses(p.x - reach, p.y - reach, p.x + reach, p.y + reach);
        if (np.disc) {
            if (graph_view::node_has_halo(np.ns)) count.fill(np.segments);
            count.fill(np.segments);
            count.stroke(np.segments, true, graph_view::node_outline(np.ns).width);
            if (np.ns.focus) count.stroke(np.segments, true, 1.5f);
        }
        if (graph_view::node_has_label(np.ns, f.fg.degree_of_visible(i))) {
            std::string text = graph_view::label_text(f.nodes[i]->title, cache.zoom);
            const ImVec2 ts = label_font->CalcTextSizeA(label_size, FLT_MAX, 0, text.c_str());
            np.label_at = ImVec2(p.x - ts.x * 0.5f, p.y + np.r + 8);
            // Glyphs may overhang their advance a little: a margin of a whole line around the box.
            if (!visible.misses(np.label_at.x - label_size, np.label_at.y - label_size, np.label_at.x + ts.x + label_size,
                                np.label_at.y + ts.y + label_size)) {
                count.text(text.size());
                np.label = std::move(text);
            }
        }
        return np.disc || !np.label.empty();
    }
};

// Whether link `e` has note `node` (a visible index) at an end.
bool edge_touches(const FrameValues& f, std::size_t e, std::int64_t node) {
    return node >= 0 && (f.fg.edge_source[e] == node || f.fg.edge_target[e] == node);
}

// Plans the links from link `next` on, leaving out those of note `left_out` (a visible index, or
// -1); false when `deadline` passed first (`next` is where to go on).
bool plan_edges(std::vector<EdgePaint>& out, std::size_t& next, Clock::time_point deadline, const Painter& painter,
                std::int64_t left_out, PrimCount& count) {
    const FrameValues& f = painter.f;
    if (next == 0) reserve_whole(out, f.edges.size());
    EdgePaint ep;
    for (std::size_t e = next; e < f.edges.size(); e++) {
        if (e % kPlanCheck == 0 && e != next && Clock::now() >= deadline) {
            next = e;
            return false;
        }
        if (!edge_touches(f, e, left_out) && painter.edge(e, ep, count)) out.push_back(ep);
    }
    next = f.edges.size();
    return true;
}

// Plans the notes as the links above, leaving out note `left_out`.
bool plan_nodes(std::vector<NodePaint>& out, std::size_t& next, Clock::time_point deadline, Painter& painter,
                std::int64_t left_out, PrimCount& count) {
    const FrameValues& f = painter.f;
    if (next == 0) reserve_whole(out, f.nodes.size());
    NodePaint np;
    for (std::size_t i = next; i < f.nodes.size(); i++) {
        if (i % (kPlanCheck / 8) == 0 && i != next && Clock::now() >= deadline) {
            next = i;
            return false;
        }
        if (static_cast<std::int64_t>(i) != left_out && painter.node(i, np, count)) out.push_back(std::move(np));
    }
    next = f.nodes.size();
    return true;
}

// ---- One frame of the canvas -------------------------------------------------------------------

// Where the canvas is in this frame, the pointer, and the per-note values its parts share.
struct CanvasFrame {
    GraphLayoutCache& cache;
    const FrameValues& f;
    const std::optional<std::string>& open_note;
    FrameScratch& scratch;
    const std::vector<Point*>& pts;
    ImDrawList* dl;
    ImVec2 origin_v, rmax;
    Point origin, size;
    std::size_t n;
    bool hovered, active, released;
    bool canvas_keys;  // the canvas holds the keyboard focus
    bool pointer_known;
    Point pointer;
    std::optional<std::size_t> hovered_node{};
    std::optional<std::string_view> highlight{};  // the hovered note, else the open note
};

// The canvas's item with its pointer and keyboard state, a pending fit, its background and a
// wheel turn over it.
CanvasFrame begin_canvas(GraphLayoutCache& cache, const FrameValues& f, const std::optional<std::string>& open_note) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin_v = ImGui::GetCursorScreenPos();
    ImVec2 size_v = ImGui::GetContentRegionAvail();
    size_v.x = std::max(size_v.x, 1.0f);
    size_v.y = std::max(size_v.y, 1.0f);
    cache.canvas_item = ImGui::GetID(kCanvasId);
    ImGui::InvisibleButton(kCanvasId, size_v);
    cache.at_rest = !ImGui::IsAnyMouseDown();
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool active = ImGui::IsItemActive();
    const bool released = ImGui::IsItemDeactivated();
    // Keys reach the canvas only while it holds the keyboard focus: its window is focused and no
    // other widget (a text field, a dialog) holds it. A click on the canvas takes it back.
    const bool canvas_keys = !cache.filter_has_focus &&
                             ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                             (active || !ImGui::IsAnyItemActive()) && !ImGui::GetIO().WantTextInput;

    const ImGuiIO& io = ImGui::GetIO();
    CanvasFrame c{.cache = cache,
                  .f = f,
                  .open_note = open_note,
                  .scratch = picture_cache(cache).scratch,
                  .pts = visible_points(cache, f),
                  .dl = dl,
                  .origin_v = origin_v,
                  .rmax = ImVec2(origin_v.x + size_v.x, origin_v.y + size_v.y),
                  .origin = Point{origin_v.x, origin_v.y},
                  .size = Point{size_v.x, size_v.y},
                  .n = f.nodes.size(),
                  .hovered = hovered,
                  .active = active,
                  .released = released,
                  .canvas_keys = canvas_keys,
                  .pointer_known = ImGui::IsMousePosValid(),
                  .pointer = Point{io.MousePos.x, io.MousePos.y}};

    if (cache.fit_pending) {
        if (c.n > 0 && !cache.positions.empty())
            if (auto view = graph_layout::fit_view(std::span<const Point* const>(c.pts))) {
                cache.zoom = view->zoom;
                cache.pan = view->pan;
            }
        cache.fit_pending = false;
    }
    dl->AddRectFilled(origin_v, c.rmax, theme::PAGE_BG);
    dl->AddRect(origin_v, c.rmax, theme::rgb(0x262626), 0, 0, 1.0f);
    if (hovered && io.MouseWheel != 0) cache.zoom = graph_view::wheel_zoom(cache.zoom, io.MouseWheel * kWheelPointsPerLine);
    return c;
}

// Every visible note's point and hit target at the current view.
void place_notes(CanvasFrame& c) {
    FrameScratch& s = c.scratch;
    for (std::size_t i = 0; i < c.n; i++) {
        s.unit[i] = c.pts[i] ? *c.pts[i] : Point{kNoPoint, kNoPoint};
        s.targets[i] = c.pts[i] ? graph_view::HitTarget{true, graph_view::to_screen(s.unit[i], c.origin, c.size, c.cache.pan, c.cache.zoom), s.radius[i]}
                                : graph_view::HitTarget{};
    }
}

// The frame's per-note sizes and places, in storage kept from frame to frame (at 100,000 notes
// fresh storage each frame would cost more than filling it).
void size_and_place_notes(CanvasFrame& c) {
    FrameScratch& s = c.scratch;
    s.radius.resize(c.n);
    for (std::size_t i = 0; i < c.n; i++) s.radius[i] = graph_view::node_radius(c.cache.zoom, c.f.fg.degree_of_visible(i));
    s.targets.resize(c.n);
    s.unit.resize(c.n);
    place_notes(c);
}

// Drags: a note under the press moves with the pointer, else the whole picture does. True when
// the press (perhaps released in this frame) has been a drag.
bool drag(CanvasFrame& c) {
    GraphLayoutCache& cache = c.cache;
    const ImGuiIO& io = ImGui::GetIO();
    const Point k{std::max(c.size.x * cache.zoom, 1.0f), std::max(c.size.y * cache.zoom, 1.0f)};
    if (c.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        Point d{io.MouseDelta.x, io.MouseDelta.y};
        if (!cache.dragging) {
            cache.dragging = true;
            const Point press{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
            cache.drag_node.reset();
            if (auto hit = graph_view::hit_test(c.scratch.targets, press)) cache.drag_node = c.f.nodes[*hit]->id;
            cache.panning = !cache.drag_node;
            d = Point{c.pointer.x - press.x, c.pointer.y - press.y};
        }
        Point* dragged = nullptr;
        if (cache.drag_node)
            if (auto it = cache.positions.find(*cache.drag_node); it != cache.positions.end()) dragged = &it->second;
        if (dragged) {
            dragged->x += d.x / k.x;
            dragged->y += d.y / k.y;
        } else if (cache.panning) {
            cache.pan.x += d.x / k.x;
            cache.pan.y += d.y / k.y;
        }
        place_notes(c);
    }
    const bool was_drag = cache.dragging;
    if (!c.active) {
        cache.dragging = false;
        cache.drag_node.reset();
        cache.panning = false;
    }
    return was_drag;
}

// The filter's matches as the canvas shows them, and the notes the keyboard focus moves among.
struct Matching {
    bool filtering = false;  // a filter is typed: Escape clears it
    const GraphLayoutCache::FilterMatches* shown = nullptr;  // the matches that arrived for these lists
    bool marking = false;                                    // they are marked
    std::span<const std::string_view> candidates;
    std::span<const std::uint32_t> candidate_degrees;
};

// The typed filter decides what Escape clears; the marks follow the matches that have arrived.
Matching match_filter(CanvasFrame& c) {
    GraphLayoutCache& cache = c.cache;
    const FrameValues& f = c.f;
    FrameScratch& scratch = c.scratch;
    Matching m;
    m.filtering = graph_view::filter_active(cache.filter);
    m.shown = cache.filter_shown && cache.filter_shown->version == cache.data_version ? &*cache.filter_shown : nullptr;
    m.marking = m.shown && graph_view::filter_active(m.shown->query) && m.shown->match.size() == cache.nodes.size();
    std::vector<char>& match = scratch.match;
    match.assign(c.n, 0);
    if (m.marking)
        for (std::size_t i = 0; i < c.n; i++) match[i] = m.shown->match[f.fg.nodes[i]];
    // Without a filter every visible note is a candidate: the list made with the frame values.
    m.candidates = f.fg.title_ids;
    m.candidate_degrees = f.fg.title_degrees;
    if (m.marking) {
        scratch.candidates.clear();
        scratch.candidate_degrees.clear();
        for (std::size_t k = 0; k < f.fg.by_title.size(); k++) {
            if (!match[f.fg.by_title[k]]) continue;
            scratch.candidates.push_back(f.fg.title_ids[k]);
            scratch.candidate_degrees.push_back(f.fg.title_degrees[k]);
        }
        m.candidates = scratch.candidates;
        m.candidate_degrees = scratch.candidate_degrees;
    }
    return m;
}

graph_view::FrameMarks frame_marks(const CanvasFrame& c, const Matching& m) {
    graph_view::MarkInputs in;
    in.nodes = c.f.nodes;
    in.edges = c.f.edges;
    in.edge_source = c.f.fg.edge_source;
    in.edge_target = c.f.fg.edge_target;
    in.highlight = c.highlight;
    in.filtering = m.marking;
    in.match = c.scratch.match;
    if (c.cache.path) in.path = *c.cache.path;
    in.focus_dim = c.cache.focus_dim;
    return graph_view::FrameMarks(in);
}

// The picture's scene: everything it shows but the view (pan and zoom), the highlighted note and
// the keyboard focus. A note left out (visible index `left_out`, or -1) has no place in it.
std::uint64_t scene_key(const CanvasFrame& c, const Matching& m, const Visible& visible, std::int64_t left_out) {
    const GraphLayoutCache& cache = c.cache;
    const std::vector<Point>& unit = c.scratch.unit;
    KeyHash k;
    const ImGuiIO& io = ImGui::GetIO();
    k.v2(io.DisplaySize);
    k.v2(io.DisplayFramebufferScale);
    k.v2(c.origin_v), k.v2(c.rmax), k.v2(visible.min), k.v2(visible.max);
    k.u(static_cast<std::uint64_t>(cache.cluster_mode));
    k.u(cache.focus_dim);
    k.u(cache.layout_fingerprint), k.u(cache.data_version), k.u(c.f.fg.fingerprint);
    k.u(c.f.nodes.size()), k.u(c.f.edges.size());
    // Every note's place (a dragged note moves its point in place).
    static_assert(sizeof(Point) == 2 * sizeof(float));
    const std::size_t cut = left_out >= 0 ? static_cast<std::size_t>(left_out) : unit.size();
    k.bytes(unit.data(), std::min(cut, unit.size()) * sizeof(Point));
    if (cut < unit.size()) k.bytes(unit.data() + cut + 1, (unit.size() - cut - 1) * sizeof(Point));
    k.u(static_cast<std::uint64_t>(left_out + 1));
    k.opt(c.open_note);
    k.u(cache.path.has_value());
    if (cache.path)
        for (const std::string& id : *cache.path) k.text(id);
    k.u(m.marking);
    if (m.marking) k.text(m.shown->query), k.u(m.shown->version);
    // Glyphs added to the atlas change how a label is drawn.
    const ImFont* label_font = fonts::get(fonts::Family::Sans, 11);
    k.u(static_cast<std::uint64_t>(label_font->Glyphs.Size));
    k.u(fonts::glyph_generation(*io.Fonts));  // glyphs given way to others change it too
    k.u(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID));
    return k.h;
}

// ---- Drawing over a picture ----------------------------------------------------------------------

// What differs in marks between a finished picture and the canvas now (visible indices, -1:
// none): the notes redrawn with their links and their links' other ends, the note whose
// highlight has ended, and the notes gaining or losing the keyboard focus.
struct Changed {
    std::int64_t spots[4] = {};
    int count = 0;
    std::int64_t ended = -1;  // the note the picture highlights and the canvas no longer does
    std::int64_t focused = -1, unfocused = -1;
    bool other_highlight = false;
    void add(std::int64_t i) {
        if (i >= 0 && std::find(spots, spots + count, i) == spots + count) spots[count++] = i;
    }
};

Changed changed_marks(const CanvasFrame& c, const PictureFacts& pic, const PictureFacts& want, std::int64_t dragged) {
    Changed ch;
    if (pic.left_out) ch.add(visible_index(c.f, *pic.left_out));
    ch.add(dragged);
    ch.other_highlight = pic.highlight != want.highlight;
    if (ch.other_highlight) {
        if (c.highlight)
            ch.add(c.hovered_node ? static_cast<std::int64_t>(*c.hovered_node) : visible_index(c.f, want.highlight.value()));
        if (pic.highlight) ch.add(ch.ended = visible_index(c.f, *pic.highlight));
    }
    // A focus changes only its note's marks, not its links: the two notes alone.
    if (pic.focus != want.focus) {
        if (want.focus) ch.focused = visible_index(c.f, *want.focus);
        if (pic.focus) ch.unfocused = visible_index(c.f, *pic.focus);
    }
    return ch;
}

// Covers with the canvas's background each note's halo, focus ring and label as an ended
// highlight or focus drew them.
void cover_ended_marks(const CanvasFrame& c, const Painter& painter, const std::vector<std::int64_t>& ended) {
    for (std::int64_t i : ended) {
        if (i < 0 || !c.pts[static_cast<std::size_t>(i)]) continue;
        const graph_view::HitTarget& t = c.scratch.targets[static_cast<std::size_t>(i)];
        c.dl->AddCircleFilled(iv(t.center), t.radius + 7, theme::PAGE_BG, 24);
        const std::string text = graph_view::label_text(c.f.nodes[static_cast<std::size_t>(i)]->title, c.cache.zoom);
        const ImVec2 ts = painter.label_font->CalcTextSizeA(painter.label_size, FLT_MAX, 0, text.c_str());
        const ImVec2 at(t.center.x - ts.x * 0.5f, t.center.y + t.radius + 8);
        c.dl->AddRectFilled(ImVec2(at.x - 2, at.y - 2), ImVec2(at.x + ts.x + 2, at.y + ts.y + 2), theme::PAGE_BG);
    }
}

// Over a picture made for other marks or without a note: the notes whose marks differ (the
// highlighted one and the dragged one, the one the picture highlights and the one it left out),
// their links, and the notes at the links' other ends, and the keyboard focus and the note the
// picture focuses, drawn as the canvas draws them, links first. What the picture shows of a
// highlight or a focus that has ended is first covered with the canvas's background. With focus
// dimming and another highlight, a veil dims the picture under them.
void draw_over_picture(const CanvasFrame& c, Painter& painter, PaintLists& lists, const PictureFacts& pic,
                       const PictureFacts& want, std::int64_t dragged) {
    const Changed ch = changed_marks(c, pic, want, dragged);
    const FrameValues& f = c.f;
    ImDrawList* dl = c.dl;
    if (ch.other_highlight && c.cache.focus_dim && c.highlight)
        dl->AddRectFilled(painter.visible.min, painter.visible.max, (theme::PAGE_BG & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 190));
    if (ch.count == 0 && ch.focused < 0 && ch.unfocused < 0) return;
    lists.edges.clear();
    lists.nodes.clear();
    std::vector<std::int64_t> ends(ch.spots, ch.spots + ch.count), ended_ends;
    PrimCount prims;
    EdgePaint ep;
    for (std::size_t e = 0; e < f.edges.size(); e++) {
        bool touches = false;
        for (int k = 0; k < ch.count; k++) touches = touches || edge_touches(f, e, ch.spots[k]);
        if (!touches) continue;
        if (painter.edge(e, ep, prims)) {
            lists.edges.push_back(ep);
            if (edge_touches(f, e, ch.ended)) dl->AddLine(ep.a, ep.b, theme::PAGE_BG, 4.0f);
        }
        ends.push_back(f.fg.edge_source[e]);
        ends.push_back(f.fg.edge_target[e]);
        if (edge_touches(f, e, ch.ended)) {
            ended_ends.push_back(f.fg.edge_source[e]);
            ended_ends.push_back(f.fg.edge_target[e]);
        }
    }
    ended_ends.push_back(ch.ended);
    ended_ends.push_back(ch.unfocused);
    cover_ended_marks(c, painter, ended_ends);
    ends.push_back(ch.focused);
    ends.push_back(ch.unfocused);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    NodePaint np;
    for (std::int64_t i : ends)
        if (i >= 0 && painter.node(static_cast<std::size_t>(i), np, prims)) lists.nodes.push_back(std::move(np));
    prims.reserve(dl);
    paint_edges(dl, lists.edges, 0, lists.edges.size());
    paint_nodes(dl, painter.label_size, lists.nodes, 0, lists.nodes.size());
}

// ---- Painting ------------------------------------------------------------------------------------

// The canvas drawn through the window's off-screen pictures, with what changed since the picture
// shown drawn over it.
void paint_through_pictures(const CanvasFrame& c, Painter& painter, viewport::Viewport& view, const Matching& m) {
    GraphLayoutCache& cache = c.cache;
    // A note being dragged: its visible index (its point is the one moved).
    std::int64_t dragged = -1;
    if (cache.dragging && cache.drag_node)
        if (auto it = cache.positions.find(*cache.drag_node); it != cache.positions.end())
            for (std::size_t i = 0; i < c.n; i++)
                if (c.pts[i] == &it->second) dragged = static_cast<std::int64_t>(i);
    PictureFacts want;
    if (c.highlight) want.highlight = std::string(*c.highlight);
    want.focus = cache.kbd_focus;
    if (dragged >= 0) want.left_out = *cache.drag_node;
    want.pan = cache.pan;
    want.zoom = cache.zoom;
    want.rect_min = c.origin_v, want.rect_max = c.rmax;
    want.clip_min = painter.visible.min, want.clip_max = painter.visible.max;
    want.display = ImGui::GetIO().DisplaySize;
    want.scene = scene_key(c, m, painter.visible, dragged);
    want.key = picture_key(want);

    PictureSource source;
    source.plan = [&](PaintLists& lists, Clock::time_point deadline, std::int64_t left_out) {
        PrimCount unused;
        return plan_edges(lists.edges, lists.next_edge, deadline, painter, left_out, unused) &&
               plan_nodes(lists.nodes, lists.next_node, deadline, painter, left_out, unused);
    };
    // The scene without a note, for a picture made while it was dragged (once a frame).
    std::optional<std::pair<std::string, std::uint64_t>> without;
    source.scene_without = [&](const std::string& id) {
        if (!without || without->first != id) without.emplace(id, scene_key(c, m, painter.visible, visible_index(c.f, id)));
        return without->second;
    };
    PictureCache& store = picture_cache(cache);
    const PictureFacts* shown =
        show_picture(store.offscreen, c.dl, view, want, dragged, c.open_note, source, painter.label_size);
    if (shown && (shown->key != want.key || shown->left_out)) draw_over_picture(c, painter, store.lists, *shown, want, dragged);
}

// The canvas drawn into the window's draw list, all of it in this frame.
void paint_directly(ImDrawList* dl, Painter& painter, PaintLists& lists) {
    PrimCount count;
    count.textured_lines = (dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex) != 0;
    lists.next_edge = lists.next_node = 0;
    plan_edges(lists.edges, lists.next_edge, Clock::time_point::max(), painter, -1, count);
    plan_nodes(lists.nodes, lists.next_node, Clock::time_point::max(), painter, -1, count);
    count.reserve(dl);
    paint_edges(dl, lists.edges, 0, lists.edges.size());
    paint_nodes(dl, painter.label_size, lists.nodes, 0, lists.nodes.size());
}

void paint_canvas(const CanvasFrame& c, const graph_view::FrameMarks& marks, const Matching& m) {
    c.dl->PushClipRect(c.origin_v, c.rmax, true);
    const Visible visible{c.dl->GetClipRectMin(), c.dl->GetClipRectMax()};
    Painter painter{c.cache, c.f, marks, c.pts, c.scratch.targets, c.scratch.radius, c.open_note, c.origin, c.size, c.rmax, visible};
    viewport::Viewport* view = viewport::of();
    if (view && view->has_offscreen_pictures())
        paint_through_pictures(c, painter, *view, m);
    else
        paint_directly(c.dl, painter, picture_cache(c.cache).lists);
    c.dl->PopClipRect();
}

}  // namespace

void show_canvas(GraphLayoutCache& cache, const FrameValues& f, const std::optional<std::string>& open_note,
                 GraphPageAction& action) {
    CanvasFrame c = begin_canvas(cache, f, open_note);
    size_and_place_notes(c);
    const bool was_drag = drag(c);

    if (c.hovered && c.pointer_known) c.hovered_node = graph_view::hit_test(c.scratch.targets, c.pointer);
    if (c.hovered_node)
        c.highlight = f.nodes[*c.hovered_node]->id;
    else if (open_note)
        c.highlight = *open_note;

    const Matching m = match_filter(c);
    graph_view::ensure_kbd_focus(cache.kbd_focus, m.candidates, m.candidate_degrees, open_note, m.marking);
    handle_canvas_keys(cache, f, m.candidates, m.filtering, c.canvas_keys, action);

    // The marks, after the keys (which may clear the path or the filter).
    const graph_view::FrameMarks marks = frame_marks(c, m);
    paint_canvas(c, marks, m);

    // A click (a press and release without a drag) goes to the note the pointer hovers: the same
    // hit test as hover and drag, so the highlighted note is the one that opens.
    if (c.released && !was_drag && c.hovered && c.pointer_known) {
        if (auto hit = graph_view::hit_test(c.scratch.targets, c.pointer)) pick_or_open(cache, f, f.nodes[*hit]->id, action);
    }
}

}  // namespace ulvo_quillery::graph_panel
