// The decisions of the link-graph page that need no window: the screen mapping, sizes, hit test,
// keyboard focus moves, colours of links and notes, the filter test, the outline export text and
// the suggested lens name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph_layout.hpp"

namespace ulvo_quillery::graph_view {

using graph_layout::ClusterMode;
using graph_layout::GraphEdge;
using graph_layout::GraphNode;
using graph_layout::Point;
using graph_layout::Positions;

// #RRGGBB with a straight (not premultiplied) alpha.
struct Rgba {
    std::uint32_t rgb = 0;
    std::uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba with_alpha(Rgba c, std::uint8_t alpha) { return Rgba{c.rgb, alpha}; }

// ---- Geometry --------------------------------------------------------------------------------

// The screen point of unit-square point `p` in a canvas at `origin` of `size`.
Point to_screen(Point p, Point origin, Point size, Point pan, float zoom);
// clamp(zoom, 0.7, 1.6) * (1.2 * min(degree, 8) + 14).
float node_radius(float zoom, std::uint32_t degree);
// One wheel movement of `dy` points: zoom * (1 + dy * 0.0015), kept within [0.35, 3.5].
float wheel_zoom(float zoom, float dy);
// The label: the title, cut after 28 characters above zoom 1.2 (else 18) with "…" appended.
std::string label_text(std::string_view title, float zoom);
// 11 * clamp(zoom, 0.85, 1.25) points.
float label_font_size(float zoom);

// A note as the pointer sees it: its screen centre and radius, absent when it has no point.
struct HitTarget {
    bool present = false;
    Point center;
    float radius = 0;
};
// The target within radius + 6 of `pointer` nearest to it; the earlier one on a tie.
std::optional<std::size_t> hit_test(std::span<const HitTarget> targets, Point pointer);

// ---- Neighbourhoods and keyboard focus -------------------------------------------------------

using IdSet = std::unordered_set<std::string_view>;

// The other ends of the links touching `id` (`id` itself only through a link to itself).
IdSet neighbors_of(std::string_view id, std::span<const GraphEdge* const> edges);
// The ordered pairs of consecutive ids of a path.
std::unordered_set<std::string> path_edge_pairs(std::span<const std::string> path);
// The key of an ordered pair in the set above.
std::string pair_key(std::string_view a, std::string_view b);

// The note to move the keyboard focus to along `direction`: linked notes inside the cone first,
// then any candidate; none when no candidate lies within about 81 degrees of the direction.
std::optional<std::string> nearest_in_direction(const std::optional<std::string>& focus,
                                                std::span<const std::string_view> candidates, const Positions& positions,
                                                std::span<const GraphEdge* const> edges, Point direction);

// Keeps `kbd_focus` while it is a candidate, else the open note, else (filtering) the first
// candidate, else the candidate of the highest degree (the last of equals); none without
// candidates. `degrees` runs parallel to `candidates`.
void ensure_kbd_focus(std::optional<std::string>& kbd_focus, std::span<const std::string_view> candidates,
                      std::span<const std::uint32_t> degrees, const std::optional<std::string>& open_note,
                      bool filter_active);

// The next (or with `backwards` the previous) candidate after `focus`, wrapping around; none
// without candidates.
std::optional<std::string> tab_focus(const std::optional<std::string>& focus,
                                     std::span<const std::string_view> candidates, bool backwards);

// The keys the canvas looks at in one frame, and the one it acts on.
struct KeysPressed {
    bool escape = false, enter = false, tab = false, left = false, right = false, up = false, down = false;
};
enum class CanvasKey { None, Escape, Enter, Tab, Left, Right, Up, Down };
// Escape, Enter, Tab, then the arrows Left, Right, Up, Down: the first pressed.
CanvasKey first_key(const KeysPressed& keys);
// The direction of an arrow key (y grows downwards); (0, 0) for other keys.
Point key_direction(CanvasKey key);

// ---- Colours ---------------------------------------------------------------------------------

struct Stroke {
    float width = 1;
    Rgba color;
    bool operator==(const Stroke&) const = default;
};

struct EdgeState {
    bool on_path = false;         // its ends are consecutive on the path, either way round
    bool path_shown = false;
    bool touches_highlight = false;
    bool focus_dim = false;       // focus dimming active
    bool filter_active = false;
    bool an_end_matches = false;  // source or target in the match set
};
Stroke edge_stroke(const EdgeState& e);

struct NodeState {
    bool on_path = false, open = false, highlight = false, match = false, neighbour = false, focus = false,
         dimmed = false;
    bool clustered = false;  // cluster mode not Off
    Rgba cluster_color;
};
Rgba node_fill(const NodeState& n);
Stroke node_outline(const NodeState& n);
// The halo behind the note (radius + 5, ACCENT at alpha 46), when it has one.
bool node_has_halo(const NodeState& n);
// Whether the note is labelled (degree > 2 or one of the marked kinds, and not dimmed).
bool node_has_label(const NodeState& n, std::uint32_t degree);
Rgba label_color(const NodeState& n);

// The colour of a cluster key: SipHash-1-3 of the key (with 0xFF) modulo 8 into eight colours.
Rgba cluster_color(std::string_view key);

// ---- One frame's marks -----------------------------------------------------------------------

// What a frame knows before it paints: the visible notes and links (with the visible index of each
// link's ends, -1 where an end is not visible), the highlighted note (hovered, else open), the
// filter's matches per visible note, the shown path and whether focus dimming is on.
struct MarkInputs {
    std::span<const GraphNode* const> nodes;
    std::span<const GraphEdge* const> edges;
    std::span<const std::int32_t> edge_source, edge_target;
    std::optional<std::string_view> highlight;
    bool filtering = false;
    std::span<const char> match;  // per visible note; read only while filtering
    std::span<const std::string> path;
    bool focus_dim = false;  // the page's setting; it dims only while a note is highlighted
};

// The marks of every visible note and link in one frame. It keeps views of the inputs, which
// must outlive it.
class FrameMarks {
public:
    explicit FrameMarks(const MarkInputs& in);
    bool neighbour(std::size_t node) const { return neighbour_[node] != 0; }
    bool on_path(std::string_view id) const { return path_at_.count(id) > 0; }
    bool path_shown() const { return !path_at_.empty(); }
    // Off the path while one is shown, not matching while filtering, or outside the highlighted
    // note's neighbourhood while focus dimming.
    bool dimmed(std::size_t node) const;
    EdgeState edge_state(std::size_t edge) const;
    // The state of visible note `node`; the open note, keyboard focus and cluster colour come
    // from the page.
    NodeState node_state(std::size_t node, const std::optional<std::string>& open_note,
                         const std::optional<std::string>& kbd_focus, bool clustered, Rgba cluster) const;

private:
    MarkInputs in_;
    bool focus_dimming_ = false;
    std::vector<char> neighbour_;
    std::unordered_map<std::string_view, std::size_t> path_at_;
    // The visible index of the highlighted note, -1 when it is none or not visible. A link's end
    // that is a visible note is that note's index, so only the other ends need their ids compared.
    std::int64_t highlight_at_ = -1;
    bool end_is_highlight(std::int32_t index, const std::string& id) const {
        return index >= 0 ? index == highlight_at_ : (highlight_at_ < 0 && in_.highlight && id == *in_.highlight);
    }
    bool matches(std::size_t node) const { return in_.filtering && in_.match[node]; }
};

// ---- Filter, export, lens names --------------------------------------------------------------

// The filter is active when it is not only white space.
bool filter_active(std::string_view filter);
// The trimmed, lower-cased query occurs in the lower-cased title, folder or one of the tags; an
// empty query matches every note.
bool node_matches(const GraphNode& node, std::string_view query);
// The same test with the query already trimmed and lower-cased (empty = everything).
bool node_matches_prepared(const GraphNode& node, std::string_view lowered_query);
std::string prepare_query(std::string_view query);

// The filter's haystack over the loaded notes, built once per load (on a worker): per note its
// lower-cased title, folder and tags, so a query costs one substring search per note.
class FilterHay {
public:
    FilterHay() = default;
    explicit FilterHay(std::span<const GraphNode> nodes);
    std::size_t size() const { return joined_.size(); }
    // Per loaded note, whether `node_matches` accepts `query` (every note for an empty one).
    std::vector<char> matches(std::string_view query) const;

private:
    std::vector<std::string> joined_;  // the fields joined by NUL
    // Notes with a NUL inside a field, field by field: only a query holding a NUL looks here.
    std::unordered_map<std::size_t, std::vector<std::string>> with_nul_;
};

// The markdown outline of the visible notes (only the matching ones while the filter is active)
// and of the links between two exported notes.
std::string export_outline_text(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                std::string_view filter);

// The name offered by "Save current…": the first 24 characters of the trimmed filter, else a name
// after the cluster mode.
std::string suggested_lens_name(std::string_view filter, ClusterMode mode);

// Where a right-to-left toolbar puts its controls: the first control at the right edge, each next
// one to the left of the one before. A control that would cross the row's left limit starts a
// new row below, again at the right edge, so every control stays inside [left, right]. The first
// row's limit is `first_left` (what stands left of the toolbar); later rows may use the whole width.
struct ToolbarPlace {
    float x = 0;     // left edge
    int row = 0;
};
std::vector<ToolbarPlace> place_right_to_left(std::span<const float> widths, float first_left, float left, float right,
                                              float spacing);

}  // namespace ulvo_quillery::graph_view
