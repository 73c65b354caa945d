// The link-graph page on the headless host: loading gate, keyboard focus, Escape order, clicks,
// lenses and the export.
#include "graph_panel.hpp"

#include <gtest/gtest.h>
#include <thread>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "graph_view.hpp"
#include "theme.hpp"
#include "headless.hpp"
#include "viewport.hpp"
#include "window_fakes.hpp"
#include "cat.hpp"

namespace {

using namespace ulvo_quillery;
using gui::GraphLayoutCache;
using gui::GraphPageAction;
using namespace std::chrono_literals;

struct Page {
    quillery_test::TempVault v;
    headless::Host host{ImVec2(1000, 700)};
    GraphLayoutCache cache;
    vault_ui_state::VaultUiState ui;
    std::optional<std::string> open_note;
    std::chrono::steady_clock::time_point now{};
    gui::GraphPageEnv env;
    GraphPageAction last;
    std::vector<GraphPageAction> actions;
    ImVec2 canvas_min{}, canvas_size{};

    Page() {
        env.now = [this] { return now; };
    }

    void body() {
        const ImGuiViewport* main = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(main->Pos);
        ImGui::SetNextWindowSize(main->Size);
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        last = graph_panel::show_graph_page(v.vault, open_note, cache, ui, env);
        canvas_min = ImGui::GetItemRectMin();
        canvas_size = ImGui::GetItemRectSize();
        ImGui::End();
        actions.push_back(last);
    }
    void frame() {
        now += 20ms;
        host.frame([this] { body(); });
    }
    void tap(int key) {
        now += 20ms;
        host.tap(key, [this] { body(); });
    }
    // Frames until the placeholder has passed and the graph, laid out on its worker, is shown; a
    // failure of the test when it is not shown within the tests' wait limit.
    void settle() {
        const bool shown = quillery_test::wait_until([this] {
            frame();
            return !cache.reload_pending && !cache.loading_deadline && (!cache.positions.empty() || cache.empty_settled);
        }, quillery_test::wait_limit(), 1ms);
        if (!shown) ADD_FAILURE() << "the graph was not shown: still loading or laying out";
    }
    ImVec2 screen_of(const std::string& id) const {
        const auto p = cache.positions.at(id);
        const graph_layout::Point s = graph_view::to_screen(p, {canvas_min.x, canvas_min.y}, {canvas_size.x, canvas_size.y},
                                                            cache.pan, cache.zoom);
        return ImVec2(s.x, s.y);
    }
    void click(ImVec2 at) { host.click(at, [this] { frame(); }); }
};

bool is_close(const GraphPageAction& a) { return std::holds_alternative<GraphPageAction::Close>(a.value); }

// Alpha -> Beta -> Gamma, and Delta alone.
void chain(Page& p) {
    // Targets first, so that each link resolves when its note is written.
    p.v.add("c", "Gamma", "end", "work");
    p.v.add("b", "Beta", "to [[Gamma]]", "work");
    p.v.add("a", "Alpha", "to [[Beta]]");
    p.v.add("d", "Delta", "alone");
}

TEST(GraphPage, FirstOpeningShowsThePlaceholderThenTheFittedGraph) {
    Page p;
    chain(p);
    p.frame();
    EXPECT_TRUE(p.cache.reload_pending);
    ASSERT_TRUE(p.cache.loading_deadline);
    EXPECT_EQ(*p.cache.loading_deadline, p.now + 50ms);
    p.frame();  // 20 ms later: still waiting
    EXPECT_TRUE(p.cache.reload_pending);
    EXPECT_TRUE(p.cache.positions.empty());
    p.settle();  // past 50 ms and the worker done: loaded, laid out and fitted in one frame
    EXPECT_FALSE(p.cache.reload_pending);
    EXPECT_EQ(p.cache.nodes.size(), 4u);
    EXPECT_EQ(p.cache.positions.size(), 4u);
    EXPECT_FALSE(p.cache.fit_pending);
    EXPECT_FALSE(p.cache.loading_deadline);
    const auto laid_out = p.cache.positions;
    // Typing in the filter never moves a note; hiding isolates lays out anew behind the placeholder.
    p.cache.filter = "al";
    p.frame();
    EXPECT_EQ(p.cache.positions, laid_out);
    p.cache.hide_isolates = true;
    p.cache.layout_reset();
    p.frame();
    EXPECT_TRUE(p.cache.positions.empty());
    p.settle();
    EXPECT_EQ(p.cache.positions.size(), 3u);
}

// The page as the main window's central panel holds it: the sidebar's 260 points to the left, the
// title bar above and the bottom bar below, inner margin 12.
TEST(GraphPage, EveryHeaderControlStaysInsideThePageWithCloseAtTheRight) {
    for (const ImVec2 window : {ImVec2(800, 600), ImVec2(1100, 720)}) {
        quillery_test::TempVault v;
        headless::Host host{window};
        GraphLayoutCache cache;
        vault_ui_state::VaultUiState ui;
        std::vector<gui::GraphPageEnv::ControlRect> rects;
        gui::GraphPageEnv env;
        env.header_controls = &rects;
        const ImVec2 pos(260, 40), size(window.x - 260, window.y - 40 - 28);
        host.frame([&] {
            ImGui::SetNextWindowPos(pos);
            ImGui::SetNextWindowSize(size);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
            ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            rects.clear();
            graph_panel::show_graph_page(v.vault, std::nullopt, cache, ui, env);
            ImGui::End();
        });
        ASSERT_EQ(rects.size(), 10u) << "the filter and nine toolbar controls";
        const float left = pos.x + 12, right = pos.x + size.x - 12;
        for (const auto& r : rects) {
            EXPECT_GE(r.x0, left - 0.5f) << r.label << " at " << window.x;
            EXPECT_LE(r.x1, right + 0.5f) << r.label << " at " << window.x;
            for (const auto& o : rects) {
                if (&o == &r) continue;
                EXPECT_FALSE(r.x0 < o.x1 - 0.5f && o.x0 < r.x1 - 0.5f && r.y0 < o.y1 - 0.5f && o.y0 < r.y1 - 0.5f)
                    << r.label << " overlaps " << o.label << " at " << window.x;
            }
        }
        const auto& close = rects[1];
        EXPECT_EQ(close.label, "Close");
        EXPECT_NEAR(close.x1, right, 0.5f) << "Close stands at the far right";
        for (const auto& r : rects) EXPECT_LE(r.y0, rects.back().y1 + 80) << "the header stays a few rows high";
    }
}

TEST(GraphPage, EmptyStateShowsSteadily) {
    Page p;
    p.settle();
    ASSERT_TRUE(p.cache.nodes.empty());
    // Frame after frame the empty state stays: no new placeholder deadline in between.
    for (int i = 0; i < 10; i++) {
        p.now += 60ms;
        p.frame();
        EXPECT_FALSE(p.cache.loading_deadline) << i;
        EXPECT_TRUE(p.cache.empty_settled);
    }
    // A reset (a toolbar action or a lens) brings the placeholder back once.
    p.cache.layout_reset();
    p.frame();
    EXPECT_TRUE(p.cache.loading_deadline);
}

TEST(GraphPage, EscapeClearsThePathThenTheFilterThenCloses) {
    Page p;
    chain(p);
    p.settle();
    p.cache.path = std::vector<std::string>{"a", "b"};
    p.cache.status = "Path: a → b (1 hops)";
    p.cache.filter = "zzz";
    p.frame();
    p.tap(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(p.cache.path);
    EXPECT_FALSE(p.cache.status);
    EXPECT_EQ(p.cache.filter, "zzz");
    EXPECT_FALSE(std::any_of(p.actions.begin(), p.actions.end(), is_close));
    p.tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(p.cache.filter, "");
    EXPECT_FALSE(std::any_of(p.actions.begin(), p.actions.end(), is_close));
    p.tap(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(std::any_of(p.actions.begin(), p.actions.end(), is_close));
}

TEST(GraphPage, TheFilterIsSearchedOnAWorkerAndOnlyItsNewestMatchesAreShown) {
    Page p;
    chain(p);
    p.settle();
    auto shown = [&](const std::string& q) {
        return quillery_test::wait_until([&] {
            p.frame();
            return p.cache.filter_shown && p.cache.filter_shown->query == q;
        });
    };
    p.cache.filter = "GAM";
    ASSERT_TRUE(shown("GAM"));
    EXPECT_EQ(p.cache.kbd_focus, "c") << "the first match takes the keyboard focus";
    p.cache.filter = "zzz";
    ASSERT_TRUE(shown("zzz"));
    EXPECT_FALSE(p.cache.kbd_focus) << "a filter that matches nothing leaves no focus";
    // Cleared before the worker answers: the late answer is dropped and the clear shows at once.
    p.cache.filter = "work";
    p.frame();
    p.cache.filter.clear();
    p.frame();
    ASSERT_TRUE(p.cache.filter_runner->wait_idle(quillery_test::wait_limit()));
    p.frame();
    ASSERT_TRUE(p.cache.filter_shown);
    EXPECT_EQ(p.cache.filter_shown->query, "");
    EXPECT_TRUE(p.cache.kbd_focus);
}

TEST(GraphPage, TypingInTheLensNameFieldReachesTheField) {
    Page p;
    chain(p);
    p.settle();
    const auto focus_before = p.cache.kbd_focus;
    ASSERT_TRUE(focus_before);
    graph_panel::PageRequests req;
    req.save_lens = true;
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, req);
    EXPECT_EQ(p.cache.lens_name_text, "Lens");
    p.frame();
    p.frame();
    // The offered name is selected when the field takes the focus: typing replaces it.
    p.host.type("Mine");
    p.frame();
    EXPECT_EQ(p.cache.lens_name_text, "Mine");
    p.host.type("ä");
    p.frame();
    EXPECT_EQ(p.cache.lens_name_text, "Mineä");
    // Keys typed into the field do not act on the canvas.
    p.tap(GLFW_KEY_TAB);
    p.tap(GLFW_KEY_RIGHT);
    p.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(p.cache.kbd_focus, focus_before);
    EXPECT_FALSE(std::any_of(p.actions.begin(), p.actions.end(), [](const GraphPageAction& a) {
        return std::holds_alternative<GraphPageAction::OpenNote>(a.value);
    }));
    EXPECT_EQ(p.cache.filter, "");
    // Tab moved the keyboard from the field to "Save"; Enter pressed it.
    EXPECT_FALSE(p.cache.lens_dialog_open);
}

TEST(GraphPage, KeysInTheFilterFieldDoNotActOnTheCanvas) {
    Page p;
    chain(p);
    p.settle();
    // The filter field sits right of the title in the header row.
    p.click(ImVec2(170, 18));
    p.host.type("e");
    p.frame();
    ASSERT_TRUE(p.cache.filter_has_focus);
    EXPECT_EQ(p.cache.filter, "e");
    const auto focus = p.cache.kbd_focus;
    p.actions.clear();
    p.tap(GLFW_KEY_TAB);
    p.tap(GLFW_KEY_DOWN);
    p.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(p.cache.kbd_focus, focus);
    EXPECT_FALSE(std::any_of(p.actions.begin(), p.actions.end(), [](const GraphPageAction& a) {
        return !std::holds_alternative<GraphPageAction::None>(a.value);
    }));
}

TEST(GraphPage, ClickOpensTheNoteThePointerHovers) {
    Page p;
    chain(p);
    p.settle();
    // Put Beta 10 points right of Alpha: Beta is drawn later, but a pointer 3 points right of
    // Alpha's centre is nearer to Alpha, which hover highlights and the click must open.
    p.cache.positions["a"] = {0.5f, 0.5f};
    p.cache.positions["b"] = {0.5f + 10.0f / (p.canvas_size.x * p.cache.zoom), 0.5f};
    p.frame();
    const ImVec2 a = p.screen_of("a");
    p.actions.clear();
    p.click(ImVec2(a.x + 3, a.y));
    auto opened = std::find_if(p.actions.begin(), p.actions.end(), [](const GraphPageAction& x) {
        return std::holds_alternative<GraphPageAction::OpenNote>(x.value);
    });
    ASSERT_NE(opened, p.actions.end());
    EXPECT_EQ(std::get<GraphPageAction::OpenNote>(opened->value).id, "a");
}

TEST(GraphPage, ClickDuringAPathPickFinishesIt) {
    Page p;
    chain(p);
    p.open_note = "a";
    p.settle();
    p.cache.toggle_path_pick(p.open_note);
    EXPECT_EQ(p.cache.status, "Path: click a second note (Esc cancels)");
    p.frame();
    p.click(p.screen_of("c"));
    EXPECT_EQ(p.cache.path, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.cache.status, "Path: a → c (2 hops)");
    p.cache.toggle_path_pick(std::string("d"));  // the Path button first clears the shown path
    EXPECT_FALSE(p.cache.path);
    EXPECT_FALSE(p.cache.status);
    p.cache.toggle_path_pick(std::string("d"));
    p.cache.finish_path_pick("a", {});
    EXPECT_TRUE(p.cache.no_path);
    EXPECT_EQ(p.cache.status, "No path between those notes");
}

// A drag of 40 points: pressed on a note (or just outside its radius-14 circle) it moves that note
// alone by the drag; pressed on empty canvas it pans the whole picture by the drag and moves no note.
TEST(GraphPage, DraggingOnEmptyCanvasPansAndOnANoteMovesIt) {
    struct Row {
        const char* name;
        bool on_note;  // pressed 19 points right of Alpha's centre, else on the emptiest spot
    };
    for (const Row& row : {Row{"move", true}, Row{"pan", false}}) {
        SCOPED_TRACE(row.name);
        Page p;
        chain(p);
        p.settle();
        ImVec2 press = p.screen_of("a");
        press.x += 19;
        if (!row.on_note) {
            // The canvas point farthest from every note, with room for the drag on its right.
            float best = -1;
            for (float x = p.canvas_min.x + 10; x < p.canvas_min.x + p.canvas_size.x - 60; x += 10)
                for (float y = p.canvas_min.y + 10; y < p.canvas_min.y + p.canvas_size.y - 10; y += 10) {
                    float nearest = FLT_MAX;
                    for (const auto& [id, unused] : p.cache.positions) {
                        const ImVec2 s = p.screen_of(id);
                        nearest = std::min(nearest, std::hypot(s.x - x, s.y - y));
                    }
                    if (nearest > best) {
                        best = nearest;
                        press = ImVec2(x, y);
                    }
                }
            ASSERT_GT(best, 40) << "no empty spot on the canvas";
        }
        const auto positions = p.cache.positions;
        const graph_layout::Point pan = p.cache.pan;
        const float unit = p.canvas_size.x * p.cache.zoom;  // points per layout unit
        p.host.mouse_move(press);
        p.frame();
        p.host.mouse_button(0, true);
        p.frame();
        p.host.mouse_move(ImVec2(press.x + 40, press.y));
        p.frame();
        p.host.mouse_button(0, false);
        p.frame();
        EXPECT_FALSE(p.cache.drag_node);
        EXPECT_NEAR(p.cache.pan.x, pan.x + (row.on_note ? 0 : 40 / unit), 1e-4);
        EXPECT_NEAR(p.cache.pan.y, pan.y, 1e-4);
        for (const auto& [id, was] : positions) {
            SCOPED_TRACE(id);
            const bool moved = row.on_note && id == "a";
            EXPECT_NEAR(p.cache.positions.at(id).x, was.x + (moved ? 40 / unit : 0), 1e-4);
            EXPECT_NEAR(p.cache.positions.at(id).y, was.y, 1e-4);
        }
    }
}

// A viewport with off-screen pictures that keeps, per picture, the vertices painted into it in
// drawing order (position, texture place, colour), as GL would draw them.
struct Vertex {
    float x, y, u, v;
    ImU32 col;
    bool operator==(const Vertex&) const = default;
};
void append_drawn(std::vector<Vertex>& out, const ImDrawList& list, float min_clip_y = -FLT_MAX) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.ClipRect.y < min_clip_y) continue;
        for (unsigned k = 0; k < cmd.ElemCount; k++) {
            const ImDrawVert& d = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + k]];
            out.push_back({d.pos.x, d.pos.y, d.uv.x, d.uv.y, d.col});
        }
    }
}

class FakePictures : public quillery_test::NullViewport {
public:
    bool has_offscreen_pictures() const override { return true; }
    void paint_offscreen(int slot, const ImDrawList* list, bool clear) override {
        if (clear) picture[slot].clear();
        append_drawn(picture[slot], *list);
        paints++;
    }
    ImTextureID offscreen_texture(int slot) override { return texture(slot); }
    double offscreen_paint_ms() const override { return paint_ms; }
    static ImTextureID texture(int slot) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0x100 + slot)); }
    std::vector<Vertex> picture[2];
    int paints = 0;
    double paint_ms = 0;  // what the renderer is said to take: a slow one gets small slices
};

// The canvas's own drawing in the window's list: the commands clipped to the canvas.
std::vector<Vertex> canvas_drawn(Page& p, ImTextureID* texture = nullptr) {
    std::vector<Vertex> out;
    ImDrawData* dd = p.host.draw_data();
    for (int i = 0; i < dd->CmdListsCount; i++) {
        append_drawn(out, *dd->CmdLists[i], p.canvas_min.y - 0.5f);
        if (texture)
            for (const ImDrawCmd& cmd : dd->CmdLists[i]->CmdBuffer)
                if (cmd.ClipRect.y >= p.canvas_min.y - 0.5f && cmd.ElemCount > 0) *texture = cmd.TextureId;
    }
    return out;
}

// A picture holds the canvas's background and outline, then exactly what the canvas draws.
void expect_picture_of(const std::vector<Vertex>& picture, const std::vector<Vertex>& direct) {
    ASSERT_GT(direct.size(), 100u);
    ASSERT_GE(picture.size(), direct.size());
    EXPECT_LT(picture.size() - direct.size(), 128u);  // a rectangle and its outline
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), picture.end() - static_cast<std::ptrdiff_t>(direct.size())));
}

TEST(GraphPage, TheCanvasPaintedOffScreenIsWhatItWouldDrawAndIsRepaintedOnlyWhenItChanges) {
    // The same page drawn twice, on a host without pictures and on one with them.
    Page direct, offscreen;
    FakePictures pictures;
    viewport::attach(offscreen.host.context(), &pictures);
    for (Page* p : {&direct, &offscreen}) {
        chain(*p);
        for (int i = 0; i < 12; i++)
            p->v.add(quillery_test::cat("x", i), quillery_test::cat("Extra ", i), "to [[Alpha]] and [[Gamma]]");
        p->open_note = "b";
        p->settle();
        p->frame();
    }
    ASSERT_EQ(direct.cache.positions, offscreen.cache.positions);
    // Frames until the first picture is whole (each frame paints a slice).
    ASSERT_GT(pictures.paints, 0);
    for (int i = 0; i < 100; i++) {
        const int before = pictures.paints;
        offscreen.frame();
        if (pictures.paints == before) break;
    }
    ImTextureID shown = nullptr;
    const std::vector<Vertex> on_screen = canvas_drawn(offscreen, &shown);
    EXPECT_EQ(on_screen.size(), 6u);  // one image over the canvas
    ASSERT_EQ(shown, FakePictures::texture(0));
    expect_picture_of(pictures.picture[0], canvas_drawn(direct));

    // Nothing changed: nothing is painted.
    const int painted = pictures.paints;
    offscreen.frame();
    offscreen.frame();
    EXPECT_EQ(pictures.paints, painted);

    // The pointer on a note: its neighbourhood lights up in the other picture, shown once whole.
    for (Page* p : {&direct, &offscreen}) {
        p->host.mouse_move(p->screen_of("c"));
        p->frame();
        p->frame();
    }
    for (int i = 0; i < 100; i++) {
        const int before = pictures.paints;
        offscreen.frame();
        if (pictures.paints == before) break;
    }
    canvas_drawn(offscreen, &shown);
    ASSERT_EQ(shown, FakePictures::texture(1));
    expect_picture_of(pictures.picture[1], canvas_drawn(direct));
    EXPECT_NE(pictures.picture[0], pictures.picture[1]);
    viewport::attach(offscreen.host.context(), nullptr);
}

// Runs frames until the canvas no longer asks for more (its picture is whole); false when it still
// does after many.
bool until_painted(Page& p, const FakePictures& pictures) {
    for (int i = 0; i < 500; i++) {
        const int before = pictures.redraws;
        p.frame();
        if (pictures.redraws == before) return true;
    }
    return false;
}

bool vertex_less(const Vertex& a, const Vertex& b) {
    return std::tie(a.x, a.y, a.u, a.v, a.col) < std::tie(b.x, b.y, b.u, b.v, b.col);
}

// What the canvas draws besides its image: the vertices of the commands on other textures.
struct Shown {
    std::vector<ImTextureID> images;  // the textures drawn as images, in order
    std::vector<Vertex> image;        // the image quads' vertices
    std::vector<Vertex> over;         // everything else, drawn over them
};
// The canvas's background colour, at any opacity (anti-aliased edges fade out).
bool is_background(const Vertex& v) { return (v.col & ~IM_COL32_A_MASK) == (theme::PAGE_BG & ~IM_COL32_A_MASK); }
Shown canvas_shown(Page& p) {
    Shown out;
    ImDrawData* dd = p.host.draw_data();
    for (int i = 0; i < dd->CmdListsCount; i++) {
        const ImDrawList& list = *dd->CmdLists[i];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.ClipRect.y < p.canvas_min.y - 0.5f || cmd.ElemCount == 0) continue;
            const bool image = cmd.TextureId == FakePictures::texture(0) || cmd.TextureId == FakePictures::texture(1);
            if (image) out.images.push_back(cmd.TextureId);
            for (unsigned k = 0; k < cmd.ElemCount; k++) {
                const ImDrawVert& d = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + k]];
                (image ? out.image : out.over).push_back({d.pos.x, d.pos.y, d.uv.x, d.uv.y, d.col});
            }
        }
    }
    return out;
}

// A graph large enough that a picture takes several slices on a slow renderer: every note links
// to two others.
void large_graph(Page& p, int notes) {
    for (int i = 0; i < notes; i++) p.cache.nodes.push_back({quillery_test::cat("n", i), quillery_test::cat("Note ", i), {}, ""});
    for (int i = 0; i < notes; i++) {
        p.cache.edges.push_back({quillery_test::cat("n", i), quillery_test::cat("n", (i * 7 + 3) % notes)});
        p.cache.edges.push_back({quillery_test::cat("n", i), quillery_test::cat("n", (i * 13 + 5) % notes)});
    }
    p.cache.reload_pending = false;
}

TEST(GraphPage, WhileThePictureIsMadeFocusHoverWheelAndDragShowAtOnceAndItSettlesOnTheDirectDrawing) {
    Page direct, offscreen;
    FakePictures pictures;
    pictures.paint_ms = 1000;
    viewport::attach(offscreen.host.context(), &pictures);
    for (Page* p : {&direct, &offscreen}) {
        large_graph(*p, 900);
        p->settle();
        p->frame();
    }
    ASSERT_EQ(direct.cache.positions, offscreen.cache.positions);
    ASSERT_TRUE(until_painted(offscreen, pictures));
    ASSERT_EQ(canvas_shown(offscreen).images, std::vector<ImTextureID>{FakePictures::texture(0)});
    // Both pages get the same input; the one with pictures may run extra frames to settle.
    auto both = [&](auto&& input) {
        for (Page* p : {&direct, &offscreen}) {
            input(*p);
            p->frame();
        }
    };
    // The settled canvas is one picture alone, and that is what the canvas draws directly.
    auto settles_on_direct = [&] {
        ASSERT_TRUE(until_painted(offscreen, pictures));
        const Shown shown = canvas_shown(offscreen);
        ASSERT_EQ(shown.images.size(), 1u);
        EXPECT_TRUE(shown.over.empty());
        expect_picture_of(pictures.picture[shown.images[0] == FakePictures::texture(0) ? 0 : 1], canvas_drawn(direct));
    };

    // What is drawn over a picture is what the canvas draws, but for the background laid over
    // marks that have ended.
    auto over_is_drawn_directly = [&](const Shown& shown) {
        std::vector<Vertex> over, all = canvas_drawn(direct);
        std::copy_if(shown.over.begin(), shown.over.end(), std::back_inserter(over),
                     [](const Vertex& v) { return !is_background(v); });
        std::sort(over.begin(), over.end(), vertex_less);
        std::sort(all.begin(), all.end(), vertex_less);
        return std::includes(all.begin(), all.end(), over.begin(), over.end(), vertex_less);
    };

    // Tab moves the keyboard focus: in the very next frames the two notes are drawn over the old
    // picture, the new one with its ring, the old one without (its ring covered).
    const ImU32 ring = IM_COL32(0x5E, 0xEA, 0xD4, 0xFF);
    auto ring_near = [&](const Shown& shown, ImVec2 at) {
        return std::any_of(shown.over.begin(), shown.over.end(), [&](const Vertex& v) {
            return v.col == ring && std::hypot(v.x - at.x, v.y - at.y) < 30;
        });
    };
    const std::optional<std::string> focus_before = offscreen.cache.kbd_focus;
    ASSERT_TRUE(focus_before);
    const std::vector<ImTextureID> before_tab = canvas_shown(offscreen).images;
    for (Page* p : {&direct, &offscreen}) p->tap(GLFW_KEY_TAB);
    ASSERT_TRUE(offscreen.cache.kbd_focus);
    ASSERT_NE(offscreen.cache.kbd_focus, focus_before);
    ASSERT_EQ(direct.cache.kbd_focus, offscreen.cache.kbd_focus);
    {
        const Shown shown = canvas_shown(offscreen);
        EXPECT_EQ(shown.images, before_tab);
        EXPECT_TRUE(ring_near(shown, offscreen.screen_of(*offscreen.cache.kbd_focus)));
        const ImVec2 old_at = offscreen.screen_of(*focus_before), new_at = offscreen.screen_of(*offscreen.cache.kbd_focus);
        if (std::hypot(old_at.x - new_at.x, old_at.y - new_at.y) > 60) {
            EXPECT_FALSE(ring_near(shown, old_at));
        }
        EXPECT_TRUE(std::any_of(shown.over.begin(), shown.over.end(), [&](const Vertex& v) {
            return is_background(v) && std::hypot(v.x - old_at.x, v.y - old_at.y) < 30;
        })) << "the old ring is covered";
        EXPECT_TRUE(over_is_drawn_directly(shown));
        EXPECT_TRUE(std::all_of(shown.over.begin(), shown.over.end(), [&](const Vertex& v) {
            return std::min(std::hypot(v.x - old_at.x, v.y - old_at.y), std::hypot(v.x - new_at.x, v.y - new_at.y)) < 100;
        })) << "only the two notes are drawn over the picture, not their links";
    }
    settles_on_direct();

    // Hover: in the very next frame the old picture shows with the hovered note, its neighbours
    // and its links drawn over it exactly as the canvas draws them.
    const std::string hovered = "n10";
    const ImTextureID settled = canvas_shown(offscreen).images.at(0);
    const ImTextureID spare = settled == FakePictures::texture(0) ? FakePictures::texture(1) : FakePictures::texture(0);
    both([&](Page& p) { p.host.mouse_move(p.screen_of(hovered)); });
    {
        const Shown shown = canvas_shown(offscreen);
        EXPECT_EQ(shown.images, std::vector<ImTextureID>{settled});
        ASSERT_FALSE(shown.over.empty());
        const ImU32 accent = IM_COL32(0xD4, 0xA5, 0xE8, 0xFF);
        EXPECT_TRUE(std::any_of(shown.over.begin(), shown.over.end(), [&](const Vertex& v) { return v.col == accent; }))
            << "the highlighted links and outline";
        EXPECT_TRUE(std::none_of(shown.over.begin(), shown.over.end(), is_background))
            << "nothing ended";
        EXPECT_TRUE(over_is_drawn_directly(shown));
    }
    offscreen.frame();
    EXPECT_EQ(canvas_shown(offscreen).images, std::vector<ImTextureID>{settled})
        << "the picture takes more than a frame, or this test shows nothing";
    settles_on_direct();
    EXPECT_EQ(canvas_shown(offscreen).images, std::vector<ImTextureID>{spare});

    // Leaving the note shows the picture without the hover again at once: it was kept.
    const int before_leave = pictures.paints;
    both([](Page& p) { p.host.mouse_move(ImVec2(p.canvas_min.x - 50, p.canvas_min.y + 50)); });
    EXPECT_EQ(pictures.paints, before_leave);
    EXPECT_EQ(canvas_shown(offscreen).images, std::vector<ImTextureID>{settled});
    EXPECT_TRUE(canvas_shown(offscreen).over.empty());

    // A wheel step over an empty spot: the picture is scaled about the canvas's centre at once.
    ImVec2 empty{};
    float farthest = 0;
    for (float x = 10; x < offscreen.canvas_size.x; x += 20)
        for (float y = 10; y < offscreen.canvas_size.y; y += 20) {
            const ImVec2 at(offscreen.canvas_min.x + x, offscreen.canvas_min.y + y);
            float nearest = FLT_MAX;
            for (const auto& [id, _] : offscreen.cache.positions) {
                const ImVec2 c = offscreen.screen_of(id);
                nearest = std::min(nearest, std::hypot(c.x - at.x, c.y - at.y));
            }
            if (nearest > farthest) farthest = nearest, empty = at;
        }
    ASSERT_GT(farthest, 50.0f);
    both([&](Page& p) { p.host.mouse_move(empty); });
    ASSERT_TRUE(until_painted(offscreen, pictures));
    const float zoom = offscreen.cache.zoom;
    both([](Page& p) { p.host.io().MouseWheel = 1; });
    ASSERT_GT(offscreen.cache.zoom, zoom);
    {
        const Shown shown = canvas_shown(offscreen);
        ASSERT_EQ(shown.images.size(), 1u);
        EXPECT_EQ(shown.image.size(), 6u);
        const ImVec2 c(offscreen.canvas_min.x + offscreen.canvas_size.x * 0.5f,
                       offscreen.canvas_min.y + offscreen.canvas_size.y * 0.5f);
        const float k = offscreen.cache.zoom / zoom;
        float min_x = FLT_MAX, max_x = -FLT_MAX;
        for (const Vertex& v : shown.image) min_x = std::min(min_x, v.x), max_x = std::max(max_x, v.x);
        // The picture covered the canvas (less its one-point outline): now k times as wide.
        EXPECT_NEAR(min_x, c.x - (c.x - offscreen.canvas_min.x) * k, 1.5f);
        EXPECT_NEAR(max_x, c.x + (c.x - offscreen.canvas_min.x) * k, 1.5f);
    }
    settles_on_direct();

    // Dragging a note: it and its links follow the pointer at once, drawn over a picture; once
    // the picture without them is made, further moves paint nothing.
    const std::string dragged = "n20";
    const ImVec2 from = offscreen.screen_of(dragged);
    both([&](Page& p) { p.host.mouse_move(from); });
    ASSERT_TRUE(until_painted(offscreen, pictures));
    both([](Page& p) { p.host.mouse_button(0, true); });
    ASSERT_TRUE(until_painted(offscreen, pictures));
    both([&](Page& p) { p.host.mouse_move(ImVec2(from.x + 40, from.y + 20)); });
    ASSERT_EQ(offscreen.cache.drag_node, dragged);
    auto drawn_at = [&](ImVec2 at) {
        const Shown shown = canvas_shown(offscreen);
        return std::any_of(shown.over.begin(), shown.over.end(),
                           [&](const Vertex& v) { return std::hypot(v.x - at.x, v.y - at.y) < 30; });
    };
    const ImVec2 moved = offscreen.screen_of(dragged);
    EXPECT_GT(moved.x, from.x + 30);
    EXPECT_TRUE(drawn_at(moved));
    ASSERT_TRUE(until_painted(offscreen, pictures));
    const int held = pictures.paints;
    both([&](Page& p) { p.host.mouse_move(ImVec2(from.x + 80, from.y + 30)); });
    offscreen.frame();
    EXPECT_EQ(pictures.paints, held) << "moving the dragged note repaints nothing";
    EXPECT_TRUE(drawn_at(offscreen.screen_of(dragged)));
    both([](Page& p) { p.host.mouse_button(0, false); });
    EXPECT_FALSE(offscreen.cache.drag_node);
    ASSERT_EQ(direct.cache.positions, offscreen.cache.positions);
    settles_on_direct();

    viewport::attach(offscreen.host.context(), nullptr);
}

TEST(GraphLenses, FailedSavesAreShownAndTheChangeStays) {
    Page p;
    // A folder where the file should be: every save fails.
    std::filesystem::create_directories(vault_ui_state::ui_state_path(p.v.root) / "blocker");
    p.ui.graph_lenses = {{"Work", "work", true, graph_layout::ClusterMode::Tag}, {"Other", "", false, graph_layout::ClusterMode::Off}};

    graph_panel::PageRequests set_default;
    set_default.set_default = "work";
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, set_default);
    EXPECT_EQ(p.ui.default_graph_lens, "work");
    ASSERT_TRUE(p.cache.status);
    EXPECT_EQ(p.cache.status->rfind("Could not save ui-state.json: ", 0), 0u) << *p.cache.status;

    p.cache.lens_name_text = "  New  ";
    p.cache.lens_dialog_open = true;
    EXPECT_TRUE(graph_panel::save_lens_from_window(p.v.vault, p.cache, p.ui));
    EXPECT_EQ(p.ui.graph_lenses.size(), 3u);
    EXPECT_EQ(p.cache.status->rfind("Could not save ui-state.json: ", 0), 0u);

    graph_panel::PageRequests del;
    del.delete_lens = "WORK";
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, del);
    EXPECT_EQ(p.ui.graph_lenses.size(), 2u);
    EXPECT_FALSE(p.ui.default_graph_lens);
    EXPECT_EQ(p.cache.status->rfind("Could not save ui-state.json: ", 0), 0u);
}

TEST(GraphLenses, SaveApplySetDefaultDelete) {
    Page p;
    chain(p);
    p.settle();
    // Save: an empty name is refused and the window stays open.
    p.cache.lens_dialog_open = true;
    p.cache.lens_name_text = "   ";
    EXPECT_FALSE(graph_panel::save_lens_from_window(p.v.vault, p.cache, p.ui));
    EXPECT_TRUE(p.cache.lens_dialog_open);
    p.cache.filter = "  be ";
    p.cache.cluster_mode = graph_layout::ClusterMode::Folder;
    graph_panel::PageRequests save;
    save.save_lens = true;
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, save);
    EXPECT_EQ(p.cache.lens_name_text, "be");
    EXPECT_TRUE(graph_panel::save_lens_from_window(p.v.vault, p.cache, p.ui));
    EXPECT_EQ(p.cache.status, "Saved lens “be”");
    EXPECT_FALSE(p.cache.lens_dialog_open);
    ASSERT_EQ(p.ui.graph_lenses.size(), 1u);
    EXPECT_EQ(p.ui.graph_lenses[0], (vault_ui_state::GraphLens{"be", "  be ", false, graph_layout::ClusterMode::Folder}));
    EXPECT_EQ(vault_ui_state::load_vault_ui_state(p.v.root), p.ui);

    // Apply: copies the lens, clears any path, resets the layout and asks for a fit.
    p.cache.filter.clear();
    p.cache.cluster_mode = graph_layout::ClusterMode::Off;
    p.cache.path = std::vector<std::string>{"a"};
    graph_panel::PageRequests apply;
    apply.apply_lens = "BE";
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, apply);
    EXPECT_EQ(p.cache.filter, "  be ");
    EXPECT_EQ(p.cache.cluster_mode, graph_layout::ClusterMode::Folder);
    EXPECT_FALSE(p.cache.path);
    EXPECT_TRUE(p.cache.positions.empty());
    EXPECT_TRUE(p.cache.fit_pending);
    EXPECT_EQ(p.cache.status, "Applied lens “BE”");

    graph_panel::PageRequests def;
    def.set_default = "be";
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, def);
    EXPECT_EQ(p.cache.status, "Default lens: be");
    // A fresh page state for the vault applies the default lens on its first frame.
    Page q;
    q.ui = p.ui;
    q.frame();
    EXPECT_EQ(q.cache.filter, "  be ");
    EXPECT_FALSE(q.cache.apply_default_lens);

    graph_panel::PageRequests del;
    del.delete_lens = "Be";
    graph_panel::carry_out_lens_requests(p.v.vault, p.cache, p.ui, del);
    EXPECT_EQ(p.cache.status, "Removed lens “Be”");
    EXPECT_TRUE(p.ui.graph_lenses.empty());
    EXPECT_FALSE(p.ui.default_graph_lens);
    EXPECT_EQ(vault_ui_state::load_vault_ui_state(p.v.root), p.ui);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GraphExport, WritesThroughATemporaryFileAndReportsEveryOutcome) {
    Page p;
    const graph_layout::GraphNode a{"a", "Alpha", {}, ""}, b{"b", "Beta", {"work"}, "Projects"};
    const graph_layout::GraphEdge ab{"a", "b"};
    const std::vector<const graph_layout::GraphNode*> nodes = {&a, &b};
    const std::vector<const graph_layout::GraphEdge*> edges = {&ab};
    const std::string expected =
        "# Graph export\n\n## Notes\n- [[Alpha]] (`root`)\n- [[Beta]] (`Projects` · work)\n\n## Links\n- [[Alpha]] → [[Beta]]\n";

    // No dialog answer: cancelled.
    EXPECT_EQ(graph_panel::export_outline(p.cache, nodes, edges, p.env), "Export cancelled");

    const std::filesystem::path dir = p.v.home.path() / "out";
    std::filesystem::create_directories(dir);
    const std::filesystem::path target = dir / "graph-export.md";
    {
        std::ofstream(target) << "old content that is longer than the new outline will ever be, by far, really";
    }
    gui::SaveDialogRequest asked;
    p.env.save_dialog = [&](const gui::SaveDialogRequest& r) -> std::optional<std::filesystem::path> {
        asked = r;
        return target;
    };
    EXPECT_EQ(graph_panel::export_outline(p.cache, nodes, edges, p.env), "Exported graph → " + target.string());
    EXPECT_EQ(asked.title, "Export graph outline");
    EXPECT_EQ(asked.suggested_name, "graph-export.md");
    EXPECT_EQ(asked.filter_name, "Markdown");
    EXPECT_EQ(asked.extension, "md");
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary file left

    // A target that cannot be replaced (a folder holding a file) fails and stays as it was.
    const std::filesystem::path blocked = dir / "blocked.md";
    std::filesystem::create_directories(blocked);
    { std::ofstream(blocked / "keep") << "kept"; }
    p.env.save_dialog = [&](const gui::SaveDialogRequest&) -> std::optional<std::filesystem::path> { return blocked; };
    const std::string result = graph_panel::export_outline(p.cache, nodes, edges, p.env);
    EXPECT_EQ(result.rfind("Write failed: ", 0), 0u) << result;
    EXPECT_EQ(read_file(blocked / "keep"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

}  // namespace
