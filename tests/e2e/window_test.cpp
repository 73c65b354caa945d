// The real window under a virtual X server: the screenshot run end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

std::uint32_t be32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
    return (u(at) << 24) | (u(at + 1) << 16) | (u(at + 2) << 8) | u(at + 3);
}

}  // namespace

TEST(Window, DemoScreenshotsWritesFourWindowSizedImagesAndExits) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const XServer x;
    ASSERT_TRUE(x.started());
    const fs::path vault = box.home() / "demo";
    write_file(vault / "notes" / "demo-deploy-runbook.md",
               "---\nid: demo-deploy-runbook\ntitle: Deploy runbook\ntags:\n- ops\nmetas: {}\n"
               "updated: 2025-01-01T00:00:00+00:00\n---\n# Deploy\n\nSteps to deploy.\n");
    const fs::path out = box.root() / "shots";
    const fs::path out_file = box.root() / "stdout.txt";
    const fs::path err_file = box.root() / "stderr.txt";
    const int wstatus =
        wait_for(spawn(x.command({QUILLERY_BINARY, "demo-screenshots", "--vault", "~/demo", "--out", out.string()}),
                       box.work(), box.home(), out_file, err_file));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << read_file(err_file);

    const char* names[] = {"01-sidebar.png", "02-note-editor-preview.png", "03-graph.png", "04-command-palette.png"};
    std::string expected;
    for (const char* name : names) {
        expected += "Wrote " + (out / name).string() + "\n";
        const std::string png = read_file(out / name);
        ASSERT_GT(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(be32(png, 16), 1100u) << name;
        EXPECT_EQ(be32(png, 20), 720u) << name;
    }
    EXPECT_EQ(read_file(out_file), expected);
    // Each image was written after the one before it.
    for (int i = 1; i < 4; i++)
        EXPECT_LE(fs::last_write_time(out / names[i - 1]), fs::last_write_time(out / names[i]));
}

TEST(Window, NoDisplayIsAnErrorWithTheSoftwareRenderingTip) {
    Sandbox box;
    const char* saved_display = std::getenv("DISPLAY");
    const std::string display = saved_display ? saved_display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    write_file(box.home() / "v" / ".ulvo-quillery" / "meta.json", "{}");
    RunResult r = box.run({"gui", "--vault", "~/v"});
    if (saved_display) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n\nWSL tip: try `GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 ulvo-quillery gui --vault ...`"),
              std::string::npos)
        << r.err;
}

TEST(Window, GuiStaysUpOnAVaultUntilStopped) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const XServer x;
    ASSERT_TRUE(x.started());
    write_file(box.home() / "v" / ".ulvo-quillery" / "meta.json", "{}");
    const fs::path err_file = box.root() / "stderr.txt";
    const pid_t pid = spawn(x.command({QUILLERY_BINARY, "gui", "--vault", "~/v"}), box.work(), box.home(), std::nullopt,
                            err_file);
    // The start-up records the vault in the settings.
    const fs::path settings = box.config_dir() / "settings.json";
    EXPECT_TRUE(wait_until([&] { return read_file(settings).find((box.home() / "v").string()) != std::string::npos; }))
        << read_file(err_file);
    // Still running a second later: the window stays up until it is stopped. (A second of quiet,
    // not a wait for a condition: a busy machine only makes an early exit likelier to show.)
    ::usleep(1000000);
    int wstatus = 0;
    EXPECT_EQ(::waitpid(pid, &wstatus, WNOHANG), 0) << read_file(err_file);
    ::kill(-pid, SIGTERM);
    wait_for(pid);
    EXPECT_EQ(read_file(err_file).find("Error"), std::string::npos) << read_file(err_file);
}

// Runs tests/e2e/<script> against the built program on a private X server, with the wait limit
// scaled by `wait_scale`; the script prints `ok_line` when every step passed.
static void run_window_script(const char* script_name, int wait_scale, const char* ok_line) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const XServer x;
    ASSERT_TRUE(x.started());
    const fs::path script = fs::path(QUILLERY_SOURCE_DIR) / "tests" / "e2e" / script_name;
    const fs::path out_file = box.root() / "journey.txt";
    const int wstatus = wait_for(spawn(x.command({"/bin/bash", script.string(), QUILLERY_BINARY, box.root().string()}, {}, wait_scale),
                                       box.work(), box.home(), out_file, out_file));
    const std::string out = read_file(out_file);
    ASSERT_TRUE(WIFEXITED(wstatus)) << out;
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << out;
    EXPECT_NE(out.find(ok_line), std::string::npos) << out;
}

// A user's first minutes in the real window, driven by xdotool (see window_journey.sh).
TEST(Window, JourneyNewNoteAutosaveSaveSecondLaunchAndCloseButton) {
    run_window_script("window_journey.sh", 4, "JOURNEY OK");
}

// Another program writes the open note (see disk_change_journey.sh).
TEST(Window, JourneyAnotherProgramWritesTheOpenNote) { run_window_script("disk_change_journey.sh", 4, "JOURNEY OK"); }

// Keys in the real window never edit a note the user did not type into (see key_journey.sh).
TEST(Window, KeyJourneyOpensTenNotesFindsAndTagsAndChangesOnlyTheTaggedNote) {
    run_window_script("key_journey.sh", 6, "KEY JOURNEY OK");
}

// A question owns the keyboard whatever opened it; the next keys land where its answer says (see
// question_keys_journey.sh).
TEST(Window, QuestionKeysJourneyEachRouteAndAnswerSendsTheNextKeysToTheirPlace) {
    run_window_script("question_keys_journey.sh", 8, "QUESTION KEYS JOURNEY OK");
}

// Modifier releases taken by the hotkey's grab or by another window leave no key held (see
// hotkey_journey.sh).
TEST(Window, HotkeyJourneyLeavesNoModifierHeldSoPlainLettersAreTyped) {
    run_window_script("hotkey_journey.sh", 6, "HOTKEY JOURNEY OK");
}

// A request from another launch (the second launch's open, a deep link, the hotkey's summon)
// never takes the keyboard from the palette or a field of the open note (see
// handoff_keys_journey.sh).
TEST(Window, HandoffKeysJourneyARequestFromOutsideLeavesTheKeysWithTheirHolder) {
    run_window_script("handoff_keys_journey.sh", 8, "HANDOFF KEYS JOURNEY OK");
}
