// A first start on a fresh HOME, on a virtual X server driven by xdotool: the wizard shows, and its
// routes set up a vault that the main window then opens. Folder pickers are answered by the
// scripted stand-in. With QUILLERY_SHOTS set, the journey's screenshots are kept in that folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

const char* const kXvfbRun = "/usr/bin/xvfb-run";
const char* const kXdotool = "/usr/bin/xdotool";
const char* const kImport = "/usr/bin/import";

// The journeys' shell helpers; the points are in the 1100 x 720 window: the middles of the route
// cards "Start fresh" and "Import from Obsidian", and of the buttons "Create vault here" and
// "Choose Obsidian folder…".
const char* const kShellHelpers =
    "set -u\n"
    "export LIBGL_ALWAYS_SOFTWARE=1\n"
    "wait_window() { timeout 30 xdotool search --sync --onlyvisible --name 'Ulvo Quillery' >/dev/null; sleep 2; "
    "W=$(xdotool search --onlyvisible --name 'Ulvo Quillery' | head -1); }\n"
    "click() { xdotool mousemove --window \"$W\" \"$1\" \"$2\"; sleep 0.3; xdotool click 1; sleep 1; }\n"
    "shot() { import -window root \"$SHOTS/$1.png\"; }\n"
    // The colour of a point of the screen as #RRGGBB. The wizard's page is #0A0A0A; the main window
    // is drawn on other colours.
    "pixel() { import -window root -crop 1x1+$1+$2 txt:- | tail -1 | grep -o '#[0-9A-F]\\{6\\}'; }\n"
    "main_shown() { p=$(pixel 5 5); [ -n \"$p\" ] && [ \"$p\" != '#0A0A0A' ] && [ \"$p\" != '#000000' ]; }\n"
    "stop() { kill $APP 2>/dev/null; wait $APP 2>/dev/null; return 0; }\n"
    "CARD_X=550; FRESH_Y=326; OBSIDIAN_Y=466; CREATE_Y=364; OBSIDIAN_BUTTON_Y=308\n";

int run_journey(const Sandbox& box, const std::string& journey, const fs::path& dialog_script, const fs::path& shots) {
    const std::string script = std::string(kShellHelpers) + "export ULVO_QUILLERY_DIALOG_SCRIPT='" + dialog_script.string() +
                               "' SHOTS='" + shots.string() + "'\n" + journey;
    const fs::path file = box.root() / "journey.sh";
    write_file(file, script);
    fs::create_directories(shots);
    const int wstatus = wait_for(spawn({kXvfbRun, "-a", "-s", "-screen 0 1280x800x24", "/usr/bin/env",
                                        "BIN=" + std::string(QUILLERY_BINARY), "/usr/bin/timeout", "120", "/bin/sh",
                                        file.string()},
                                       box.work(), box.home(), box.root() / "journey-out.txt",
                                       box.root() / "journey-err.txt"));
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool can_run() {
    return ::access(kXvfbRun, X_OK) == 0 && ::access(kXdotool, X_OK) == 0 && ::access(kImport, X_OK) == 0;
}

fs::path shots_dir(const Sandbox& box, const char* name) {
    const char* keep = std::getenv("QUILLERY_SHOTS");
    return keep && *keep ? fs::path(keep) / name : box.root() / "shots";
}

}  // namespace

TEST(FirstRun, StartFreshCreatesTheVaultAndOpensTheMainWindow) {
    if (!can_run()) GTEST_SKIP() << "xvfb-run, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const fs::path vault = box.home() / "Ulvo" / "vaults" / "default";
    const int status = run_journey(box,
                                   "\"$BIN\" gui &\nAPP=$!\nwait_window\n"
                                   "shot wizard-welcome\n"
                                   "[ \"$(pixel 5 5)\" = '#0A0A0A' ] || { echo 'no wizard'; stop; exit 3; }\n"
                                   "click $CARD_X $FRESH_Y\nshot wizard-start-fresh\n"
                                   "click $CARD_X $CREATE_Y\n"
                                   "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
                                   "  main_shown && break; sleep 1\n"
                                   "done\nshot main-window\n"
                                   "main_shown || { echo 'no main window'; stop; exit 4; }\n"
                                   "stop\n",
                                   box.root() / "no-dialogs.txt", shots_dir(box, "fresh"));
    EXPECT_EQ(status, 0) << read_file(box.root() / "journey-out.txt") << read_file(box.root() / "journey-err.txt");
    EXPECT_TRUE(fs::is_directory(vault / ".ulvo-quillery"));
    EXPECT_TRUE(fs::is_directory(vault / "notes"));
    const std::string settings = read_file(box.config_dir() / "settings.json");
    EXPECT_NE(settings.find("\"vault_path\": \"" + vault.string() + "\""), std::string::npos) << settings;
}

TEST(FirstRun, ObsidianImportFillsTheVaultAndOpensIt) {
    if (!can_run()) GTEST_SKIP() << "xvfb-run, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const fs::path source = box.home() / "obsidian";
    write_file(source / "Alpha.md", "# Alpha\n\nSee [[Beta]].\n");
    write_file(source / "notes" / "Beta.md", "# Beta\n\nSecond note.\n");
    write_file(source / "Gamma.md", "# Gamma\n\nThird.\n");
    const fs::path dialogs = box.root() / "dialogs.txt";
    write_file(dialogs, source.string() + "\n");
    const fs::path vault = box.home() / "Ulvo" / "vaults" / "default";
    const int status = run_journey(box,
                                   "\"$BIN\" gui &\nAPP=$!\nwait_window\n"
                                   "click $CARD_X $OBSIDIAN_Y\nshot wizard-obsidian\n"
                                   "click $CARD_X $OBSIDIAN_BUTTON_Y\n"
                                   "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
                                   "  main_shown && break; sleep 1\n"
                                   "done\nshot main-window-after-import\n"
                                   "main_shown || { echo 'no main window'; stop; exit 4; }\n"
                                   "stop\n",
                                   dialogs, shots_dir(box, "obsidian"));
    EXPECT_EQ(status, 0) << read_file(box.root() / "journey-out.txt") << read_file(box.root() / "journey-err.txt");
    ASSERT_TRUE(fs::is_directory(vault / ".ulvo-quillery"));
    size_t notes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(vault / "notes"))
        if (entry.path().extension() == ".md") notes++;
    EXPECT_EQ(notes, 3u);
    const std::string settings = read_file(box.config_dir() / "settings.json");
    EXPECT_NE(settings.find("\"vault_path\": \"" + vault.string() + "\""), std::string::npos) << settings;
}
