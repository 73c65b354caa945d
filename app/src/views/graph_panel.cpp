#include "graph_panel.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "graph_view.hpp"
#include "keys.hpp"
#include "prefault.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "status_texts.hpp"
#include "theme.hpp"
#include "viewport.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::graph_panel {

namespace {

using graph_layout::ClusterMode;
using gui::GraphLayoutCache;
using gui::GraphPageAction;
using graph_layout::FrameGraph;
using graph_layout::Point;
using graph_view::Rgba;
using quillery_core::GraphEdge;
using quillery_core::GraphNode;
using vault_ui_state::VaultUiState;

using Clock = std::chrono::steady_clock;

constexpr auto kPlaceholderTime = std::chrono::milliseconds(50);
// The toolkit reports wheel turns in lines; the page's zoom step is stated in points per line.
constexpr float kWheelPointsPerLine = 50.0f;

ImU32 col(Rgba c) { return IM_COL32((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF, c.alpha); }
ImVec2 iv(Point p) { return ImVec2(p.x, p.y); }

void text_colored(float size, fonts::Family family, ImU32 color, const std::string& text) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void request_redraw() {
    if (viewport::Viewport* v = viewport::of()) v->request_redraw();
}

// Saves the lens change; on failure the page says so and the change stays in memory.
bool save_ui_state(const quillery_core::Vault& vault, const VaultUiState& ui, GraphLayoutCache& cache) {
    try {
        vault_ui_state::save_vault_ui_state(vault.root, ui);
        return true;
    } catch (const std::filesystem::filesystem_error& e) {
        cache.status = "Could not save ui-state.json: " + e.code().message();
    } catch (const std::exception& e) {
        cache.status = std::string("Could not save ui-state.json: ") + e.what();
    }
    return false;
}

std::optional<vault_ui_state::GraphLens> find_lens(const VaultUiState& ui, std::string_view name) {
    for (const auto& lens : ui.graph_lenses)
        if (quillery_core::eq_ignore_ascii_case(lens.name, name)) return lens;
    return std::nullopt;
}

void apply_lens(GraphLayoutCache& cache, const vault_ui_state::GraphLens& lens) {
    cache.filter = lens.filter_query;
    cache.hide_isolates = lens.hide_isolates;
    cache.cluster_mode = lens.cluster_mode;
    cache.clear_path();
    cache.layout_reset();
    cache.fit_pending = true;
}

// ---- Header ----------------------------------------------------------------------------------

void lens_menu(const VaultUiState& ui, PageRequests& req) {
    ImGui::SetNextItemWidth(72);
    if (!ImGui::BeginCombo("##graph_lenses", "Lenses")) return;
    if (ImGui::Button("Save current…")) {
        req.save_lens = true;
        ImGui::CloseCurrentPopup();
    }
    if (!ui.graph_lenses.empty()) ImGui::Separator();
    for (std::size_t i = 0; i < ui.graph_lenses.size(); i++) {
        const auto& lens = ui.graph_lenses[i];
        ImGui::PushID(static_cast<int>(i));
        std::string label = lens.name;
        if (ui.default_graph_lens && quillery_core::eq_ignore_ascii_case(lens.name, *ui.default_graph_lens))
            label += " ★";
        if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0)))
            req.apply_lens = lens.name;
        ImGui::SameLine();
        if (ImGui::SmallButton("★")) req.set_default = lens.name;
        tooltip("Set as default");
        ImGui::SameLine();
        if (ImGui::SmallButton("×")) req.delete_lens = lens.name;
        tooltip("Delete lens");
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void header(GraphLayoutCache& cache, const VaultUiState& ui, const std::optional<std::string>& open_note,
            GraphPageAction& action, PageRequests& req, const gui::GraphPageEnv& env) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    auto note_rect = [&](const char* label) {
        if (!env.header_controls) return;
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        env.header_controls->push_back({label, a.x, a.y, b.x, b.y});
    };

    text_colored(18, fonts::Family::Bold, theme::ACCENT_LIGHT, "Link graph");
    const float title_h = ImGui::GetItemRectSize().y;
    ImGui::SameLine();
    // The filter is no Tab stop: Tab belongs to the canvas's keyboard focus.
    ImGui::PushAllowKeyboardFocus(false);
    const widgets::TextFieldResult filter = widgets::text_field("##graph_filter", cache.filter, {.hint = "Filter notes…", .width = 140});
    ImGui::PopAllowKeyboardFocus();
    // Escape in the filter clears it (the field took the key, so the canvas never sees it).
    if (filter.escape) cache.filter.clear();
    cache.filter_has_focus = filter.active || filter.deactivated;
    note_rect("Filter");
    const float filter_right = ImGui::GetItemRectMax().x;

    const char* path_label = cache.path_picking ? "Path: pick B…" : cache.path ? "Path: clear" : "Path";
    const char* cluster_label = cache.cluster_mode == ClusterMode::Off   ? "Cluster: off"
                                : cache.cluster_mode == ClusterMode::Tag ? "Cluster: tag"
                                                                         : "Cluster: folder";
    const char* focus_label = cache.focus_dim ? "Focus: on" : "Focus: off";
    const char* isolates_label = cache.hide_isolates ? "Show isolates" : "Hide isolates";

    // The toolbar, right to left from the page's right edge: "Close" at the far right, then each
    // control to the left of the one before; what does not fit beside the title and the filter
    // goes on to a row below, so no control is ever cut or out of reach.
    enum class Kind { Button, Small, Combo };
    struct Control {
        const char* label;
        Kind kind;
    };
    const Control controls[] = {{"Close", Kind::Button},         {"Export…", Kind::Small},    {"Lenses", Kind::Combo},
                                {path_label, Kind::Small},       {cluster_label, Kind::Small}, {focus_label, Kind::Small},
                                {isolates_label, Kind::Small},   {"Fit", Kind::Small},         {"Relayout", Kind::Small}};
    std::vector<float> widths;
    for (const Control& c : controls)
        widths.push_back(c.kind == Kind::Combo ? 72 : ImGui::CalcTextSize(c.label, nullptr, true).x + style.FramePadding.x * 2);
    const std::vector<graph_view::ToolbarPlace> places = graph_view::place_right_to_left(
        widths, filter_right + style.ItemSpacing.x, origin.x, content_right, style.ItemSpacing.x);

    const float frame_h = ImGui::GetFrameHeight();
    const float row0_h = std::max(title_h, frame_h);
    auto row_top = [&](int row) { return row == 0 ? origin.y + (row0_h - frame_h) * 0.5f
                                                   : origin.y + row0_h + style.ItemSpacing.y +
                                                         static_cast<float>(row - 1) * (frame_h + style.ItemSpacing.y); };
    int rows = 1;
    for (std::size_t i = 0; i < std::size(controls); i++) {
        const Control& c = controls[i];
        const float h = c.kind == Kind::Small ? ImGui::GetFontSize() : frame_h;
        ImGui::SetCursorScreenPos(ImVec2(places[i].x, row_top(places[i].row) + (frame_h - h) * 0.5f));
        rows = std::max(rows, places[i].row + 1);
        switch (i) {
            case 0:
                if (ImGui::Button("Close")) action.value = GraphPageAction::Close{};
                break;
            case 1:
                if (ImGui::SmallButton("Export…")) req.export_outline = true;
                tooltip("Export visible graph as markdown outline");
                break;
            case 2: {
                // The combo's own popup is drawn in the lens menu; its frame is the control here.
                lens_menu(ui, req);
                break;
            }
            case 3:
                if (ImGui::SmallButton(path_label)) cache.toggle_path_pick(open_note);
                tooltip("Highlight shortest wiki path between two notes");
                break;
            case 4:
                if (ImGui::SmallButton(cluster_label)) req.cycle_cluster = true;
                tooltip("Group layout/color by tag or folder");
                break;
            case 5:
                if (ImGui::SmallButton(focus_label)) cache.focus_dim = !cache.focus_dim;
                tooltip("Dim notes outside the selected/hovered neighborhood");
                break;
            case 6:
                if (ImGui::SmallButton(isolates_label)) {
                    cache.hide_isolates = !cache.hide_isolates;
                    cache.layout_reset();
                    cache.fit_pending = true;
                }
                break;
            case 7:
                if (ImGui::SmallButton("Fit")) cache.fit_pending = true;
                break;
            case 8:
                if (ImGui::SmallButton("Relayout")) {
                    cache.layout_reset();
                    cache.fit_pending = true;
                }
                break;
        }
        note_rect(c.label);
    }
    // The rest of the page starts under the lowest row.
    const float bottom = rows == 1 ? origin.y + row0_h : row_top(rows - 1) + frame_h;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom + style.ItemSpacing.y));
}

// ---- Lenses ----------------------------------------------------------------------------------

}  // namespace

void carry_out_lens_requests(const quillery_core::Vault& vault, GraphLayoutCache& cache, VaultUiState& ui,
                             const PageRequests& req) {
    if (req.apply_lens) {
        if (auto lens = find_lens(ui, *req.apply_lens)) {
            apply_lens(cache, *lens);
            cache.status = "Applied lens “" + *req.apply_lens + "”";
        }
    }
    if (req.set_default) {
        ui.default_graph_lens = *req.set_default;
        if (save_ui_state(vault, ui, cache)) cache.status = "Default lens: " + *req.set_default;
    }
    if (req.delete_lens) {
        ui.remove_graph_lens(*req.delete_lens);
        if (ui.default_graph_lens && quillery_core::eq_ignore_ascii_case(*ui.default_graph_lens, *req.delete_lens))
            ui.default_graph_lens.reset();
        if (save_ui_state(vault, ui, cache)) cache.status = "Removed lens “" + *req.delete_lens + "”";
    }
    if (req.save_lens) {
        cache.lens_name_text = graph_view::suggested_lens_name(cache.filter, cache.cluster_mode);
        cache.lens_dialog_open = true;
    }
}

bool save_lens_from_window(const quillery_core::Vault& vault, GraphLayoutCache& cache, VaultUiState& ui) {
    const std::string name(quillery_core::trim_whitespace(cache.lens_name_text));
    if (name.empty()) return false;
    ui.upsert_graph_lens(vault_ui_state::GraphLens{name, cache.filter, cache.hide_isolates, cache.cluster_mode});
    if (save_ui_state(vault, ui, cache)) cache.status = "Saved lens “" + name + "”";
    cache.lens_dialog_open = false;
    return true;
}

namespace {

void lens_window(const quillery_core::Vault& vault, GraphLayoutCache& cache, VaultUiState& ui) {
    if (!cache.lens_dialog_open) return;
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(main->Pos.x + main->Size.x * 0.5f, main->Pos.y + main->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Save graph lens", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    widgets::KeyRing ring(3, 0);
    ImGui::TextUnformatted("Name");
    ring.field(0, "##lens_name", cache.lens_name_text, {.width = 240});
    const bool save = ring.button(1, "Save");
    ImGui::SameLine();
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    ImGui::End();
    if (cancel)
        cache.lens_dialog_open = false;
    else if (save)
        save_lens_from_window(vault, cache, ui);
}

// ---- Export ----------------------------------------------------------------------------------

}  // namespace

std::string export_outline(const GraphLayoutCache& cache, const std::vector<const GraphNode*>& nodes,
                           const std::vector<const GraphEdge*>& edges, const gui::GraphPageEnv& env) {
    const std::string text = graph_view::export_outline_text(nodes, edges, cache.filter);
    std::optional<std::filesystem::path> target;
    if (env.save_dialog) target = env.save_dialog({"Export graph outline", "graph-export.md", "Markdown", "md"});
    if (!target) return status_texts::export_cancelled();
    try {
        // Written beside the target and renamed over it: a failed write leaves an existing file.
        quillery_core::config::write_file_whole(*target, text);
    } catch (const std::filesystem::filesystem_error& e) {
        return status_texts::export_failed(e.code().message());
    } catch (const std::exception& e) {
        return status_texts::export_failed(e.what());
    }
    return status_texts::exported_graph(quillery_core::config::utf8_lossy(target->string()));
}

namespace {

// ---- Loading, information, empty state -------------------------------------------------------


void info_lines(const GraphLayoutCache& cache, const FrameGraph& fg, std::size_t path_ids) {
    std::string line = std::to_string(fg.nodes.size()) + " notes · " + std::to_string(fg.edges.size()) +
                       " links · arrows/Tab/Enter · Fit · Focus · filter";
    if (cache.cluster_mode == ClusterMode::Tag) line += " · Cluster: tag";
    if (cache.cluster_mode == ClusterMode::Folder) line += " · Cluster: folder";
    if (path_ids > 0) line += " · path " + std::to_string(path_ids - 1) + " hops";
    text_colored(11, fonts::Family::Sans, theme::TEXT_MUTED, line);
    if (cache.status) text_colored(11, fonts::Family::Sans, theme::ACCENT, *cache.status);
    if (cache.no_path)
        text_colored(11, fonts::Family::Sans, theme::TEXT_MUTED, "No path between those notes (disconnected).");
    ImGui::Dummy(ImVec2(0, 8));
}

void centered(const std::string& text, float size, fonts::Family family, ImU32 color) {
    ImGui::PushFont(fonts::get(family, size));
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void empty_state(const GraphLayoutCache& cache) {
    ImGui::Dummy(ImVec2(0, 48));
    centered(cache.hide_isolates ? "No linked notes (all isolates hidden)." : "No notes to graph.",
             theme::text_style_size(theme::TextStyle::Body), fonts::Family::Oblique, theme::TEXT_MUTED);
}

// ---- Canvas ----------------------------------------------------------------------------------

struct FrameValues {
    const FrameGraph& fg;
    std::vector<const GraphNode*> nodes;  // visible
    std::vector<const GraphEdge*> edges;  // visible
};

constexpr float kNoPoint = std::numeric_limits<float>::quiet_NaN();

struct FrameScratch {
    std::vector<float> radius;
    std::vector<graph_view::HitTarget> targets;
    std::vector<Point> unit;  // each visible note's point, side by side (NaN for a note without one)
    std::vector<char> match;
    std::vector<std::string_view> candidates;
    std::vector<std::uint32_t> candidate_degrees;
};
FrameScratch& frame_scratch() {
    thread_local FrameScratch scratch;
    return scratch;
}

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
// itself and takes fresh memory over and over. The lists keep their storage from one picture to
// the next.
template <class T>
void reserve_whole(std::vector<T>& v, std::size_t n) {
    v.clear();
    v.reserve(n);
}

// Planning checks the clock this often (items).
constexpr std::size_t kPlanCheck = 2048;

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

void paint_edges(ImDrawList* dl, const std::vector<EdgePaint>& edges, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i++) dl->AddLine(edges[i].a, edges[i].b, edges[i].color, edges[i].width);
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

// The frame's paint lists, kept from frame to frame: at 100,000 notes they run to tens of
// megabytes, which fresh each frame would be mapped and faulted in anew every time.
struct PaintLists {
    std::vector<EdgePaint> edges;
    std::vector<NodePaint> nodes;
    std::size_t next_edge = 0, next_node = 0;  // planned so far
};
PaintLists& paint_lists() {
    thread_local PaintLists lists;
    return lists;
}

void paint_nodes(ImDrawList* dl, float label_size, const std::vector<NodePaint>& nodes, std::size_t from, std::size_t to) {
    ImFont* label_font = fonts::get(fonts::Family::Sans, 11);
    for (std::size_t i = from; i < to; i++) {
        const NodePaint& n = nodes[i];
        if (n.disc) {
            if (graph_view::node_has_halo(n.ns)) dl->AddCircleFilled(n.p, n.r + 5, col(Rgba{0xD4A5E8, 46}), n.segments);
            dl->AddCircleFilled(n.p, n.r, col(graph_view::node_fill(n.ns)), n.segments);
            const graph_view::Stroke outline = graph_view::node_outline(n.ns);
            dl->AddCircle(n.p, n.r, col(outline.color), n.segments, outline.width);
            if (n.ns.focus) dl->AddCircle(n.p, n.r + 4, col(Rgba{0x5EEAD4}), n.segments, 1.5f);
        }
        if (!n.label.empty())
            dl->AddText(label_font, label_size, n.label_at, col(graph_view::label_color(n.ns)), n.label.c_str());
    }
}

// ---- The canvas painted off screen -------------------------------------------------------------
//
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
// picture is moved and scaled by the change of pan and zoom since it was painted, and the notes
// whose marks changed (the hovered note, its neighbours and its links; a dragged note and its
// links) are drawn over it directly. A note being dragged moves every frame, so the picture made
// meanwhile leaves it and its links out, and they are drawn over it until the drag ends.

// How long a frame spends planning and making a slice's vertices, and how many vertices a slice
// holds at most (its list keeps room for that from the first slice on, so it never grows and
// copies itself in a frame). One batch of links or notes adds well under the margin.
constexpr auto kSliceBudget = std::chrono::milliseconds(12);
constexpr int kSliceVertices = 160'000, kSliceIndices = 640'000;
constexpr int kSliceMargin = 32'000;
// A software renderer takes far longer to paint a slice than to make it: the slices shrink until
// painting one takes about this long (the window reports how long the last one took).
constexpr double kPaintBudgetMs = 16;
constexpr int kMinSliceVertices = 40'000;

// What a picture shows: the canvas with its marks (`scene`), seen through a view, with a
// highlighted note and a keyboard focus, and perhaps without a dragged note.
struct PictureFacts {
    std::uint64_t key = 0;    // all of it
    std::uint64_t scene = 0;  // all but the view, the highlight and the keyboard focus
    std::optional<std::string> highlight;
    std::optional<std::string> focus;
    std::optional<std::string> left_out;  // the dragged note, painted without it and its links
    Point pan{};
    float zoom = 1;
    ImVec2 rect_min, rect_max;  // the canvas
    ImVec2 clip_min, clip_max;  // what of it the picture covers
    ImVec2 display{0, 0};       // the display size it was painted at
};

struct OffscreenCanvas {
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

OffscreenCanvas& offscreen_canvas_state(GraphLayoutCache& cache) {
    if (!cache.picture) cache.picture = std::make_shared<OffscreenCanvas>();
    return *static_cast<OffscreenCanvas*>(cache.picture.get());
}

// What the canvas's picture depends on, hashed: when it is unchanged, so is the picture.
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
    void opt(const std::optional<std::string_view>& t) {
        u(t.has_value());
        if (t) text(*t);
    }
};

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The picture's scene: everything it shows but the view (pan and zoom), the highlighted note and
// the keyboard focus.
// A note left out (visible index `left_out`, or -1) has no place in it.
std::uint64_t scene_key(const GraphLayoutCache& cache, const FrameValues& f, const std::vector<Point>& unit,
                        const std::optional<std::string>& open_note, const GraphLayoutCache::FilterMatches* shown,
                        bool marking, ImVec2 rect_min, ImVec2 rect_max, const Visible& visible, std::int64_t left_out) {
    KeyHash k;
    const ImGuiIO& io = ImGui::GetIO();
    k.v2(io.DisplaySize);
    k.v2(io.DisplayFramebufferScale);
    k.v2(rect_min), k.v2(rect_max), k.v2(visible.min), k.v2(visible.max);
    k.u(static_cast<std::uint64_t>(cache.cluster_mode));
    k.u(cache.focus_dim);
    k.u(cache.layout_fingerprint), k.u(cache.data_version), k.u(f.fg.fingerprint);
    k.u(f.nodes.size()), k.u(f.edges.size());
    // Every note's place (a dragged note moves its point in place).
    static_assert(sizeof(Point) == 2 * sizeof(float));
    const std::size_t cut = left_out >= 0 ? static_cast<std::size_t>(left_out) : unit.size();
    k.bytes(unit.data(), std::min(cut, unit.size()) * sizeof(Point));
    if (cut < unit.size()) k.bytes(unit.data() + cut + 1, (unit.size() - cut - 1) * sizeof(Point));
    k.u(static_cast<std::uint64_t>(left_out + 1));
    k.opt(view_of(open_note));
    k.u(cache.path.has_value());
    if (cache.path)
        for (const std::string& id : *cache.path) k.text(id);
    k.u(marking);
    if (marking) k.text(shown->query), k.u(shown->version);
    // Glyphs added to the atlas change how a label is drawn.
    const ImFont* label_font = fonts::get(fonts::Family::Sans, 11);
    k.u(static_cast<std::uint64_t>(label_font->Glyphs.Size));
    k.u(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID));
    return k.h;
}

std::uint64_t picture_key(const PictureFacts& p) {
    KeyHash k;
    k.u(p.scene);
    k.f(p.pan.x), k.f(p.pan.y), k.f(p.zoom);
    k.opt(view_of(p.highlight));
    k.opt(view_of(p.focus));
    k.opt(view_of(p.left_out));
    return k.h;
}

bool full(const ImDrawList& l, int vertices) {
    return l.VtxBuffer.Size >= vertices || l.IdxBuffer.Size >= vertices * (kSliceIndices / kSliceVertices);
}

// Paints the next slice of the picture being made into its picture, within the frame's budget.
void paint_slice(OffscreenCanvas& s, viewport::Viewport& view, Clock::time_point deadline) {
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
// (`scene_without(id)`: the scene as it is now, without note `id`, for a picture that left it out),
// then one whose highlight is the one wanted, else the page's own (`base_highlight`: the open
// note, what the canvas shows when nothing is hovered), so the least has to be drawn over it.
template <class SceneWithout>
int choose_picture(const OffscreenCanvas& s, const PictureFacts& want, const std::optional<std::string>& base_highlight,
                   SceneWithout&& scene_without) {
    int best = -1, best_cost = 0;
    for (int slot = 0; slot < 2; slot++) {
        if (!s.whole[slot]) continue;
        const PictureFacts& p = s.pictures[slot];
        if (p.key == want.key) return slot;
        bool same = p.scene == want.scene;
        if (!same && p.left_out && p.left_out != want.left_out) same = p.scene == scene_without(*p.left_out);
        int cost = same ? 0 : 16;
        cost += p.highlight == want.highlight ? 0 : p.highlight == base_highlight ? 4 : 8;
        cost += p.focus == want.focus ? 0 : 2;
        cost += p.left_out ? 2 : 0;
        cost += slot == s.newest ? 0 : 1;
        if (best < 0 || cost < best_cost) best = slot, best_cost = cost;
    }
    return best;
}

// The canvas's drawing through the off-screen pictures. `plan` fills the paint lists of a picture
// leaving out a note (a visible index, or -1); `over` draws, over a finished picture that is not
// the one wanted, what differs in marks from it; `scene_without` as for choose_picture.
template <class Plan, class Over, class SceneWithout>
void offscreen_canvas(GraphLayoutCache& cache, ImDrawList* dl, viewport::Viewport& view, const PictureFacts& want,
                      std::int64_t want_left_out, const std::optional<std::string>& base_highlight, Plan&& plan,
                      Over&& over, SceneWithout&& scene_without, float label_size) {
    OffscreenCanvas& s = offscreen_canvas_state(cache);
    if (s.owner != &view) {
        OffscreenCanvas fresh;
        fresh.owner = &view;
        s = std::move(fresh);
    }
    bool have = false;
    for (int slot = 0; slot < 2; slot++) have = have || (s.whole[slot] && s.pictures[slot].key == want.key);
    // A picture no longer wanted is dropped while it is planned, or when the wanted one is there.
    if (s.building && s.build.key != want.key && (s.planning || have)) s.building = false;
    if (!s.building && !have) {
        // The picture kept is the best to show what the canvas shows without a hover or a drag,
        // so that the hover's end shows at once too; the other is painted over.
        PictureFacts plain = want;
        plain.highlight = base_highlight;
        plain.left_out.reset();
        plain.key = picture_key(plain);
        const int keep = choose_picture(s, plain, base_highlight, scene_without);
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
    const Clock::time_point deadline = Clock::now() + kSliceBudget;
    if (s.building && s.planning) {
        if (plan(s.lists, deadline, s.build_left_out))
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
    int slot = choose_picture(s, want, base_highlight, scene_without);
    const PictureFacts* shown = slot >= 0 ? &s.pictures[slot] : nullptr;
    if (!shown && s.building && s.started) slot = s.build_slot, shown = &s.build;
    if (!shown) return;
    const ImTextureID texture = view.offscreen_texture(slot);
    const ImVec2 display = shown->display;
    if (!texture || display.x <= 0 || display.y <= 0) return;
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
        return ImVec2(axis(p.x, shown->rect_min.x, shown->rect_max.x, shown->pan.x, shown->zoom, want.rect_min.x,
                           want.rect_max.x, want.pan.x, want.zoom),
                      axis(p.y, shown->rect_min.y, shown->rect_max.y, shown->pan.y, shown->zoom, want.rect_min.y,
                           want.rect_max.y, want.pan.y, want.zoom));
    };
    const bool moved = shown->pan.x != want.pan.x || shown->pan.y != want.pan.y || shown->zoom != want.zoom ||
                       shown->rect_min.x != want.rect_min.x || shown->rect_min.y != want.rect_min.y ||
                       shown->rect_max.x != want.rect_max.x || shown->rect_max.y != want.rect_max.y;
    if (!moved) {
        dl->AddImage(texture, shown->clip_min, shown->clip_max, uv(shown->clip_min), uv(shown->clip_max));
    } else {
        dl->AddImage(texture, now_at(shown->clip_min), now_at(shown->clip_max), uv(shown->clip_min), uv(shown->clip_max));
        // The picture's outline moved with it; the canvas keeps its own.
        dl->AddRect(want.rect_min, want.rect_max, theme::rgb(0x262626), 0, 0, 1.0f);
    }
    if (shown->key != want.key || shown->left_out) over(*shown);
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

void canvas(GraphLayoutCache& cache, const FrameValues& f, const std::optional<std::string>& open_note,
            GraphPageAction& action) {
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

    const Point origin{origin_v.x, origin_v.y}, size{size_v.x, size_v.y};
    const std::size_t n = f.nodes.size();

    // Fit.
    const std::vector<Point*>& pts = visible_points(cache, f);
    if (cache.fit_pending) {
        if (n > 0 && !cache.positions.empty())
            if (auto view = graph_layout::fit_view(std::span<const Point* const>(pts))) {
                cache.zoom = view->zoom;
                cache.pan = view->pan;
            }
        cache.fit_pending = false;
    }

    const ImVec2 rmax(origin_v.x + size_v.x, origin_v.y + size_v.y);
    dl->AddRectFilled(origin_v, rmax, theme::PAGE_BG);
    dl->AddRect(origin_v, rmax, theme::rgb(0x262626), 0, 0, 1.0f);

    ImGuiIO& io = ImGui::GetIO();
    const bool pointer_known = ImGui::IsMousePosValid();
    const Point pointer{io.MousePos.x, io.MousePos.y};

    if (hovered && io.MouseWheel != 0) cache.zoom = graph_view::wheel_zoom(cache.zoom, io.MouseWheel * kWheelPointsPerLine);

    // The frame's per-note values, in storage kept from frame to frame (at 100,000 notes fresh
    // storage each frame would cost more than filling it).
    FrameScratch& scratch = frame_scratch();
    std::vector<float>& radius = scratch.radius;
    radius.resize(n);
    for (std::size_t i = 0; i < n; i++) radius[i] = graph_view::node_radius(cache.zoom, f.fg.degree_of_visible(i));
    std::vector<graph_view::HitTarget>& targets = scratch.targets;
    targets.resize(n);
    std::vector<Point>& unit = scratch.unit;
    unit.resize(n);
    auto place = [&] {
        for (std::size_t i = 0; i < n; i++) {
            unit[i] = pts[i] ? *pts[i] : Point{kNoPoint, kNoPoint};
            targets[i] = pts[i] ? graph_view::HitTarget{true, graph_view::to_screen(unit[i], origin, size, cache.pan, cache.zoom), radius[i]}
                                : graph_view::HitTarget{};
        }
    };
    place();

    // Drags: a note under the press moves with the pointer, else the whole picture does.
    const Point k{std::max(size.x * cache.zoom, 1.0f), std::max(size.y * cache.zoom, 1.0f)};
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        Point d{io.MouseDelta.x, io.MouseDelta.y};
        if (!cache.dragging) {
            cache.dragging = true;
            const Point press{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
            cache.drag_node.reset();
            if (auto hit = graph_view::hit_test(targets, press)) cache.drag_node = f.nodes[*hit]->id;
            cache.panning = !cache.drag_node;
            d = Point{pointer.x - press.x, pointer.y - press.y};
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
        place();
    }
    const bool was_drag = cache.dragging;
    if (!active) {
        cache.dragging = false;
        cache.drag_node.reset();
        cache.panning = false;
    }

    // Hover, highlight, neighbourhood, matches, candidates.
    std::optional<std::size_t> hovered_node;
    if (hovered && pointer_known) hovered_node = graph_view::hit_test(targets, pointer);
    std::optional<std::string_view> highlight;
    if (hovered_node)
        highlight = f.nodes[*hovered_node]->id;
    else if (open_note)
        highlight = *open_note;

    // The typed filter decides what Escape clears; the marks follow the matches that have arrived.
    const bool filtering = graph_view::filter_active(cache.filter);
    const GraphLayoutCache::FilterMatches* shown =
        cache.filter_shown && cache.filter_shown->version == cache.data_version ? &*cache.filter_shown : nullptr;
    const bool marking = shown && graph_view::filter_active(shown->query) && shown->match.size() == cache.nodes.size();
    std::vector<char>& match = scratch.match;
    match.assign(n, 0);
    if (marking)
        for (std::size_t i = 0; i < n; i++) match[i] = shown->match[f.fg.nodes[i]];
    // Without a filter every visible note is a candidate: the list made with the frame values.
    std::span<const std::string_view> candidates = f.fg.title_ids;
    std::span<const std::uint32_t> candidate_degrees = f.fg.title_degrees;
    if (marking) {
        scratch.candidates.clear();
        scratch.candidate_degrees.clear();
        for (std::size_t k = 0; k < f.fg.by_title.size(); k++) {
            if (!match[f.fg.by_title[k]]) continue;
            scratch.candidates.push_back(f.fg.title_ids[k]);
            scratch.candidate_degrees.push_back(f.fg.title_degrees[k]);
        }
        candidates = scratch.candidates;
        candidate_degrees = scratch.candidate_degrees;
    }

    graph_view::ensure_kbd_focus(cache.kbd_focus, candidates, candidate_degrees, open_note, marking);

    handle_canvas_keys(cache, f, candidates, filtering, canvas_keys, action);

    // The marks, after the keys (which may clear the path or the filter).
    graph_view::MarkInputs mark_in;
    mark_in.nodes = f.nodes;
    mark_in.edges = f.edges;
    mark_in.edge_source = f.fg.edge_source;
    mark_in.edge_target = f.fg.edge_target;
    mark_in.highlight = highlight;
    mark_in.filtering = marking;
    mark_in.match = match;
    if (cache.path) mark_in.path = *cache.path;
    mark_in.focus_dim = cache.focus_dim;
    const graph_view::FrameMarks marks(mark_in);

    dl->PushClipRect(origin_v, rmax, true);
    const Visible visible{dl->GetClipRectMin(), dl->GetClipRectMax()};
    Painter painter{cache, f, marks, pts, targets, radius, open_note, origin, size, rmax, visible};
    viewport::Viewport* view = viewport::of();
    if (view && view->has_offscreen_pictures()) {
        // A note being dragged: its visible index (its point is the one moved).
        std::int64_t dragged = -1;
        if (cache.dragging && cache.drag_node)
            if (auto it = cache.positions.find(*cache.drag_node); it != cache.positions.end())
                for (std::size_t i = 0; i < n; i++)
                    if (pts[i] == &it->second) dragged = static_cast<std::int64_t>(i);
        PictureFacts want;
        if (highlight) want.highlight = std::string(*highlight);
        want.focus = cache.kbd_focus;
        if (dragged >= 0) want.left_out = *cache.drag_node;
        want.pan = cache.pan;
        want.zoom = cache.zoom;
        want.rect_min = origin_v, want.rect_max = rmax;
        want.clip_min = visible.min, want.clip_max = visible.max;
        want.display = io.DisplaySize;
        want.scene = scene_key(cache, f, unit, open_note, shown, marking, origin_v, rmax, visible, dragged);
        want.key = picture_key(want);
        auto plan = [&](PaintLists& lists, Clock::time_point deadline, std::int64_t left_out) {
            PrimCount unused;
            return plan_edges(lists.edges, lists.next_edge, deadline, painter, left_out, unused) &&
                   plan_nodes(lists.nodes, lists.next_node, deadline, painter, left_out, unused);
        };
        // Over a picture made for other marks or without a note: the notes whose marks differ
        // (the highlighted one and the dragged one, the one the picture highlights and the one it
        // left out), their links, and the notes at the links' other ends, and the keyboard focus
        // and the note the picture focuses, drawn as the canvas draws them, links first. What the
        // picture shows of a highlight or a focus that has ended is first covered with the
        // canvas's background. With focus dimming and another highlight, a veil dims the picture
        // under them.
        auto over = [&](const PictureFacts& pic) {
            auto index_of = [&](const std::string& id) {
                for (std::size_t i = 0; i < n; i++)
                    if (f.nodes[i]->id == id) return static_cast<std::int64_t>(i);
                return std::int64_t{-1};
            };
            std::int64_t spots[4];
            int count = 0;
            auto add = [&](std::int64_t i) {
                if (i >= 0 && std::find(spots, spots + count, i) == spots + count) spots[count++] = i;
            };
            if (pic.left_out) add(index_of(*pic.left_out));
            add(dragged);
            const bool other_highlight = pic.highlight != want.highlight;
            std::int64_t ended = -1;  // the note the picture highlights and the canvas no longer does
            if (other_highlight) {
                if (highlight) add(hovered_node ? static_cast<std::int64_t>(*hovered_node) : index_of(want.highlight.value()));
                if (pic.highlight) add(ended = index_of(*pic.highlight));
            }
            // A focus changes only its note's marks, not its links: the two notes alone.
            std::int64_t focused = -1, unfocused = -1;
            if (pic.focus != want.focus) {
                if (want.focus) focused = index_of(*want.focus);
                if (pic.focus) unfocused = index_of(*pic.focus);
            }
            if (other_highlight && cache.focus_dim && highlight)
                dl->AddRectFilled(visible.min, visible.max, (theme::PAGE_BG & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 190));
            if (count == 0 && focused < 0 && unfocused < 0) return;
            PaintLists& lists = paint_lists();
            lists.edges.clear();
            lists.nodes.clear();
            std::vector<std::int64_t> ends(spots, spots + count), ended_ends;
            PrimCount prims;
            EdgePaint ep;
            for (std::size_t e = 0; e < f.edges.size(); e++) {
                bool touches = false;
                for (int k = 0; k < count; k++) touches = touches || edge_touches(f, e, spots[k]);
                if (!touches) continue;
                if (painter.edge(e, ep, prims)) {
                    lists.edges.push_back(ep);
                    if (edge_touches(f, e, ended)) dl->AddLine(ep.a, ep.b, theme::PAGE_BG, 4.0f);
                }
                ends.push_back(f.fg.edge_source[e]);
                ends.push_back(f.fg.edge_target[e]);
                if (edge_touches(f, e, ended)) {
                    ended_ends.push_back(f.fg.edge_source[e]);
                    ended_ends.push_back(f.fg.edge_target[e]);
                }
            }
            ended_ends.push_back(ended);
            ended_ends.push_back(unfocused);
            for (std::int64_t i : ended_ends) {
                if (i < 0 || !pts[static_cast<std::size_t>(i)]) continue;
                // The note's halo, focus ring and label as the ended highlight or focus drew them.
                const graph_view::HitTarget& t = targets[static_cast<std::size_t>(i)];
                dl->AddCircleFilled(iv(t.center), t.radius + 7, theme::PAGE_BG, 24);
                const std::string text = graph_view::label_text(f.nodes[static_cast<std::size_t>(i)]->title, cache.zoom);
                const ImVec2 ts = painter.label_font->CalcTextSizeA(painter.label_size, FLT_MAX, 0, text.c_str());
                const ImVec2 at(t.center.x - ts.x * 0.5f, t.center.y + t.radius + 8);
                dl->AddRectFilled(ImVec2(at.x - 2, at.y - 2), ImVec2(at.x + ts.x + 2, at.y + ts.y + 2), theme::PAGE_BG);
            }
            ends.push_back(focused);
            ends.push_back(unfocused);
            std::sort(ends.begin(), ends.end());
            ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
            NodePaint np;
            for (std::int64_t i : ends)
                if (i >= 0 && painter.node(static_cast<std::size_t>(i), np, prims)) lists.nodes.push_back(std::move(np));
            prims.reserve(dl);
            paint_edges(dl, lists.edges, 0, lists.edges.size());
            paint_nodes(dl, painter.label_size, lists.nodes, 0, lists.nodes.size());
        };
        // The scene without a note, for a picture made while it was dragged (once a frame).
        std::optional<std::pair<std::string, std::uint64_t>> without;
        auto scene_without = [&](const std::string& id) {
            if (!without || without->first != id) {
                std::int64_t at = -1;
                for (std::size_t i = 0; i < n && at < 0; i++)
                    if (f.nodes[i]->id == id) at = static_cast<std::int64_t>(i);
                without.emplace(id, scene_key(cache, f, unit, open_note, shown, marking, origin_v, rmax, visible, at));
            }
            return without->second;
        };
        offscreen_canvas(cache, dl, *view, want, dragged, open_note, plan, over, scene_without, painter.label_size);
    } else {
        PrimCount count;
        count.textured_lines = (dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex) != 0;
        PaintLists& lists = paint_lists();
        lists.next_edge = lists.next_node = 0;
        plan_edges(lists.edges, lists.next_edge, Clock::time_point::max(), painter, -1, count);
        plan_nodes(lists.nodes, lists.next_node, Clock::time_point::max(), painter, -1, count);
        count.reserve(dl);
        paint_edges(dl, lists.edges, 0, lists.edges.size());
        paint_nodes(dl, painter.label_size, lists.nodes, 0, lists.nodes.size());
    }
    dl->PopClipRect();

    // A click (a press and release without a drag) goes to the note the pointer hovers: the same
    // hit test as hover and drag, so the highlighted note is the one that opens.
    if (released && !was_drag && hovered && pointer_known) {
        if (auto hit = graph_view::hit_test(targets, pointer)) pick_or_open(cache, f, f.nodes[*hit]->id, action);
    }
}

}  // namespace

void paint_graph_loading(const GraphLayoutCache& cache) {
    const char* message = cache.reload_pending ? "Loading notes and links…"
                          : cache.nodes.empty() ? "Preparing…"
                                                : "Computing layout…";
    text_colored(11, fonts::Family::Sans, theme::ACCENT, std::string("Building graph · ") + message);
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 rmax(origin.x + size.x, origin.y + size.y);
    dl->AddRectFilled(origin, rmax, theme::PAGE_BG);
    dl->AddRect(origin, rmax, theme::rgb(0x262626), 0, 0, 1.0f);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0, std::max(size.y / 2 - 36, 32.0f)));
    // A spinner: an arc that turns with the clock.
    {
        const float radius = 10;
        const ImVec2 c(origin.x + size.x * 0.5f, ImGui::GetCursorScreenPos().y + radius);
        const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
        dl->PathArcTo(c, radius, start, start + 4.2f, 24);
        dl->PathStroke(theme::ACCENT, 0, 2.5f);
        ImGui::Dummy(ImVec2(0, radius * 2));
    }
    ImGui::Dummy(ImVec2(0, 12));
    centered("Building graph…", 16, fonts::Family::Bold, theme::ACCENT_LIGHT);
    centered(message, 12, fonts::Family::Sans, theme::TEXT_MUTED);
    if (!cache.nodes.empty() && !cache.reload_pending)
        centered(std::to_string(cache.nodes.size()) + " notes", 11, fonts::Family::Sans, theme::TEXT_MUTED);
    ImGui::EndGroup();
    request_redraw();
}

GraphPageAction show_graph_page(const quillery_core::Vault& vault, const std::optional<std::string>& open_note,
                                GraphLayoutCache& cache, VaultUiState& ui, const gui::GraphPageEnv& env) {
    GraphPageAction action;
    cache.at_rest = false;  // until the canvas is drawn
    if (cache.focus_dim_init) {
        cache.focus_dim = open_note.has_value();
        cache.focus_dim_init = false;
    }
    if (cache.apply_default_lens) {
        cache.apply_default_lens = false;
        if (ui.default_graph_lens)
            if (auto lens = find_lens(ui, *ui.default_graph_lens)) apply_lens(cache, *lens);
    }

    PageRequests req;
    header(cache, ui, open_note, action, req, env);
    if (req.cycle_cluster) cache.cycle_cluster_mode();
    carry_out_lens_requests(vault, cache, ui, req);
    lens_window(vault, cache, ui);

    // Loading gate: the placeholder is painted for at least 50 ms, and until the load and layout
    // running on a worker are done; the frame never waits for them.
    if (cache.reload_pending || (cache.positions.empty() && !cache.empty_settled)) {
        const Clock::time_point now = env.now();
        if (!cache.loading_deadline) cache.loading_deadline = now + kPlaceholderTime;
        cache.start_job(vault.root, env.wake);
        if (now < *cache.loading_deadline || !cache.job->done() || !cache.install_job()) {
            paint_graph_loading(cache);
            return action;
        }
    } else {
        cache.loading_deadline.reset();
    }

    // Degrees, visible set, cluster keys and fingerprint: derived anew whenever the loaded lists
    // or the switches change (a reload bumps the data version), else kept from the last frame.
    cache.poll_filter(env.wake);
    const FrameGraph& fg = cache.frame_graph();
    FrameValues f{fg, {}, {}};
    f.nodes.reserve(fg.nodes.size());
    for (std::uint32_t i : fg.nodes) f.nodes.push_back(&cache.nodes[i]);
    f.edges.reserve(fg.edges.size());
    for (std::uint32_t e : fg.edges) f.edges.push_back(&cache.edges[e]);

    info_lines(cache, fg, cache.path ? cache.path->size() : 0);

    if (req.export_outline) {
        std::string result = export_outline(cache, f.nodes, f.edges, env);
        cache.status = result;
        action.value = GraphPageAction::Status{std::move(result)};
    }

    if (f.nodes.empty()) {
        cache.loading_deadline.reset();
        cache.empty_settled = true;
        empty_state(cache);
        return action;
    }

    if (cache.layout_needs_recompute(fg.fingerprint)) {
        // The visible set changed without a reset: lay it out anew behind the placeholder.
        cache.layout_reset();
        cache.loading_deadline = env.now() + kPlaceholderTime;
        cache.start_job(vault.root, env.wake);
        paint_graph_loading(cache);
        return action;
    }
    cache.loading_deadline.reset();

    canvas(cache, f, open_note, action);
    return action;
}

}  // namespace ulvo_quillery::graph_panel
