// A picture of the sidebar in a real window: nested folders, tag chips, a multi-selection and a
// drag in progress (the pointer driven by xdotool). Run by hand under Xvfb with
// QUILLERY_SIDEBAR_SHOT=<file.png>; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <imgui.h>

#include "demo_driver.hpp"
#include "fonts.hpp"
#include "glfw_window.hpp"
#include "sidebar_panel.hpp"
#include "sidebar_values.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::sidebar_panel;
using namespace ulvo_quillery::sidebar_tree;
using quillery_core::NoteSummary;

namespace {

// Builds a summary from just the fields the picture needs; the other members keep their defaults.
NoteSummary note(std::string id, std::string title, std::string path, std::vector<std::string> tags, std::string updated) {
    NoteSummary n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.path = std::move(path);
    n.tags = std::move(tags);
    n.updated_at = std::move(updated);
    return n;
}

// The UTC time the given number of minutes before now, so the notes have the same ages on whatever
// day the picture is taken. std::gmtime matches the literal Z in the format, and the 20 characters
// fit buf with their closing zero.
std::string stamp_ago(int minutes) {
    const auto t = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
    const std::time_t c = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&c));
    return buf;
}

class ShotApp : public glfw_window::WindowApp {
public:
    ShotApp(viewport::Viewport& view, std::string out) : view_(view), out_(std::move(out)) {
        shown_ = {
            note("deploy", "Deploy runbook", "notes/Projects/Active/deploy.md", {"ops", "runbook"}, stamp_ago(3)),
            note("roadmap", "Roadmap for the second half of the year with every milestone", "notes/Projects/Active/roadmap.md",
                 {"plan", "q3", "q4", "team", "budget", "risks"}, stamp_ago(75)),
            note("retro", "Sprint retro", "notes/Projects/retro.md", {"team"}, stamp_ago(60 * 26)),
            note("glossary", "Glossary", "notes/Reference/glossary.md", {}, stamp_ago(60 * 24 * 3)),
            note("shortcuts", "Keyboard shortcuts", "notes/Reference/shortcuts.md", {"help"}, stamp_ago(60 * 24 * 40)),
            note("inbox", "Inbox", "notes/inbox.md", {}, stamp_ago(0)),
            note("ideas", "Ideas", "notes/ideas.md", {"someday"}, stamp_ago(12)),
        };
        values_.folders = {"Daily", "Projects", "Projects/Active", "Projects/Archive", "Reference", "alpha"};
        // A note's row is drawn only while the folders above it are open. With "Projects" closed,
        // "retro" would have no row and script() would give up at frame 20.
        values_.open_set = {"Projects", "Projects/Active", "Reference"};
        // script() drags "retro"; as it is one of three selected notes, the drag carries all
        // three.
        values_.selection = {"deploy", "roadmap", "retro"};
        values_.open_note = "deploy";
        values_.selected_folder = "Reference";
        // Position 3 in shown_ is "glossary", neither open nor selected. The accent of an open or
        // selected row wins over the cursor's look, so the cursor would not show on one of those.
        values_.keyboard_index = 3;
        values_.new_note_folder = "Projects/Active";
    }

    void frame(ImGuiContext*, window_show::WindowFrame&) override {
        const ImGuiViewport* main = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(main->Pos);
        ImGui::SetNextWindowSize(ImVec2(320, main->Size.y));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::PANEL_BG);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
        ImGui::Begin("##leftpanel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Begin has already used these values; popping them here keeps them away from child
        // windows and popups opened inside the sidebar.
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor();
        show_sidebar(state_, values_.inputs(shown_));
        ImGui::End();
        // Runs after show_sidebar so that drawn() searches the rows laid out in this frame.
        script();
    }
    double idle_interval() const override { return 0.02; }

private:
    // Follows two indexes: a drawn entry gives a position in state_.rows, and a note row gives a
    // position in shown_. Notes match by id, other rows by path. The result points into
    // state_.drawn, so use it before that vector changes; it is null when no such row was drawn.
    const SidebarState::DrawnRow* drawn(TreeRow::Kind kind, const std::string& key) const {
        for (const SidebarState::DrawnRow& d : state_.drawn) {
            const TreeRow& row = state_.rows[d.row];
            if (row.kind == kind && (kind == TreeRow::Kind::Note ? shown_[row.note].id == key : row.path == key)) return &d;
        }
        return nullptr;
    }
    // std::system waits for the command to end, so the pointer event has been sent when this
    // returns. A failure is only printed and the script goes on.
    void xdotool(const std::string& args) {
        const std::string command = "xdotool " + args;
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    }

    // Press on a selected note, carry it over the "Daily" folder, take the picture, let go.
    void script() {
        frames_++;
        // The script counts frames, so it asks for the next one itself instead of waiting for
        // input.
        view_.request_redraw();
        if (frames_ == 20) {
            const auto* from = drawn(TreeRow::Kind::Note, "retro");
            const auto* to = drawn(TreeRow::Kind::Folder, "Daily");
            if (!from || !to) {
                std::fprintf(stderr, "rows not drawn\n");
                view_.close();
                return;
            }
            // The points lie a little inside each row. They go to xdotool unchanged, which needs
            // ImGui's coordinates to be the same as the screen's.
            from_ = ImVec2(from->x0 + 60, from->y0 + 12);
            to_ = ImVec2(to->x0 + 70, to->y0 + 10);
            xdotool("mousemove " + std::to_string(int(from_.x)) + " " + std::to_string(int(from_.y)) + " mousedown 1");
        }
        // Eight steps with the button held: t is 1/8 at frame 23, 0.5 at frame 26 and 1 at frame
        // 30. ImGui starts a drag only once the held pointer has moved far enough.
        if (frames_ > 22 && frames_ <= 30) {
            const float t = (frames_ - 22) / 8.0f;
            xdotool("mousemove " + std::to_string(int(from_.x + (to_.x - from_.x) * t)) + " " +
                    std::to_string(int(from_.y + (to_.y - from_.y) * t)));
        }
        // The pointer has rested on the target since frame 30. The test for equality makes this a
        // single request; its answer is polled for in later frames.
        if (frames_ == 40) view_.request_screenshot();
        if (frames_ > 40) {
            if (const viewport::Image* shot = view_.screenshot_event()) {
                demo::write_png(out_, *shot);
                // Let go only after the picture is taken, or the drag would be over in it.
                xdotool("mouseup 1");
                done_ = true;
                view_.close();
            }
        }
        // Ends the run when no picture arrives, with done_ still false, so the test fails instead
        // of hanging.
        if (frames_ > 400) view_.close();
    }

public:
    bool done_ = false;

private:
    viewport::Viewport& view_;
    std::string out_;
    int frames_ = 0;
    ImVec2 from_, to_;
    SidebarState state_;
    std::vector<NoteSummary> shown_;
    quillery_test::SidebarValues values_;  // the window's values the sidebar edits
};

}  // namespace

TEST(SidebarScreenshot, NestedFoldersChipsSelectionAndADrag) {
    const char* out = std::getenv("QUILLERY_SIDEBAR_SHOT");
    if (!out || !*out) GTEST_SKIP() << "set QUILLERY_SIDEBAR_SHOT=<file.png> and run under Xvfb";
    bool done = false;
    glfw_window::run_window({"Sidebar shot", 760, 560}, [&](ImGuiContext* ctx, window_show::WindowFrame&,
                                                           viewport::Viewport& view) -> std::unique_ptr<glfw_window::WindowApp> {
        fonts::load(*ImGui::GetIO().Fonts);
        theme::apply(ctx);
        // run_window gets ownership of the app, so the test cannot read done_ afterwards. The
        // destructor copies it to a local of the test instead; it runs before the ShotApp part is
        // destroyed, while done_ still exists.
        struct Reporting : ShotApp {
            bool* flag;
            Reporting(viewport::Viewport& v, std::string o, bool* f) : ShotApp(v, std::move(o)), flag(f) {}
            ~Reporting() override { *flag = done_; }
        };
        return std::make_unique<Reporting>(view, out, &done);
    });
    EXPECT_TRUE(done);
}
