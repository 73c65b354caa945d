// The editor views in a real window (under Xvfb): draws a note in the editor pane with its tags,
// the find bar, the hand-off panel and the completion popup, and checks in a screenshot that each
// view's place shows its rows of text. Skipped without an X display. QUILLERY_SHOT_DIR keeps the
// picture (editor_views.png) for a look.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "completion_popup.hpp"
#include "demo_driver.hpp"
#include "editor_pane.hpp"
#include "find_bar.hpp"
#include "fonts.hpp"
#include "glfw_window.hpp"
#include "handoff_panel.hpp"
#include "image_decode.hpp"
#include "tag_editor.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

const char* kBody =
    "# Release plan\n"
    "\n"
    "Ship the editor with [[Roadmap]] and [[Unknown note]] links, and check the café menu 😀 漢字.\n"
    "\n"
    "- write the widget\n"
    "- measure a 1 MB note\n"
    "  - keystroke under 2 ms\n"
    "\n"
    "> A quote that is long enough to wrap at the width of the editor column, so that soft wrap shows "
    "on more than one row without any sideways scrolling.\n"
    "\n"
    "| Step | Owner |\n"
    "|------|-------|\n"
    "| wire | window |\n"
    "\n"
    "```\n"
    "int main() { return 0; }\n"
    "```\n"
    "![chart](images/chart.png)\n";

struct ShotApp : glfw_window::WindowApp {
    viewport::Viewport& view;
    std::filesystem::path out;
    bool* saved;
    int frames = 0;
    editor_pane::EditorPaneState pane;
    quillery_editor::buffer::EditorBuffer buffer;
    find_bar::FindState find;
    std::string tag_input = "ro";
    completion::CompletionState completion;
    // Where each view was drawn in the last frame (screen points: x0 y0 x1 y1).
    std::map<std::string, ImVec4> regions;

    ShotApp(viewport::Viewport& v, std::filesystem::path o, bool* s) : view(v), out(std::move(o)), saved(s) {
        buffer.note_id = "n1";
        buffer.title = "Release plan for the editor widget, with a title long enough to be cut before the buttons";
        buffer.text = kBody;
        buffer.tags = {"work", "term", "release"};
        find.open = true;
        find.query = "plan";
    }

    // Draws `view` and notes the band of the panel it took, the panel's whole width.
    template <class View>
    auto band(const char* name, View&& view) {
        const float x0 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
        const float x1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const float y0 = ImGui::GetCursorScreenPos().y;
        auto result = view();
        regions[name] = ImVec4(x0, y0, x1, ImGui::GetCursorScreenPos().y);
        return result;
    }

    void frame(ImGuiContext* ctx, window_show::WindowFrame&) override {
        theme::begin_central_panel("##central");
        band("find", [&] { return find_bar::show_find_bar(find, buffer.text); });
        const auto tags = band("tags", [&] { return tag_editor::show_tag_editor(buffer, tag_input, completion.active); });
        ImGui::Dummy(ImVec2(0, 6));
        band("handoff", [&] {
            handoff_panel::show_terminal_handoff(buffer.title);
            return 0;
        });
        ImGui::Dummy(ImVec2(0, 4));
        std::optional<std::pair<std::size_t, std::size_t>> sel;
        if (frames == 1) sel = std::make_pair(std::size_t{41}, std::size_t{41});
        const auto out_ed = band("editor", [&] {
            return editor_pane::show_note_editor(
                pane, buffer, [](std::string_view) { return std::optional<std::string>(); }, "editor_body", false, sel, 20);
        });
        ImGui::End();
        (void)tags;
        if (frames == 2 && out_ed.caret_screen_pos) {
            completion.set_query({"Ro", 3, 5, completion::CompletionKind::WikiLink}, std::nullopt,
                                 out_ed.caret_screen_pos->x, out_ed.caret_screen_pos->y);
            completion.set_items({{"n2", "Roadmap", "Roadmap", std::nullopt, completion::CompletionItemKind::Note, ""},
                                  {"create:Ro", "Create note \"Ro\"", "Ro", std::string("New note · stay here"),
                                   completion::CompletionItemKind::CreateNote, "Ro"}});
        }
        completion_popup::show_completion_popup(ctx, completion);
        if (const ImGuiWindow* popup = ImGui::FindWindowByName("##quillery_completion_popup"); popup && popup->Active)
            regions["popup"] = ImVec4(popup->Pos.x, popup->Pos.y, popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y);
        else
            regions.erase("popup");
        ++frames;
        if (frames == 6) view.request_screenshot();
        if (const viewport::Image* shot = view.screenshot_event()) {
            demo::write_png(out / "editor_views.png", *shot);
            // The views' places, in the screenshot's pixels.
            std::ofstream places(out / "editor_views.regions");
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            const float sx = static_cast<float>(shot->width) / display.x, sy = static_cast<float>(shot->height) / display.y;
            for (const auto& [name, r] : regions)
                places << name << ' ' << r.x * sx << ' ' << r.y * sy << ' ' << r.z * sx << ' ' << r.w * sy << '\n';
            *saved = true;
            view.close();
        }
        view.request_redraw();
    }
    double idle_interval() const override { return 0.01; }
};

// The rows of text in a rectangle of a picture: runs of pixel rows holding ink (pixels far from
// the rectangle's most common colour, its background), and the ink pixels in all. Columns inked
// almost all the way down (a frame's sides, a scroll bar) and rows inked almost all the way across
// (a frame's top and bottom) are no text, and neither is what lies in `covered` (another view
// drawn over this one).
struct Ink {
    int bands = 0;
    int pixels = 0;
};
Ink ink_in(const image_decode::Pixels& p, int x0, int y0, int x1, int y1, std::array<int, 4> covered = {}) {
    x0 = std::clamp(x0, 0, static_cast<int>(p.width));
    x1 = std::clamp(x1, 0, static_cast<int>(p.width));
    y0 = std::clamp(y0, 0, static_cast<int>(p.height));
    y1 = std::clamp(y1, 0, static_cast<int>(p.height));
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return {};
    auto at = [&](int x, int y) { return &p.rgba[(static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4]; };
    std::map<std::uint32_t, int> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* c = at(x, y);
            ++counts[static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2])];
        }
    const std::uint32_t bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    std::vector<char> inked(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<int> column(static_cast<std::size_t>(w));
    auto hidden = [&](int x, int y) { return x >= covered[0] && x < covered[2] && y >= covered[1] && y < covered[3]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (hidden(x0 + x, y0 + y)) continue;
            const std::uint8_t* c = at(x0 + x, y0 + y);
            const int d = std::abs(c[0] - static_cast<int>(bg >> 16 & 0xFF)) + std::abs(c[1] - static_cast<int>(bg >> 8 & 0xFF)) +
                          std::abs(c[2] - static_cast<int>(bg & 0xFF));
            if (d > 96) inked[static_cast<std::size_t>(y * w + x)] = 1, ++column[static_cast<std::size_t>(x)];
        }
    Ink ink;
    bool in_band = false;
    for (int y = 0; y < h; ++y) {
        int row = 0;
        for (int x = 0; x < w; ++x)
            if (inked[static_cast<std::size_t>(y * w + x)] && column[static_cast<std::size_t>(x)] < h * 9 / 10) ++row;
        const bool text = row >= 3 && row < w * 9 / 10;
        if (text) ink.pixels += row;
        if (text && !in_band) ++ink.bands;
        in_band = text;
    }
    return ink;
}

}  // namespace

TEST(EditorXvfb, DrawsTheEditorViewsInARealWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    const char* keep = std::getenv("QUILLERY_SHOT_DIR");
    const std::filesystem::path out = keep ? std::filesystem::path(keep) : std::filesystem::temp_directory_path();
    // The window runs in a child process: the GL driver's own allocations, which it never frees,
    // stay out of this process's leak check.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool saved = false;
        try {
            glfw_window::run_window({"Editor views", 900, 640},
                                    [&](ImGuiContext* ctx, window_show::WindowFrame&, viewport::Viewport& v) {
                                        fonts::load(*ImGui::GetIO().Fonts);
                                        theme::apply(ctx);
                                        return std::make_unique<ShotApp>(v, out, &saved);
                                    });
        } catch (...) {
            _exit(2);
        }
        _exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::optional<image_decode::Pixels> shot = image_decode::load_file(out / "editor_views.png");
    ASSERT_TRUE(shot) << "the screenshot is a picture";
    std::map<std::string, std::array<float, 4>> places;
    {
        std::ifstream in(out / "editor_views.regions");
        std::string name;
        std::array<float, 4> r{};
        while (in >> name >> r[0] >> r[1] >> r[2] >> r[3]) places[name] = r;
    }
    // Each view's place shows at least its rows of text: the body's many lines (a heading, a
    // wrapped paragraph, the list, the quote, the table and the fence), the two rows of the
    // completion popup, and a row in each of the others.
    const std::map<std::string, int> rows = {{"editor", 10}, {"popup", 2}, {"find", 1}, {"tags", 1}, {"handoff", 1}};
    for (const auto& [name, least] : rows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(places.contains(name)) << "the view was drawn";
        const auto& r = places[name];
        // The popup is drawn over the editor: the editor's rows are counted beside it.
        std::array<int, 4> covered{};
        if (name == "editor" && places.contains("popup"))
            for (int k = 0; k < 4; ++k) covered[static_cast<std::size_t>(k)] = static_cast<int>(places["popup"][static_cast<std::size_t>(k)]);
        const Ink ink = ink_in(*shot, static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]), static_cast<int>(r[3]), covered);
        EXPECT_GE(ink.bands, least);
        EXPECT_GE(ink.pixels, 40 * least);
    }
    if (!keep) {
        std::filesystem::remove(out / "editor_views.png");
        std::filesystem::remove(out / "editor_views.regions");
    }
}
