// A first start on a fresh HOME, on a virtual X server driven by xdotool: the wizard shows, and its
// routes set up a vault that the main window then opens. Folder pickers are answered by the
// scripted stand-in. With QUILLERY_SHOTS set, the journey's screenshots are kept in that folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

// Points in the 1100 x 720 window: the middles of the route cards "Start fresh" and "Import from
// Obsidian", of the buttons "Create vault here" and "Choose Obsidian folder…", and the left end of
// those buttons (BUTTON_X), whose fill (#1A1224) tells that their page has been drawn.
const char* const kPoints =
    "CARD_X=550; FRESH_Y=326; OBSIDIAN_Y=466; CREATE_Y=364; OBSIDIAN_BUTTON_Y=308; BUTTON_X=330\n"
    "button_at() { pixel_is $BUTTON_X \"$1\" '#1A1224'; }\n";

// The program started on the fresh HOME, up to its wizard's first page; a journey goes on from there.
const char* const kUpToTheWizard =
    "\"$BIN\" gui &\nAPP=$!\n"
    "wait_window || { echo 'no window'; stop; exit 2; }\n"
    "wait_until wizard_shown || { echo 'no wizard'; shot no-wizard; stop; exit 3; }\n";

int run_first_run(const Sandbox& box, const std::string& journey, const fs::path& dialog_script, const fs::path& shots) {
    fs::create_directories(shots);
    return run_journey(box, std::string(kPoints) + kUpToTheWizard + journey,
                       {"ULVO_QUILLERY_DIALOG_SCRIPT=" + dialog_script.string(), "SHOTS=" + shots.string()});
}

fs::path shots_dir(const Sandbox& box, const char* name) {
    const char* keep = std::getenv("QUILLERY_SHOTS");
    return keep && *keep ? fs::path(keep) / name : box.root() / "shots";
}

// Where the wizard puts the vault it sets up.
fs::path default_vault(const Sandbox& box) { return box.home() / "Ulvo" / "vaults" / "default"; }

// The settings name `vault` as the vault the window opens.
void expect_vault_in_settings(const Sandbox& box, const fs::path& vault) {
    const std::string settings = read_file(box.config_dir() / "settings.json");
    EXPECT_NE(settings.find("\"vault_path\": \"" + vault.string() + "\""), std::string::npos) << settings;
}

}  // namespace

TEST(FirstRun, StartFreshCreatesTheVaultAndOpensTheMainWindow) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const fs::path vault = default_vault(box);
    const int status = run_first_run(box,
                                     "shot wizard-welcome\n"
                                     "click $CARD_X $FRESH_Y\n"
                                     "wait_until button_at $CREATE_Y || { echo 'no start-fresh page'; stop; exit 5; }\n"
                                     "shot wizard-start-fresh\n"
                                     "click $CARD_X $CREATE_Y\n"
                                     "wait_until main_shown || { echo 'no main window'; shot no-main; stop; exit 4; }\n"
                                     "shot main-window\n"
                                     "stop\n",
                                     box.root() / "no-dialogs.txt", shots_dir(box, "fresh"));
    EXPECT_EQ(status, 0) << read_file(box.root() / "journey-out.txt");
    EXPECT_TRUE(fs::is_directory(vault / ".ulvo-quillery"));
    EXPECT_TRUE(fs::is_directory(vault / "notes"));
    expect_vault_in_settings(box, vault);
}

TEST(FirstRun, ObsidianImportFillsTheVaultAndOpensIt) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    Sandbox box;
    const fs::path source = box.home() / "obsidian";
    write_file(source / "Alpha.md", "# Alpha\n\nSee [[Beta]].\n");
    write_file(source / "notes" / "Beta.md", "# Beta\n\nSecond note.\n");
    write_file(source / "Gamma.md", "# Gamma\n\nThird.\n");
    const fs::path dialogs = box.root() / "dialogs.txt";
    write_file(dialogs, source.string() + "\n");
    const fs::path vault = default_vault(box);
    const int status = run_first_run(box,
                                     "click $CARD_X $OBSIDIAN_Y\n"
                                     "wait_until button_at $OBSIDIAN_BUTTON_Y || { echo 'no Obsidian page'; stop; exit 5; }\n"
                                     "shot wizard-obsidian\n"
                                     "click $CARD_X $OBSIDIAN_BUTTON_Y\n"
                                     "wait_until main_shown || { echo 'no main window'; shot no-main; stop; exit 4; }\n"
                                     "shot main-window-after-import\n"
                                     "stop\n",
                                     dialogs, shots_dir(box, "obsidian"));
    EXPECT_EQ(status, 0) << read_file(box.root() / "journey-out.txt");
    ASSERT_TRUE(fs::is_directory(vault / ".ulvo-quillery"));
    size_t notes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(vault / "notes"))
        if (entry.path().extension() == ".md") notes++;
    EXPECT_EQ(notes, 3u);
    expect_vault_in_settings(box, vault);
}
