/*
 * Draws the graph page frame by frame: a header with the filter and toolbar, the window for naming
 * a lens, then either a loading placeholder, a short empty-page text or the canvas.
 * show_graph_page drives it, and GraphLayoutCache carries what has to last between frames, such as
 * the switches, the running job, the loading deadline and the status line. Some header clicks
 * change the cache at once; others are noted in PageRequests and carried out after the header is
 * drawn. While a load or layout job is unfinished, the function paints the placeholder and returns
 * early. Lens changes go into VaultUiState and from there to disk, and their outcome is reported
 * through cache.status.
 */
#include "graph_panel.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "fonts.hpp"
#include "graph_canvas.hpp"
#include "graph_view.hpp"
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
using quillery_core::GraphEdge;
using quillery_core::GraphNode;
using vault_ui_state::VaultUiState;

using Clock = std::chrono::steady_clock;

// A minimum time keeps the placeholder from flashing up for a single frame when a load finishes
// almost at once.
constexpr auto kPlaceholderTime = std::chrono::milliseconds(50);

// The text goes out unformatted, so a percent sign in a note path or an error message is printed
// as it stands.
void text_colored(float size, fonts::Family family, ImU32 color, const std::string& text) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Tests the item drawn last, so the call has to come directly after its control. The "%s" keeps
// the text from being read as a format string.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Does nothing when there is no current viewport.
void request_redraw() {
    if (viewport::Viewport* v = viewport::of()) v->request_redraw();
}

// Saves the lens change; on failure the page says so and the change stays in memory.
bool save_ui_state(const quillery_core::Vault& vault, const VaultUiState& ui, GraphLayoutCache& cache) {
    // The file system error is caught first because it derives from std::exception. Its code gives
    // just the reason, while the general handler has to show the whole what() text. A success
    // leaves cache.status alone, so the caller can set its own message.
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

// Returns a copy of the first lens whose name matches without regard to case, so the result stays
// usable after ui.graph_lenses changes. An unknown name gives nullopt.
std::optional<vault_ui_state::GraphLens> find_lens(const VaultUiState& ui, std::string_view name) {
    for (const auto& lens : ui.graph_lenses)
        if (quillery_core::eq_ignore_ascii_case(lens.name, name)) return lens;
    return std::nullopt;
}

// Copies the lens into the live switches, in memory only. A path found under the old filter is not
// carried over, and the reset with fit_pending makes the page lay out and frame the new set of
// notes.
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
    // This width has to match the 72 that the header sets aside for its Combo control, or the
    // frame would overlap its neighbour or leave a gap.
    ImGui::SetNextItemWidth(72);
    if (!ImGui::BeginCombo("##graph_lenses", "Lenses")) return;
    if (ImGui::Button("Save current…")) {
        req.save_lens = true;
        ImGui::CloseCurrentPopup();
    }
    if (!ui.graph_lenses.empty()) ImGui::Separator();
    // The loop holds references into ui.graph_lenses, so a click is only noted in req here.
    // Removing a lens on the spot would shift or destroy the element still in use.
    for (std::size_t i = 0; i < ui.graph_lenses.size(); i++) {
        const auto& lens = ui.graph_lenses[i];
        // Each row has the same "★" and "×" buttons; without the pushed index their ids would
        // collide and clicks could not be told apart.
        ImGui::PushID(static_cast<int>(i));
        std::string label = lens.name;
        if (ui.default_graph_lens && quillery_core::eq_ignore_ascii_case(lens.name, *ui.default_graph_lens))
            label += " ★";
        // The selectable is given just the width of its text. With the default width it would fill
        // the row and leave no room for the two buttons beside it.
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
    // The content region is relative to the window, while the toolbar is placed in screen
    // coordinates, hence the added window position.
    const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Records the rectangle of the item drawn last, so it is called after each control, and does
    // nothing when no list was passed in. The labels of switches vary with their state, so the
    // recorded name does too.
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
    // The frame in which the field loses the focus still counts as filter focus, not just the
    // frames in which it is being edited.
    cache.filter_has_focus = filter.active || filter.deactivated;
    note_rect("Filter");
    const float filter_right = ImGui::GetItemRectMax().x;

    // Picking is tested before a finished path, so "pick B" wins if both are set. These labels are
    // fixed before any button is drawn: widths and drawn text agree even when a click flips the
    // state in this frame, and the new label appears in the next one.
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
    // The order here is the order from right to left, and the switch further down addresses the
    // entries by index. Moving, adding or removing one means renumbering the cases as well.
    const Control controls[] = {{"Close", Kind::Button},         {"Export…", Kind::Small},    {"Lenses", Kind::Combo},
                                {path_label, Kind::Small},       {cluster_label, Kind::Small}, {focus_label, Kind::Small},
                                {isolates_label, Kind::Small},   {"Fit", Kind::Small},         {"Relayout", Kind::Small}};
    // Widths are worked out before drawing because the row breaks depend on them. A small button
    // drops only its vertical padding, so the same horizontal padding is added for both button
    // kinds.
    std::vector<float> widths;
    for (const Control& c : controls)
        widths.push_back(c.kind == Kind::Combo ? 72 : ImGui::CalcTextSize(c.label, nullptr, true).x + style.FramePadding.x * 2);
    // Gives one place for each entry of controls, in the same order. The first row starts right of
    // the filter, while later rows may use the page from its left edge.
    const std::vector<graph_view::ToolbarPlace> places = graph_view::place_right_to_left(
        widths, filter_right + style.ItemSpacing.x, origin.x, content_right, style.ItemSpacing.x);

    const float frame_h = ImGui::GetFrameHeight();
    const float row0_h = std::max(title_h, frame_h);
    // Row 0 is as tall as the larger of title and frame, and controls are centred in it. With a
    // title of 24, a frame of 20 and a spacing of 4, row 0 starts at origin + 2, row 1 at origin +
    // 28 and row 2 at origin + 52.
    auto row_top = [&](int row) { return row == 0 ? origin.y + (row0_h - frame_h) * 0.5f
                                                   : origin.y + row0_h + style.ItemSpacing.y +
                                                         static_cast<float>(row - 1) * (frame_h + style.ItemSpacing.y); };
    int rows = 1;
    for (std::size_t i = 0; i < std::size(controls); i++) {
        const Control& c = controls[i];
        // Small buttons are only as tall as the font, so they are moved down by half the
        // difference to line up with the full-height ones: with a frame of 20 and a font of 14, by
        // 3.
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
                    // Isolates entering or leaving change the visible set, so the old layout is
                    // dropped and the view fitted again.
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
    // Placing the controls left the cursor wherever the last one was drawn, so it is set back to
    // the left edge explicitly.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom + style.ItemSpacing.y));
}

// ---- Lenses ----------------------------------------------------------------------------------

}  // namespace

void carry_out_lens_requests(const quillery_core::Vault& vault, GraphLayoutCache& cache, VaultUiState& ui,
                             const PageRequests& req) {
    // A name that is no longer in the list changes nothing, not even the status.
    if (req.apply_lens) {
        if (auto lens = find_lens(ui, *req.apply_lens)) {
            apply_lens(cache, *lens);
            cache.status = "Applied lens “" + *req.apply_lens + "”";
        }
    }
    if (req.set_default) {
        ui.default_graph_lens = *req.set_default;
        // The success text is set only after the write worked; otherwise it would cover the error
        // that save_ui_state put in cache.status. The new default stays in memory either way.
        if (save_ui_state(vault, ui, cache)) cache.status = "Default lens: " + *req.set_default;
    }
    if (req.delete_lens) {
        ui.remove_graph_lens(*req.delete_lens);
        // A deleted default is cleared before saving, so one write stores both changes and the
        // file does not name a default lens that is gone.
        if (ui.default_graph_lens && quillery_core::eq_ignore_ascii_case(*ui.default_graph_lens, *req.delete_lens))
            ui.default_graph_lens.reset();
        if (save_ui_state(vault, ui, cache)) cache.status = "Removed lens “" + *req.delete_lens + "”";
    }
    if (req.save_lens) {
        // Only opens the naming window with a suggested name; the lens itself is stored by
        // save_lens_from_window.
        cache.lens_name_text = graph_view::suggested_lens_name(cache.filter, cache.cluster_mode);
        cache.lens_dialog_open = true;
    }
}

// Stores the current switches under the trimmed name. A blank name returns false and leaves the
// window open. Otherwise it returns true and closes the window even if the write failed: the lens
// is then in memory and the status tells of the failure.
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
    // The window sizes itself to its content, so it is centred anew in each frame by its midpoint
    // rather than its corner.
    ImGui::SetNextWindowPos(ImVec2(main->Pos.x + main->Size.x * 0.5f, main->Pos.y + main->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Save graph lens", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    // The three entries are the field and the two buttons, numbered 0 to 2 in the calls below; a
    // further control would need a larger count.
    widgets::KeyRing ring(3, 0);
    ImGui::TextUnformatted("Name");
    ring.field(0, "##lens_name", cache.lens_name_text, {.width = 240});
    const bool save = ring.button(1, "Save");
    ImGui::SameLine();
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    ImGui::End();
    // Cancel is tested first, so nothing is stored if both are reported in the same frame.
    if (cancel)
        cache.lens_dialog_open = false;
    else if (save)
        save_lens_from_window(vault, cache, ui);
}

}  // namespace

// ---- Export ----------------------------------------------------------------------------------

std::string export_outline(const GraphLayoutCache& cache, const std::vector<const GraphNode*>& nodes,
                           const std::vector<const GraphEdge*>& edges, const gui::GraphPageEnv& env) {
    const std::string text = graph_view::export_outline_text(nodes, edges, cache.filter);
    std::optional<std::filesystem::path> target;
    // Without a save dialog in env the target stays empty, which is reported just like a dialog
    // the user cancelled.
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
    // The path counts notes, and hops are the steps between them: 4 notes give 3 hops. The test
    // for more than zero also keeps the unsigned subtraction from wrapping round.
    if (path_ids > 0) line += " · path " + std::to_string(path_ids - 1) + " hops";
    text_colored(11, fonts::Family::Sans, theme::TEXT_MUTED, line);
    if (cache.status) text_colored(11, fonts::Family::Sans, theme::ACCENT, *cache.status);
    if (cache.no_path)
        text_colored(11, fonts::Family::Sans, theme::TEXT_MUTED, "No path between those notes (disconnected).");
    ImGui::Dummy(ImVec2(0, 8));
}

void centered(const std::string& text, float size, fonts::Family family, ImU32 color) {
    // The font is pushed before measuring, since the width depends on it. A text of 100 in a space
    // of 300 moves right by 100; one wider than the space is not moved and starts at the left.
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

}  // namespace

void paint_graph_loading(const GraphLayoutCache& cache) {
    // The order of the tests follows the stages: a pending reload comes first even if older notes
    // are still held, and "Computing layout…" needs loaded notes.
    const char* message = cache.reload_pending ? "Loading notes and links…"
                          : cache.nodes.empty() ? "Preparing…"
                                                : "Computing layout…";
    text_colored(11, fonts::Family::Sans, theme::ACCENT, std::string("Building graph · ") + message);
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    // In a tiny window the free space can reach zero or less; the floor keeps the rectangle valid.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    // The draw list paints in the order of the calls, so the background and border are added
    // before the spinner and the texts that lie on them.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 rmax(origin.x + size.x, origin.y + size.y);
    dl->AddRectFilled(origin, rmax, theme::PAGE_BG);
    dl->AddRect(origin, rmax, theme::rgb(0x262626), 0, 0, 1.0f);
    ImGui::BeginGroup();
    // Puts the spinner a little above the middle: a height of 400 gives 164. Below a height of 136
    // the floor of 32 applies instead.
    ImGui::Dummy(ImVec2(0, std::max(size.y / 2 - 36, 32.0f)));
    // A spinner: an arc that turns with the clock.
    {
        const float radius = 10;
        const ImVec2 c(origin.x + size.x * 0.5f, ImGui::GetCursorScreenPos().y + radius);
        // The angle comes from the elapsed time, not from a frame count, so the speed does not
        // depend on the frame rate. At 6 radians a second a turn takes about 1.05 s, and the arc
        // of 4.2 radians covers about two thirds of the circle.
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
    // Without input nothing else would call for a new frame here; this keeps the spinner turning
    // and the loading gate being checked.
    request_redraw();
}

// The header is drawn before any early return, so the page can be closed while it is still
// loading; the action then goes back with the placeholder frame.
GraphPageAction show_graph_page(const quillery_core::Vault& vault, const std::optional<std::string>& open_note,
                                GraphLayoutCache& cache, VaultUiState& ui, const gui::GraphPageEnv& env) {
    GraphPageAction action;
    cache.at_rest = false;  // until the canvas is drawn
    // Happens once per setting of the flag: dimming starts on if a note is open, and after that
    // the Focus button decides.
    if (cache.focus_dim_init) {
        cache.focus_dim = open_note.has_value();
        cache.focus_dim_init = false;
    }
    if (cache.apply_default_lens) {
        // Cleared before the lookup, so a default that names no existing lens is not searched for
        // again in each frame. This runs ahead of the header, whose labels then already show the
        // lens's switches.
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
        // The tests run in this order on purpose: the result is installed only once the time is up
        // and the worker is done. A job finished after 20 ms waits until 50 ms, one that takes 200
        // ms holds the placeholder that long. start_job is called in each waiting frame and has to
        // leave cache.job set, as it is dereferenced here.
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
    // The frame graph holds indexes, which are turned into pointers into cache.nodes and
    // cache.edges. Those hold only until either list changes, so f is built anew each frame and
    // must not be kept.
    const FrameGraph& fg = cache.frame_graph();
    FrameValues f{fg, {}, {}};
    f.nodes.reserve(fg.nodes.size());
    for (std::uint32_t i : fg.nodes) f.nodes.push_back(&cache.nodes[i]);
    f.edges.reserve(fg.edges.size());
    for (std::uint32_t e : fg.edges) f.edges.push_back(&cache.edges[e]);

    info_lines(cache, fg, cache.path ? cache.path->size() : 0);

    if (req.export_outline) {
        // The text is copied to the status before it is moved into the action. The information
        // lines are already drawn by now, so it shows up there from the next frame on.
        std::string result = export_outline(cache, f.nodes, f.edges, env);
        cache.status = result;
        action.value = GraphPageAction::Status{std::move(result)};
    }

    if (f.nodes.empty()) {
        cache.loading_deadline.reset();
        // With no visible notes there may be no positions either, and the gate above would then
        // take the page for unloaded and start over in the next frame. This flag lets it pass.
        cache.empty_settled = true;
        empty_state(cache);
        return action;
    }

    if (cache.layout_needs_recompute(fg.fingerprint)) {
        // The visible set changed without a reset: lay it out anew behind the placeholder.
        cache.layout_reset();
        // The time counts from this frame: the gate sets a deadline only if there is none, so it
        // does not start another 50 ms.
        cache.loading_deadline = env.now() + kPlaceholderTime;
        cache.start_job(vault.root, env.wake);
        paint_graph_loading(cache);
        return action;
    }
    // Also reached in the frame in which the gate opens, when the deadline has already passed.
    // Left in place, it would let a load starting in the next frame skip its minimum time.
    cache.loading_deadline.reset();

    show_canvas(cache, f, open_note, action);
    return action;
}

}  // namespace ulvo_quillery::graph_panel
