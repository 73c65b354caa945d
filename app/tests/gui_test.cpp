// The main window's start-up and application object, on a headless GUI context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "app_handles.hpp"
#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "window_fakes.hpp"
#include "brand.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "theme.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/ipc.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
using quillery_core::ipc::PendingAction;
using quillery_core::ipc::PendingHandoff;
namespace fs = std::filesystem;

using quillery_test::NoDesktop;
using quillery_test::quiet_handles;
using quillery_test::quiet_start;

namespace {




// A temporary vault with two notes, plus the start-up call the tests share. folder is declared
// after v because its initializer reads v.root; swapping the two members would read a vault that
// does not exist yet.
struct Fixture {
    quillery_test::TempVault v;
    std::string folder = v.root.string();

    Fixture() {
        v.add("n1", "First note", "body one");
        v.add("n2", "Runbook deploy", "deploy steps");
    }

    // By default no note id or search is passed, so what opens is decided by what lies on disk: a
    // hand-off, a pending action or the last opened note. Options given here replace quiet_start()
    // as a whole and are not merged with it.
    std::unique_ptr<QuilleryApp> start(const std::optional<std::string>& id = std::nullopt,
                                       const std::optional<std::string>& search = std::nullopt,
                                       StartOptions options = quiet_start()) {
        return QuilleryApp::create(folder, AppSettings{}, id, search, quiet_handles(v.root), options);
    }
};

using quillery_test::FakeFrame;
using quillery_test::FakeViewport;

}  // namespace

TEST(QuilleryAppNew, HandOffForThisVaultOpensItsNoteAndLeavesThePendingAction) {
    Fixture f;
    // The hand-off names the vault with "~" and blanks around it.
    std::string tilde = "  ~/" + fs::relative(f.v.root, f.v.home.path()).string() + " ";
    quillery_core::ipc::write_handoff(PendingHandoff{tilde, PendingAction::open("n2")});
    // Both request files now exist for the same vault. The hand-off has to win, and the pending
    // action has to survive for a later reader.
    quillery_core::ipc::write_pending(f.v.root, PendingAction::summon());

    auto app = f.start();
    EXPECT_EQ(app->open_note.id, "n2");
    EXPECT_EQ(app->status, "Opened Runbook deploy");
    EXPECT_FALSE(app->palette.palette_open);
    EXPECT_TRUE(app->switches.focus_editor_request);
    EXPECT_EQ(app->recent_note_ids, std::vector<std::string>{"n2"});
    EXPECT_EQ(app->note_summaries.size(), 2u);
    EXPECT_FALSE(app->templates.empty());
    EXPECT_FALSE(fs::exists(quillery_core::ipc::handoff_path()));
    EXPECT_TRUE(fs::exists(quillery_core::ipc::pending_action_path(f.v.root))) << "only the hand-off is taken";
    EXPECT_EQ(app->vault.meta().last_opened_note_id, "n2");
    // The vault is remembered in the saved settings.
    AppSettings saved = settings::load_settings();
    // The saved path is the folder given to create, not the padded "~" spelling from the hand-off.
    EXPECT_EQ(saved.vault_path, f.folder);
    EXPECT_TRUE(app->vault_watcher.has_value());
}

TEST(QuilleryAppNew, HandOffForAnotherVaultIsWrittenBackUnchanged) {
    Fixture f;
    // Makes the last opened note n1 while the hand-off names n2, so the note that opens shows
    // which source was used.
    f.v.vault.set_last_opened("n1");
    const PendingHandoff other{"/somewhere/else", PendingAction::open("n2")};
    quillery_core::ipc::write_handoff(other);
    // The raw bytes are compared instead of the parsed fields, so a rewrite that only changes the
    // formatting also fails.
    const std::string before = quillery_test::read_bytes(quillery_core::ipc::handoff_path());

    auto app = f.start();
    EXPECT_EQ(app->open_note.id, "n1") << "the last opened note, not the hand-off's";
    EXPECT_EQ(quillery_test::read_bytes(quillery_core::ipc::handoff_path()), before);
}

// The id argument and the pending query act independently: n1 goes into the editor while the
// palette searches for "deploy" and finds n2. This time the pending file is consumed, as no
// hand-off comes before it.
TEST(QuilleryAppNew, PendingSearchWithAnOpenIdOpensBoth) {
    Fixture f;
    quillery_core::ipc::write_pending(f.v.root, PendingAction::search("deploy"));
    auto app = f.start(std::string("n1"));
    EXPECT_TRUE(app->palette.palette_open);
    EXPECT_EQ(app->palette.palette_query, "deploy");
    ASSERT_TRUE(app->palette.search);
    // Results arrive in two steps. The search has to go idle first, then take_palette_hits brings
    // its hits into palette_hits; reading the list earlier could find it empty.
    EXPECT_TRUE(app->palette.search->wait_idle(quillery_test::wait_limit()));
    EXPECT_TRUE(app->take_palette_hits());
    ASSERT_FALSE(app->palette.palette_hits.empty());
    EXPECT_EQ(app->palette.palette_hits[0].id, "n2");
    EXPECT_EQ(app->open_note.id, "n1");
    EXPECT_FALSE(fs::exists(quillery_core::ipc::pending_action_path(f.v.root)));
}

TEST(QuilleryAppNew, SearchArgumentReplacesTheHandOffQuery) {
    Fixture f;
    // Both sources ask for a search, with different words, so the query left in the palette tells
    // which one won.
    quillery_core::ipc::write_handoff(PendingHandoff{f.folder, PendingAction::search("first")});
    auto app = f.start(std::nullopt, std::string("deploy"));
    EXPECT_TRUE(app->palette.palette_open);
    EXPECT_EQ(app->palette.palette_query, "deploy");
}

TEST(QuilleryAppNew, NothingToOpenOrAMissingNote) {
    {
        Fixture f;
        // Without the meta file there is no remembered note to fall back on, so the app starts
        // with no note, no editor and an empty status. The second block differs: an id that was
        // asked for but cannot be found is reported in the status.
        fs::remove(f.v.vault.meta_path());
        auto app = f.start();
        EXPECT_FALSE(app->open_note.id);
        EXPECT_FALSE(app->open_note.editor);
        EXPECT_EQ(app->status, "");
    }
    {
        Fixture f;
        auto app = f.start(std::string("gone"));
        EXPECT_FALSE(app->open_note.id);
        EXPECT_EQ(app->status, "note not found: gone");
    }
}

TEST(QuilleryAppNew, NotAVaultIsAnErrorAndTheHandlesStayWithTheCaller) {
    quillery_test::TempHome home;
    fs::create_directories(home.path() / "plain");
    // Kept in a named variable, not passed as a temporary, so that the receiver can be tried again
    // after create has thrown. std::move is only a cast; the handles leave this variable only if
    // create really moves from them, which must not happen before a failure.
    AppHandles handles = quiet_handles(home.path() / "plain");
    EXPECT_THROW(QuilleryApp::create((home.path() / "plain").string(), AppSettings{}, std::nullopt, std::nullopt,
                                     std::move(handles), quiet_start()),
                 std::exception);
    EXPECT_FALSE(handles.tray_rx.try_recv()) << "the receiver is still usable";
}

TEST(QuilleryAppNew, UpdateCheckSendsOneMessageAndAFailureIsAnEmptyOne) {
    Fixture f;
    // Atomic because the wake callback may run on another thread than the test. Only the found
    // options set it, so the expected total is 1 although two apps are started.
    std::atomic<int> wakes = 0;
    StartOptions found;
    found.update_check = [] {
        quillery_core::updater::UpdateInfo info;
        info.version = "0.6.0";
        return std::optional(info);
    };
    found.wake = [&] { wakes++; };
    StartOptions failing;
    failing.update_check = []() -> std::optional<quillery_core::updater::UpdateInfo> {
        throw std::runtime_error("offline");
    };
    for (auto* options : {&found, &failing}) {
        auto app = f.start(std::nullopt, std::nullopt, *options);
        ASSERT_TRUE(app->startup.update_rx);
        // The outer optional says whether a message has arrived, the inner one whether it carries
        // an update. A check that throws must still send a message with an empty inner value, so a
        // receiver can tell "finished without an update" from "still running".
        std::optional<std::optional<quillery_core::updater::UpdateInfo>> message;
        quillery_test::wait_until([&] { return (message = app->startup.update_rx->try_recv()).has_value(); });
        ASSERT_TRUE(message);
        EXPECT_EQ(message->has_value(), options == &found);
        if (*message) {
            EXPECT_EQ((*message)->version, "0.6.0");
        }
        EXPECT_FALSE(app->startup.update_rx->try_recv()) << "exactly one message";
    }
    EXPECT_EQ(wakes, 1);
}

TEST(QuilleryAppNew, DemoSetViewWithoutNoteClearsEditorAndStatusOnly) {
    Fixture f;
    auto app = f.start(std::string("n1"));
    // The arguments are the note, the graph switch, the palette switch and the query. Passing no
    // note closes the open one, but the list of note summaries stays loaded.
    app->demo_set_view(std::nullopt, false, true, "deploy");
    EXPECT_TRUE(app->palette.palette_open);
    EXPECT_EQ(app->palette.palette_query, "deploy");
    EXPECT_EQ(app->palette.palette_selected, 0u);
    EXPECT_FALSE(app->open_note.editor);
    EXPECT_FALSE(app->open_note.id);
    EXPECT_EQ(app->status, "");
    EXPECT_EQ(app->note_summaries.size(), 2u);
    // Each call sets the whole view: the false for the palette closes what the previous call
    // opened.
    app->demo_set_view(std::string("n2"), true, false, "");
    EXPECT_TRUE(app->switches.graph_page_open);
    EXPECT_FALSE(app->palette.palette_open);
    EXPECT_EQ(app->open_note.id, "n2");
}

TEST(DemoDriver, StepsWaitCaptureAndSaveInOrder) {
    quillery_test::TempHome home;
    using namespace std::chrono;
    // A clock moved by hand, which the driver reads through its now callback. The test therefore
    // never sleeps and the waits come out exact.
    steady_clock::time_point now{};
    demo::DemoDriver driver = demo::DemoDriver::for_screenshot_run(home.path() / "shots");
    driver.now = [&] { return now; };
    fs::create_directories(home.path() / "shots");
    FakeViewport view;

    // Ready: nothing happens and no redraw is asked for.
    EXPECT_FALSE(driver.tick_after_render(view));
    EXPECT_EQ(view.redraws, 0);

    std::vector<milliseconds> waits;
    std::vector<demo::DemoView> views;
    testing::internal::CaptureStdout();
    bool done = false;
    // The limit of 100 frames ends the loop if the driver gets stuck; the check on done then fails
    // instead of the test hanging.
    for (int frame = 0; frame < 100 && !done; frame++) {
        view.next_frame();
        if (auto v = driver.take_pending_view()) {
            views.push_back(*v);
            // Taken before the clock moves on, so the difference is the full wait of the step. At
            // 50 ms a frame, a wait of 120 ms has passed after three advances (150 ms) and one of
            // 500 ms after ten.
            waits.push_back(duration_cast<milliseconds>(driver.phase.deadline - now));
        }
        EXPECT_EQ(driver.take_pending_view(), std::nullopt) << "one view per step";
        done = driver.tick_after_render(view);
        now += milliseconds(50);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(view.screenshots, 4);
    // The third step, the graph, waits longer than the others.
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(120), milliseconds(120), milliseconds(500), milliseconds(120)}));
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[1].note_id, "demo-deploy-runbook");
    EXPECT_TRUE(views[2].graph);
    EXPECT_TRUE(views[3].palette);
    EXPECT_EQ(views[3].query, "runbook");
    const fs::path shots = home.path() / "shots";
    EXPECT_EQ(out, "Wrote " + (shots / "01-sidebar.png").string() + "\nWrote " +
                       (shots / "02-note-editor-preview.png").string() + "\nWrote " + (shots / "03-graph.png").string() +
                       "\nWrote " + (shots / "04-command-palette.png").string() + "\n");
    // Decodes one saved file to show that the pixels survive the trip through PNG. Eight bytes at
    // four per pixel with a width of 2 make a single row, in red, green, blue, alpha order.
    auto png = brand::decode_png(std::vector<std::uint8_t>(
        [&] {
            std::string b = quillery_test::read_bytes(shots / "03-graph.png");
            return std::vector<std::uint8_t>(b.begin(), b.end());
        }()));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(DemoDriver, UnwritableOutputReportsEachStepAndStillFinishes) {
    quillery_test::TempHome home;
    // A regular file where the output path needs a folder, so "file/shots" cannot be created and
    // each save fails.
    quillery_test::write_bytes(home.path() / "file", "x");
    demo::DemoDriver driver = demo::DemoDriver::for_screenshot_run(home.path() / "file" / "shots");
    std::chrono::steady_clock::time_point now{};
    driver.now = [&] { return now; };
    FakeViewport view;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool done = false;
    for (int frame = 0; frame < 100 && !done; frame++) {
        view.next_frame();
        driver.take_pending_view();
        done = driver.tick_after_render(view);
        // One second is longer than the longest step wait of 500 ms, so each wait is over by the
        // next frame.
        now += std::chrono::seconds(1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done);
    size_t lines = 0;
    // Counts the reports by searching again from one character past the last match. Four are
    // expected, one for each step, which shows that a failed save does not end the run early.
    for (size_t at = err.find("failed to save "); at != std::string::npos; at = err.find("failed to save ", at + 1)) lines++;
    EXPECT_EQ(lines, 4u) << err;
}

TEST(DemoDriver, LastScreenshotClosesTheWindowEvenWithMinimizeToTray) {
    Fixture f;
    auto app = f.start();
    // Guards the premise: with this setting off, a closed window would prove nothing about the
    // tray.
    ASSERT_TRUE(app->settings.minimize_to_tray);
    app->demo = demo::DemoDriver::for_screenshot_run(f.v.home.path() / "shots");
    std::chrono::steady_clock::time_point now{};
    // Set before the first update, so no deadline is ever measured against the real clock.
    app->demo->now = [&] { return now; };
    headless::Host host;
    FakeViewport view;
    // The app is given only the context and the frame, so the fake viewport has to be attached to
    // the context before the first update.
    viewport::attach(host.context(), &view);
    FakeFrame frame;
    testing::internal::CaptureStdout();
    // Here app->update drives the demo steps itself, and the loop ends when the window is closed,
    // not on a return value.
    for (int i = 0; i < 100 && !view.closed; i++) {
        view.next_frame();
        host.frame([&] { app->update(host.context(), frame); });
        now += std::chrono::seconds(1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.screenshots, 4);
    EXPECT_TRUE(app->palette.palette_open) << "the last step shows the palette";
    EXPECT_EQ(app->palette.palette_query, "runbook");
}

TEST(QuilleryAppUpdate, CentralAreaIsAPanelWithoutWindowCornersOrOutline) {
    Fixture f;
    auto app = f.start();
    headless::Host host;
    theme::apply(host.context());
    FakeFrame frame;
    // Opens a second window in the same frame, to compare the central panel with one that keeps
    // the theme's look.
    app->palette.palette_open = true;
    // The -1 values cannot satisfy the checks below. An ASSERT inside the lambda only leaves the
    // lambda, so if a window is missing the test goes on and these values make it fail.
    float rounding = -1, border = -1, theme_rounding = -1;
    ImU32 main_fill = 0, palette_fill = 0;
    host.frame([&] {
        app->update(host.context(), frame);
        ImGuiWindow* main = ImGui::FindWindowByName("##central");
        ImGuiWindow* palette = ImGui::FindWindowByName("Command Palette");
        ASSERT_TRUE(main && palette);
        rounding = main->WindowRounding;
        border = main->WindowBorderSize;
        // Read after update has returned: 6 here next to 0 on the panel shows that the panel's
        // override did not leak into the shared style.
        theme_rounding = ImGui::GetStyle().WindowRounding;
        // A window's first vertices are its background.
        main_fill = main->DrawList->VtxBuffer[0].col;
        palette_fill = palette->DrawList->VtxBuffer[0].col;
    });
    EXPECT_EQ(rounding, 0);
    EXPECT_EQ(border, 0);
    EXPECT_EQ(main_fill, theme::PANEL_BG);
    EXPECT_EQ(theme_rounding, 6) << "other windows keep the theme's corners";
    EXPECT_EQ(palette_fill, theme::SURFACE) << "and its window fill";
}
