// The editor views in a real window (under Xvfb): draws a note in the editor pane with its tags,
// the find bar, the hand-off panel and the completion popup, and saves a screenshot. Skipped
// without an X display. QUILLERY_SHOT_DIR keeps the picture (editor_views.png) for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "completion_popup.hpp"
#include "demo_driver.hpp"
#include "editor_pane.hpp"
#include "find_bar.hpp"
#include "fonts.hpp"
#include "glfw_window.hpp"
#include "handoff_panel.hpp"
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

    ShotApp(viewport::Viewport& v, std::filesystem::path o, bool* s) : view(v), out(std::move(o)), saved(s) {
        buffer.note_id = "n1";
        buffer.title = "Release plan for the editor widget, with a title long enough to be cut before the buttons";
        buffer.text = kBody;
        buffer.tags = {"work", "term", "release"};
        find.open = true;
        find.query = "plan";
    }

    void frame(ImGuiContext* ctx, window_show::WindowFrame&) override {
        theme::begin_central_panel("##central");
        const auto found = find_bar::show_find_bar(find, buffer.text);
        (void)found;
        const auto tags = tag_editor::show_tag_editor(buffer, tag_input, completion.active);
        ImGui::Dummy(ImVec2(0, 6));
        handoff_panel::show_terminal_handoff(buffer.title);
        ImGui::Dummy(ImVec2(0, 4));
        std::optional<std::pair<std::size_t, std::size_t>> sel;
        if (frames == 1) sel = std::make_pair(std::size_t{41}, std::size_t{41});
        const auto out_ed = editor_pane::show_note_editor(
            pane, buffer, [](std::string_view) { return std::optional<std::string>(); }, "editor_body", false, sel, 20);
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
        ++frames;
        if (frames == 6) view.request_screenshot();
        if (const viewport::Image* shot = view.screenshot_event()) {
            demo::write_png(out / "editor_views.png", *shot);
            *saved = true;
            view.close();
        }
        view.request_redraw();
    }
    double idle_interval() const override { return 0.01; }
};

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
    EXPECT_TRUE(std::filesystem::exists(out / "editor_views.png"));
    if (!keep) std::filesystem::remove(out / "editor_views.png");
}
