/*
 * Works out what the link graph's canvas shows and how it answers input, without touching a
 * window. Points from a layout pass through the screen mapping, and the results feed the hit test;
 * keyboard moves compare the unit-square points directly. For painting, FrameMarks combines path,
 * highlight and filter into an EdgeState or NodeState, and the stroke, fill, outline, halo and
 * label functions turn those flags into looks by a fixed order of precedence. The filter test
 * exists twice with equal answers, once per note and once over text lowered in advance. The
 * remaining functions build the export text, lens names and toolbar places.
 */
#include "graph_view.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::graph_view {

namespace {

// The link, node and label functions share these, so a change here recolours several kinds of mark
// at once.
constexpr Rgba kAccent{0xD4A5E8};
constexpr Rgba kAccentLight{0xE9D5FF};
constexpr Rgba kPathTeal{0x5EEAD4};
constexpr Rgba kBorder{0x262626};
constexpr Rgba kCanvas{0x0A0A0A};

}  // namespace

// ---- Geometry --------------------------------------------------------------------------------

Point to_screen(Point p, Point origin, Point size, Point pan, float zoom) {
    // The pan is in unit-square units and is added before scaling, so its effect on screen grows
    // with the zoom: 0.1 on an 800 wide canvas at zoom 2 moves a point by 160. Each axis scales by
    // its own side, so a canvas that is not square stretches the layout.
    const float cx = origin.x + size.x * 0.5f, cy = origin.y + size.y * 0.5f;
    return Point{cx + (p.x + pan.x - 0.5f) * size.x * zoom, cy + (p.y + pan.y - 0.5f) * size.y * zoom};
}

float node_radius(float zoom, std::uint32_t degree) {
    // At zoom 1 an unlinked note gets 14 and one with 8 or more links 23.6. The zoom factor stops
    // at 1.6, so that largest note never exceeds 37.76.
    return std::clamp(zoom, 0.7f, 1.6f) * (1.2f * static_cast<float>(std::min<std::uint32_t>(degree, 8)) + 14.0f);
}

// A dy of 100 multiplies the zoom by 1.15. A strongly negative dy, such as -1000, makes the factor
// negative, and the clamp then lands on 0.35.
float wheel_zoom(float zoom, float dy) { return std::clamp(zoom * (1.0f + dy * 0.0015f), 0.35f, 3.5f); }

std::string label_text(std::string_view title, float zoom) {
    // The limit counts characters, not bytes. At zoom 1 a title of 18 characters stays whole,
    // while one of 19 becomes 18 plus the ellipsis.
    const std::size_t limit = zoom > 1.2f ? 28 : 18;
    if (quillery_core::char_count(title) <= limit) return std::string(title);
    // Converting the character limit to a byte offset keeps the cut from splitting a multi-byte
    // character.
    std::string out(title.substr(0, quillery_core::byte_offset_of_char(title, limit)));
    out += "…";
    return out;
}

float label_font_size(float zoom) { return 11.0f * std::clamp(zoom, 0.85f, 1.25f); }

std::optional<std::size_t> hit_test(std::span<const HitTarget> targets, Point pointer) {
    std::optional<std::size_t> best;
    // Means something only once `best` is set, which is why the comparison below tests `best`
    // first.
    float best_dist = 0;
    for (std::size_t i = 0; i < targets.size(); i++) {
        const HitTarget& t = targets[i];
        if (!t.present) continue;
        const float dist = std::hypot(t.center.x - pointer.x, t.center.y - pointer.y);
        if (dist > t.radius + 6.0f) continue;
        if (!best || dist < best_dist) {
            best = i;
            best_dist = dist;
        }
    }
    return best;
}

// ---- Neighbourhoods and keyboard focus -------------------------------------------------------

IdSet neighbors_of(std::string_view id, std::span<const GraphEdge* const> edges) {
    // The result holds views of the links' ids, so it must not outlive the links.
    IdSet out;
    for (const GraphEdge* e : edges) {
        if (e->source_id == id)
            out.insert(e->target_id);
        else if (e->target_id == id)
            out.insert(e->source_id);
    }
    return out;
}

std::string pair_key(std::string_view a, std::string_view b) {
    std::string key;
    key.reserve(a.size() + b.size() + 1);
    key += a;
    key += '\xFF';  // never inside UTF-8 text, so the pair is unambiguous
    key += b;
    return key;
}

std::unordered_set<std::string> path_edge_pairs(std::span<const std::string> path) {
    std::unordered_set<std::string> out;
    // Writing `i + 1 < size` keeps an empty path from wrapping the unsigned size. A path A, B, C
    // yields the keys of (A, B) and (B, C) but not of (B, A), so a lookup that ignores direction
    // has to try both orders.
    for (std::size_t i = 0; i + 1 < path.size(); i++) out.insert(pair_key(path[i], path[i + 1]));
    return out;
}

std::optional<std::string> nearest_in_direction(const std::optional<std::string>& focus,
                                                std::span<const std::string_view> candidates, const Positions& positions,
                                                std::span<const GraphEdge* const> edges, Point direction) {
    if (!focus) return std::nullopt;
    auto from_it = positions.find(*focus);
    if (from_it == positions.end()) return std::nullopt;
    const Point from = from_it->second;
    Point d = direction;
    // With unit length the dot product in `score` is the cosine of the angle to the candidate. A
    // zero direction stays zero, every cosine is then 0 and no candidate passes.
    if (const float len = std::hypot(d.x, d.y); len > 0) d = Point{d.x / len, d.y / len};

    auto score = [&](std::string_view c) -> std::optional<float> {
        if (c == *focus) return std::nullopt;
        auto it = positions.find(c);
        if (it == positions.end()) return std::nullopt;
        Point v{it->second.x - from.x, it->second.y - from.y};
        const float dist = std::hypot(v.x, v.y);
        // A candidate on the very same point as the focus keeps a zero vector, which avoids a
        // division by zero and fails the cone test below.
        const Point u = dist > 0 ? Point{v.x / dist, v.y / dist} : v;
        const float a = u.x * d.x + u.y * d.y;
        if (a < 0.15f) return std::nullopt;
        // Lower is better: distance divided by the cosine, so straying from the direction costs as
        // much as being further away. A note 0.2 straight ahead scores 0.2 and beats one only 0.15
        // away at 60 degrees, which scores 0.3.
        return std::max(dist, 0.0001f) / std::max(a, 0.15f);
    };
    auto best_of = [&](auto&& accept) -> std::optional<std::string> {
        std::optional<std::string_view> best;
        float best_score = 0;
        for (std::string_view c : candidates) {
            if (!accept(c)) continue;
            const std::optional<float> s = score(c);
            // The strict comparison keeps the earlier candidate on equal scores, so the order of
            // `candidates` settles ties.
            if (s && (!best || *s < best_score)) {
                best = c;
                best_score = *s;
            }
        }
        if (!best) return std::nullopt;
        return std::string(*best);
    };

    const IdSet neighbours = neighbors_of(*focus, edges);
    // A linked note inside the cone wins even when an unlinked one is much closer. Links to notes
    // outside `candidates` have no effect, since only candidates are scored.
    if (auto linked = best_of([&](std::string_view c) { return neighbours.count(c) > 0; })) return linked;
    return best_of([](std::string_view) { return true; });
}

void ensure_kbd_focus(std::optional<std::string>& kbd_focus, std::span<const std::string_view> candidates,
                      std::span<const std::uint32_t> degrees, const std::optional<std::string>& open_note,
                      bool filter_active) {
    if (candidates.empty()) {
        kbd_focus.reset();
        return;
    }
    auto contains = [&](std::string_view id) { return std::find(candidates.begin(), candidates.end(), id) != candidates.end(); };
    if (kbd_focus && contains(*kbd_focus)) return;
    if (open_note && contains(*open_note)) {
        kbd_focus = *open_note;
        return;
    }
    if (filter_active) {
        kbd_focus = std::string(candidates.front());
        return;
    }
    // Degrees 3, 5, 5 pick index 2, because `>=` moves on to the later of equals. `degrees` is
    // indexed without a check and needs an entry for each candidate.
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); i++)
        if (degrees[i] >= degrees[best]) best = i;
    kbd_focus = std::string(candidates[best]);
}

std::optional<std::string> tab_focus(const std::optional<std::string>& focus,
                                     std::span<const std::string_view> candidates, bool backwards) {
    // Besides giving the answer for no candidates, this keeps `n - 1` and the modulo by `n` below
    // valid.
    if (candidates.empty()) return std::nullopt;
    const std::size_t n = candidates.size();
    std::optional<std::size_t> at;
    if (focus)
        if (auto it = std::find(candidates.begin(), candidates.end(), *focus); it != candidates.end())
            at = static_cast<std::size_t>(it - candidates.begin());
    // A focus that is no longer a candidate counts as no focus: forwards starts at the first,
    // backwards at the last. Adding n before subtracting keeps the unsigned value from wrapping,
    // so index 0 of 5 going backwards gives (0 + 5 - 1) % 5 = 4.
    std::size_t next;
    if (!at)
        next = backwards ? n - 1 : 0;
    else
        next = backwards ? (*at + n - 1) % n : (*at + 1) % n;
    return std::string(candidates[next]);
}

CanvasKey first_key(const KeysPressed& k) {
    if (k.escape) return CanvasKey::Escape;
    if (k.enter) return CanvasKey::Enter;
    if (k.tab) return CanvasKey::Tab;
    if (k.left) return CanvasKey::Left;
    if (k.right) return CanvasKey::Right;
    if (k.up) return CanvasKey::Up;
    if (k.down) return CanvasKey::Down;
    return CanvasKey::None;
}

Point key_direction(CanvasKey key) {
    switch (key) {
    case CanvasKey::Left:
        return {-1, 0};
    case CanvasKey::Right:
        return {1, 0};
    case CanvasKey::Up:
        return {0, -1};
    case CanvasKey::Down:
        return {0, 1};
    default:
        return {0, 0};
    }
}

// ---- Colours ---------------------------------------------------------------------------------

Stroke edge_stroke(const EdgeState& e) {
    // The first rule that applies decides, so the order is the precedence.
    if (e.on_path) return {2.6f, kPathTeal};
    // While a path is shown the highlight does not colour links. Otherwise this comes before the
    // dimming rule, so the highlighted note's links stay bright under focus dimming and a filter.
    if (!e.path_shown && e.touches_highlight) return {2.0f, kAccent};
    if (e.path_shown || e.focus_dim || (e.filter_active && !e.an_end_matches)) return {1.0f, with_alpha(kBorder, 40)};
    return {1.0f, kBorder};
}

Rgba node_fill(const NodeState& n) {
    if (n.on_path) return with_alpha(kPathTeal, 89);
    // Tested before `dimmed`, so an open or highlighted note keeps its fill even when it is
    // dimmed.
    if (n.open || n.highlight) return Rgba{0x1A1224};
    if (n.match || n.neighbour) return Rgba{0x121212};
    // Comes before the cluster tint, so a dimmed note loses its cluster colour.
    if (n.dimmed) return with_alpha(kCanvas, 50);
    if (n.clustered) return with_alpha(n.cluster_color, 55);
    return kCanvas;
}

Stroke node_outline(const NodeState& n) {
    if (n.on_path || n.focus) return {2.4f, kPathTeal};
    // A match outranks the highlight here, unlike in the fill: a hovered match that is not the
    // open note gets width 2.0, not 2.2.
    if (n.match && !n.open) return {2.0f, kAccent};
    if (n.open || n.highlight) return {2.2f, kAccent};
    if (n.neighbour) return {1.6f, kAccentLight};
    if (n.clustered && !n.dimmed) return {1.6f, n.cluster_color};
    if (n.dimmed) return {1.0f, with_alpha(kBorder, 45)};
    return {1.0f, kBorder};
}

bool node_has_halo(const NodeState& n) {
    // Dimming overrides every mark: the open note has no halo while a path is shown that does not
    // include it.
    return !n.dimmed && (n.on_path || n.open || n.highlight || n.match || n.focus);
}

bool node_has_label(const NodeState& n, std::uint32_t degree) {
    if (n.dimmed) return false;
    return n.open || n.highlight || n.neighbour || n.match || n.focus || n.on_path || degree > 2;
}

Rgba label_color(const NodeState& n) {
    if (n.on_path) return kPathTeal;
    if (n.open || n.highlight || n.match) return kAccent;
    if (n.neighbour) return Rgba{0xFAFAFA};
    // Notes labelled only for their degree or for the keyboard focus end up with this grey.
    return Rgba{0x949494};
}

Rgba cluster_color(std::string_view key) {
    static constexpr std::uint32_t kTable[8] = {0xD4A5E8, 0x5EEAD4, 0xFBBF24, 0x93C5FD,
                                                0x86EFAC, 0xF9A8D4, 0xFDBA74, 0xC4B5FD};
    // The colour depends on nothing but the key, so a cluster keeps it as others come and go, and
    // two keys may share one. Reordering or resizing the table recolours existing clusters.
    return Rgba{kTable[graph_layout::hash_ff(key) % 8]};
}

// ---- Filter, export, lens names --------------------------------------------------------------

bool filter_active(std::string_view filter) { return !quillery_core::trim_whitespace(filter).empty(); }

std::string prepare_query(std::string_view query) {
    return quillery_core::unicode_lower(quillery_core::trim_whitespace(query));
}

bool node_matches_prepared(const GraphNode& node, std::string_view q) {
    if (q.empty()) return true;
    // Each call lowers the fields again; FilterHay gives the same answers with that work done
    // once.
    if (quillery_core::unicode_lower(node.title).find(q) != std::string::npos) return true;
    if (quillery_core::unicode_lower(node.folder).find(q) != std::string::npos) return true;
    for (const std::string& tag : node.tags)
        if (quillery_core::unicode_lower(tag).find(q) != std::string::npos) return true;
    return false;
}

bool node_matches(const GraphNode& node, std::string_view query) {
    return node_matches_prepared(node, prepare_query(query));
}

FilterHay::FilterHay(std::span<const GraphNode> nodes) {
    joined_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) {
        const GraphNode& n = nodes[i];
        std::vector<std::string> fields;
        fields.reserve(2 + n.tags.size());
        fields.push_back(quillery_core::unicode_lower(n.title));
        fields.push_back(quillery_core::unicode_lower(n.folder));
        for (const std::string& t : n.tags) fields.push_back(quillery_core::unicode_lower(t));
        std::string h;
        bool nul = false;
        for (std::size_t f = 0; f < fields.size(); f++) {
            // The separator stops a query from matching across two fields: title "ab" and folder
            // "cd" must not match "bc".
            if (f > 0) h += '\0';
            h += fields[f];
            // A NUL inside a field looks just like a separator in the joined text, so such notes
            // also keep their fields apart.
            nul = nul || fields[f].find('\0') != std::string::npos;
        }
        joined_.push_back(std::move(h));
        if (nul) with_nul_.emplace(i, std::move(fields));
    }
}

std::vector<char> FilterHay::matches(std::string_view query) const {
    const std::string q = prepare_query(query);
    // The result runs parallel to the loaded notes, not the visible ones. For an empty query it is
    // already complete here.
    std::vector<char> out(joined_.size(), q.empty() ? 1 : 0);
    if (q.empty()) return out;
    if (q.find('\0') == std::string::npos) {
        // Without a NUL the query cannot straddle two fields.
        for (std::size_t i = 0; i < joined_.size(); i++) out[i] = joined_[i].find(q) != std::string::npos;
        return out;
    }
    // A query holding a NUL could match a separator in the joined text, so it is tested field by
    // field. Notes without a NUL in any field cannot contain it and stay 0.
    for (const auto& [i, fields] : with_nul_)
        for (const std::string& f : fields)
            if (f.find(q) != std::string::npos) out[i] = 1;
    return out;
}

std::string export_outline_text(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                std::string_view filter) {
    const bool filtering = filter_active(filter);
    const std::string q = prepare_query(filter);
    std::vector<const GraphNode*> exported;
    std::unordered_set<std::string_view> exported_ids;
    for (const GraphNode* n : nodes)
        if (!filtering || node_matches_prepared(*n, q)) {
            exported.push_back(n);
            exported_ids.insert(n->id);
        }
    std::unordered_map<std::string_view, std::string_view> title_of;
    // Covers all the given notes, and on a repeated id the first title is kept.
    for (const GraphNode* n : nodes) title_of.emplace(n->id, n->title);
    auto title = [&](std::string_view id) {
        auto it = title_of.find(id);
        return it != title_of.end() ? it->second : id;
    };

    std::string out = "# Graph export\n\n## Notes\n";
    // A note "Plan" in folder "work" with tags a and b becomes "- [[Plan]] (`work` · a, b)".
    for (const GraphNode* n : exported) {
        out += "- [[";
        out += n->title;
        out += "]] (`";
        out += n->folder.empty() ? std::string_view("root") : std::string_view(n->folder);
        out += "`";
        if (!n->tags.empty()) {
            out += " · ";
            for (std::size_t i = 0; i < n->tags.size(); i++) {
                if (i) out += ", ";
                out += n->tags[i];
            }
        }
        out += ")\n";
    }
    out += "\n## Links\n";
    for (const GraphEdge* e : edges) {
        // A link is left out as soon as one of its ends was filtered away or is not among the
        // given notes.
        if (!exported_ids.count(e->source_id) || !exported_ids.count(e->target_id)) continue;
        out += "- [[";
        out += title(e->source_id);
        out += "]] → [[";
        out += title(e->target_id);
        out += "]]\n";
    }
    return out;
}

std::string suggested_lens_name(std::string_view filter, ClusterMode mode) {
    const std::string_view trimmed = quillery_core::trim_whitespace(filter);
    // The cut counts characters, so it does not split a multi-byte one. A filter of white space
    // alone leaves the name empty and falls through to the cluster mode.
    std::string name(trimmed.substr(0, quillery_core::byte_offset_of_char(trimmed, 24)));
    if (!name.empty()) return name;
    switch (mode) {
    case ClusterMode::Off:
        return "Lens";
    case ClusterMode::Tag:
        return "By tag";
    case ClusterMode::Folder:
        return "By folder";
    }
    // Reached only by a value outside the enumerators.
    return "Lens";
}

std::vector<ToolbarPlace> place_right_to_left(std::span<const float> widths, float first_left, float left, float right,
                                              float spacing) {
    std::vector<ToolbarPlace> places;
    float limit = first_left, x = right;
    int row = 0;
    // Keeps a control wider than a full row from leaving a blank row above it. The first row may
    // still be skipped while empty if `first_left` narrows it, since the next row offers more
    // room.
    bool row_empty = true;
    // With widths 50, 60, 40, limits 100 and 0, right edge 200 and spacing 10, the first control
    // sits at 150 in row 0. The second would start at 80, below 100, so it goes to 140 in row 1,
    // and the third follows at 90.
    for (float w : widths) {
        // A new row when the control does not fit, unless the row is a fresh full-width one.
        if (x - w < limit && (!row_empty || limit > left)) {
            row++;
            limit = left;
            x = right;
            row_empty = true;
        }
        // Only a control wider than the whole row overhangs (its left edge stays at the limit).
        const float at = std::max(x - w, limit);
        places.push_back({at, row});
        x = at - spacing;
        row_empty = false;
    }
    return places;
}

// ---- One frame's marks -----------------------------------------------------------------------

FrameMarks::FrameMarks(const MarkInputs& in) : in_(in), neighbour_(in.nodes.size(), 0) {
    focus_dimming_ = in.focus_dim && in.highlight.has_value();
    if (in.highlight) {
        // `highlight_at_` must be settled before the loop over the links, because
        // `end_is_highlight` reads it.
        for (std::size_t v = 0; v < in.nodes.size(); v++)
            if (in.nodes[v]->id == *in.highlight) {
                highlight_at_ = static_cast<std::int64_t>(v);
                break;
            }
        // Marks the opposite end of each link at the highlighted note. Ends of -1 have no slot in
        // `neighbour_` and are skipped. If the highlighted note itself is not visible, its ends
        // are recognised by id, so its visible neighbours are still marked.
        for (std::size_t e = 0; e < in.edges.size(); e++) {
            const std::int32_t s = in.edge_source[e], t = in.edge_target[e];
            if (end_is_highlight(s, in.edges[e]->source_id)) {
                if (t >= 0) neighbour_[static_cast<std::size_t>(t)] = 1;
            } else if (end_is_highlight(t, in.edges[e]->target_id)) {
                if (s >= 0) neighbour_[static_cast<std::size_t>(s)] = 1;
            }
        }
    }
    // Two ids are consecutive on the path when their places differ by one.
    for (std::size_t i = 0; i < in.path.size(); i++) path_at_.emplace(in.path[i], i);
}

bool FrameMarks::dimmed(std::size_t node) const {
    const GraphNode& n = *in_.nodes[node];
    if (path_shown() && !on_path(n.id)) return true;
    if (in_.filtering && !in_.match[node]) return true;
    // `focus_dimming_` is set only together with a highlight, so the dereference has a value. The
    // highlighted note and its neighbours escape this rule but not the two before it.
    if (focus_dimming_ && !(n.id == *in_.highlight || neighbour_[node])) return true;
    return false;
}

EdgeState FrameMarks::edge_state(std::size_t e) const {
    const std::int32_t s = in_.edge_source[e], t = in_.edge_target[e];
    EdgeState es;
    if (path_shown()) {
        const GraphEdge& edge = *in_.edges[e];
        auto ia = path_at_.find(edge.source_id), ib = path_at_.find(edge.target_id);
        // Both ends being on the path is not enough: on A, B, C the link A to C has places 0 and 2
        // and is not marked, while B to A is. Adding one on either side avoids subtracting
        // unsigned places.
        es.on_path = ia != path_at_.end() && ib != path_at_.end() &&
                     (ia->second + 1 == ib->second || ib->second + 1 == ia->second);
    }
    es.path_shown = path_shown();
    es.touches_highlight = in_.highlight && (end_is_highlight(s, in_.edges[e]->source_id) ||
                                             end_is_highlight(t, in_.edges[e]->target_id));
    es.focus_dim = focus_dimming_;
    es.filter_active = in_.filtering;
    // An end that is not visible has no entry in the match list and counts as not matching.
    es.an_end_matches = (s >= 0 && matches(static_cast<std::size_t>(s))) || (t >= 0 && matches(static_cast<std::size_t>(t)));
    return es;
}

NodeState FrameMarks::node_state(std::size_t node, const std::optional<std::string>& open_note,
                                 const std::optional<std::string>& kbd_focus, bool clustered, Rgba cluster) const {
    const GraphNode& n = *in_.nodes[node];
    NodeState ns;
    ns.on_path = on_path(n.id);
    ns.open = open_note && n.id == *open_note;
    ns.highlight = in_.highlight && n.id == *in_.highlight;
    // Stays false without a filter, although an empty query matches every note; otherwise all
    // notes would be drawn as matches.
    ns.match = matches(node);
    ns.neighbour = neighbour_[node] != 0;
    ns.focus = kbd_focus && n.id == *kbd_focus;
    // Flags may overlap, for example open and dimmed; the drawing functions settle which one wins.
    ns.dimmed = dimmed(node);
    ns.clustered = clustered;
    if (clustered) ns.cluster_color = cluster;
    return ns;
}

}  // namespace ulvo_quillery::graph_view
