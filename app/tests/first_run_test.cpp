// The first-run wizard: its routes to a first vault, its page on the headless host and the
// hand-over to the main window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "first_run_state.hpp"
#include "app_handles.hpp"
#include "frames.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "temp_home.hpp"
#include "window_fakes.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_library.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
using first_run_wizard::FirstRunState;
using first_run_wizard::WizardClicks;
namespace fs = std::filesystem;

namespace {

using quillery_test::quiet_start;

// A wizard for `folder` whose dialogs answer from the lines of `answers` (empty line = Cancel).
struct Wizard {
    // Held by reference, so the TempHome has to be declared before the wizard and outlive it, as
    // each test here does.
    quillery_test::TempHome& home;
    // Filled through the pointer given to quiet_handles; a test sends tray actions with it as if
    // they came from the tray menu.
    tray::TraySender tx;
    // Optional because it can only be built once the handles and the answers file exist. The
    // hand-over tests move it into a RootApp and from then on reach the state through that.
    std::optional<FirstRunState> state;

    // `folder` is the vault folder the wizard proposes. With the default empty `answers` there is
    // no line to answer from, so such a wizard suits tests that open no dialog.
    Wizard(quillery_test::TempHome& h, const fs::path& folder, const std::string& answers = "") : home(h) {
        AppHandles handles = quillery_test::quiet_handles(folder, &tx);
        const fs::path script = home.path() / "dialog-answers.txt";
        // Written before make_scripted is given the path, so the script is there whenever the
        // dialogs come to read it.
        quillery_test::write_bytes(script, answers);
        state.emplace(FirstRunState::create(AppSettings{}, folder.string(), std::move(handles),
                                            file_dialogs::make_scripted(script)));
    }
    // Both operators dereference the optional unchecked: they must not be used for the wizard's
    // state once it has been moved away.
    FirstRunState& operator*() { return *state; }
    FirstRunState* operator->() { return &*state; }
};

// The pointer to member picks which flag to raise on otherwise default clicks, so a test can feed
// handle() one button press without drawing the page.
WizardClicks only(bool WizardClicks::*flag) {
    WizardClicks c;
    c.*flag = true;
    return c;
}

// note("Alpha", "one") gives "# Alpha", an empty line, then "one" and a newline: the title comes
// from the heading.
std::string note(const std::string& title, const std::string& body) { return "# " + title + "\n\n" + body + "\n"; }

}  // namespace

TEST(FirstRun, RuckleDatabaseCandidates) {
    quillery_test::TempHome home;
    const std::string base = home.path().string() + "/.local/share/com.ulvoruckle.app/";
    // The order matters: the dev database comes first, and the initial path is chosen by walking
    // this list.
    EXPECT_EQ(first_run_wizard::default_ruckle_db_candidates(),
              (std::vector<std::string>{base + "dev/ulvo-ruckle.db", base + "ulvo-ruckle.db"}));
    EXPECT_EQ(first_run_wizard::initial_ruckle_db_path(), base + "dev/ulvo-ruckle.db") << "neither exists: the first";
    // Only the second candidate is created, so the answer has to move from the dev path to this
    // one: a file that exists beats an earlier one that doesn't.
    quillery_test::write_bytes(base + "ulvo-ruckle.db", "x");
    EXPECT_EQ(first_run_wizard::initial_ruckle_db_path(), base + "ulvo-ruckle.db") << "the first existing file";

    // Copied into a string because the pointer from getenv may not survive unsetenv. HOME is put
    // back at the end, as the environment belongs to the whole process.
    const std::string saved = std::getenv("HOME");
    ::unsetenv("HOME");
    // With no home folder there is nothing to build the paths on: an empty list, and an empty
    // initial path instead of a failure.
    EXPECT_TRUE(first_run_wizard::default_ruckle_db_candidates().empty());
    EXPECT_EQ(first_run_wizard::initial_ruckle_db_path(), "");
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(FirstRun, CreateVaultHereSetsUpTheFolderShownAndRecordsIt) {
    quillery_test::TempHome home;
    // Neither level of this path exists yet, and it differs from the default vault folder, so the
    // checks can tell which of the two was set up.
    const fs::path shown = home.path() / "elsewhere" / "my vault";
    Wizard w(home, shown);
    // handle() returns the vault folder when the wizard is done and nothing while it has to stay
    // open.
    std::optional<std::string> folder = w->handle(only(&WizardClicks::create_here));
    ASSERT_EQ(folder, shown.string());
    EXPECT_TRUE(quillery_core::vault_library::path_looks_like_vault(shown));
    EXPECT_FALSE(fs::exists(first_run_wizard::default_vault_folder())) << "the fixed default is not created";
    // Read back from the settings file, not from the wizard's memory, to show that the choice was
    // written to disk.
    const std::optional<AppSettings> saved = settings::parse_settings(quillery_test::read_bytes(settings::settings_path()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->vault_path, shown.string());
    ASSERT_EQ(saved->vaults.size(), 1u);
    EXPECT_EQ(saved->vaults[0].path, shown.string());
    EXPECT_TRUE(saved->vaults[0].last_opened_at);
}

TEST(FirstRun, CreateVaultHereThatFailsShowsTheErrorAndStays) {
    quillery_test::TempHome home;
    // A regular file stands where the vault's parent folder would have to be, so creating the
    // folder fails whatever permissions the test runs with.
    quillery_test::write_bytes(home.path() / "file", "x");
    Wizard w(home, home.path() / "file" / "vault");
    EXPECT_FALSE(w->handle(only(&WizardClicks::create_here)));
    ASSERT_TRUE(w->error);
    EXPECT_FALSE(w->error->empty());
    // A vault that could not be created must not be recorded, or the next start would find
    // settings pointing at it.
    EXPECT_FALSE(fs::exists(settings::settings_path()));
}

TEST(FirstRun, ChosenFolders) {
    quillery_test::TempHome home;
    quillery_core::Vault::create(home.path() / "existing");
    fs::create_directories(home.path() / "plain1");
    fs::create_directories(home.path() / "plain2");
    // Each picker takes the next answer: plain1, plain2, an empty line for Cancel, plain1 again,
    // then existing. Adding or removing a choose_folder click below shifts all later answers.
    Wizard w(home, home.path() / "default",
             (home.path() / "plain1").string() + "\n" + (home.path() / "plain2").string() + "\n\n" +
                 (home.path() / "plain1").string() + "\n" + (home.path() / "existing").string() + "\n");

    // A plain folder waits for the confirmation; another one replaces it; Cancel in the picker
    // changes nothing.
    EXPECT_FALSE(w->handle(only(&WizardClicks::choose_folder)));
    EXPECT_EQ(w->awaiting_init, (home.path() / "plain1").string());
    EXPECT_FALSE(w->handle(only(&WizardClicks::choose_folder)));
    EXPECT_EQ(w->awaiting_init, (home.path() / "plain2").string());
    EXPECT_FALSE(w->handle(only(&WizardClicks::choose_folder)));
    EXPECT_EQ(w->awaiting_init, (home.path() / "plain2").string());
    // This is the page's own cancel button, not the picker's: it uses up no answer and drops the
    // waiting folder.
    EXPECT_FALSE(w->handle(only(&WizardClicks::cancel_initialize)));
    EXPECT_FALSE(w->awaiting_init);
    EXPECT_FALSE(w->error);
    EXPECT_FALSE(quillery_core::vault_library::path_looks_like_vault(home.path() / "plain2"));

    // Initialize creates the vault and ends the wizard.
    EXPECT_FALSE(w->handle(only(&WizardClicks::choose_folder)));
    // No picker opens here; the folder comes from awaiting_init, which the click before set to
    // plain1.
    EXPECT_EQ(w->handle(only(&WizardClicks::initialize)), (home.path() / "plain1").string());
    EXPECT_TRUE(quillery_core::vault_library::path_looks_like_vault(home.path() / "plain1"));
    EXPECT_FALSE(w->awaiting_init);

    // A folder that already is a vault opens at once.
    EXPECT_EQ(w->handle(only(&WizardClicks::choose_folder)), (home.path() / "existing").string());
    EXPECT_FALSE(w->awaiting_init);
}

TEST(FirstRun, RuckleImportWithoutTheDatabaseCreatesNothing) {
    quillery_test::TempHome home;
    Wizard w(home, home.path() / "default", (home.path() / "picked.db").string() + "\n");
    w->ruckle_db_path = "~/missing.db";
    EXPECT_FALSE(w->handle(only(&WizardClicks::import_ruckle)));
    // The message holds the full path, so "~/" was expanded to the home folder before the file was
    // looked for.
    EXPECT_EQ(w->error, "Ruckle DB not found: " + home.path().string() + "/missing.db");
    EXPECT_FALSE(fs::exists(home.path() / "default"));

    // Browse… fills the path; Back clears the message and returns to the cards.
    w->step = 1;
    // Step and choice are set by hand, as if the card had been clicked, so that Back has something
    // to undo.
    w->choice = first_run_wizard::Choice::ImportRuckle;
    EXPECT_FALSE(w->handle(only(&WizardClicks::browse_db)));
    // picked.db was never created: browsing only fills in the path and does not check it.
    EXPECT_EQ(w->ruckle_db_path, (home.path() / "picked.db").string());
    EXPECT_FALSE(w->handle(only(&WizardClicks::browse_db))) << "no answer left: Cancel";
    EXPECT_EQ(w->ruckle_db_path, (home.path() / "picked.db").string());
    w->handle(only(&WizardClicks::back));
    EXPECT_EQ(w->step, 0);
    EXPECT_FALSE(w->choice);
    EXPECT_FALSE(w->error);
}

TEST(FirstRun, ObsidianImportFillsTheVaultAndKeepsItsSummary) {
    quillery_test::TempHome home;
    const fs::path source = home.path() / "obsidian";
    quillery_test::write_bytes(source / "Alpha.md", note("Alpha", "links to [[Beta]]"));
    quillery_test::write_bytes(source / "sub" / "Beta.md", note("Beta", "second"));
    const fs::path target = home.path() / "default";
    // The leading empty line cancels the first picker; the second one gets the source folder.
    Wizard w(home, target, "\n" + source.string() + "\n");

    EXPECT_FALSE(w->handle(only(&WizardClicks::choose_obsidian))) << "cancelled picker";
    EXPECT_FALSE(fs::exists(target));
    std::optional<std::string> folder = w->handle(only(&WizardClicks::choose_obsidian));
    // On failure the wizard's own error is printed with the assertion, which tells why the import
    // stopped.
    ASSERT_EQ(folder, target.string()) << w->error.value_or("");
    EXPECT_EQ(w->status, "Imported 2, updated 0, skipped 0 (attachments: 0).");
    quillery_core::Vault vault = quillery_core::Vault::open(target);
    // Counted in a freshly opened vault: two notes means that Beta in the subfolder was imported
    // as well as Alpha.
    EXPECT_EQ(quillery_core::list_note_summaries_from_vault(vault, quillery_core::NoteSort::Title).size(), 2u);
    EXPECT_EQ(settings::parse_settings(quillery_test::read_bytes(settings::settings_path()))->vault_path,
              target.string());
}

TEST(FirstRun, PageRouteCardsAndTray) {
    quillery_test::TempHome home;
    Wizard w(home, home.path() / "default");
    headless::Host host;
    quillery_test::FakeViewport view;
    viewport::attach(host.context(), &view);
    // Each frame also checks that drawing the page alone does not end the wizard.
    auto frame = [&] { EXPECT_FALSE(w->ui(host.context())); };
    host.frame(frame);

    // The three cards, found by where the pointer turns into a hand.
    std::vector<std::pair<float, float>> bands;
    for (float y = 0; y < 720; y += 4) {
        host.mouse_move(ImVec2(550, y));
        bool hand = false;
        host.frame([&] {
            frame();
            // Read inside the frame, after the page is drawn, because ImGui sets the cursor back
            // at the start of the next one.
            hand = ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
        });
        if (!hand) continue;
        // Samples are 4 points apart, so a gap of more than one step starts a new card. With hands
        // at 100, 104, 108 and 140, the first three make the band 100 to 108, and 140 opens
        // another since 108 < 136.
        if (bands.empty() || bands.back().second < y - 4) bands.push_back({y, y});
        else bands.back().second = y;
    }
    ASSERT_EQ(bands.size(), 3u);
    const float third = (bands[2].first + bands[2].second) / 2;

    // The secondary button does nothing; the primary one opens that route's page.
    host.mouse_move(ImVec2(550, third));
    // Press and release go in separate frames, so that ImGui sees the button go down and come up
    // over the card.
    host.mouse_button(1, true);
    host.frame(frame);
    host.mouse_button(1, false);
    host.frame(frame);
    EXPECT_EQ(w->step, 0);
    host.mouse_button(0, true);
    host.frame(frame);
    host.mouse_button(0, false);
    host.frame(frame);
    EXPECT_EQ(w->step, 1);
    EXPECT_EQ(w->choice, first_run_wizard::Choice::ImportObsidian);
    quillery_test::run_frames(host, 2, frame);

    // Show and OpenPalette from the tray do nothing; Quit closes the window.
    w.tx.send(tray::TrayAction::Show);
    w.tx.send(tray::TrayAction::OpenPalette);
    host.frame(frame);
    EXPECT_FALSE(view.closed);
    w.tx.send(tray::TrayAction::Quit);
    host.frame(frame);
    EXPECT_TRUE(view.closed);
    // Detached before the test ends: `view` is declared after `host` and destroyed first, which
    // would leave the context with a dangling pointer.
    viewport::attach(host.context(), nullptr);
}

TEST(FirstRun, HandOverOpensTheMainWindowWithTheImportSummary) {
    quillery_test::TempHome home;
    const fs::path source = home.path() / "obsidian";
    quillery_test::write_bytes(source / "Alpha.md", note("Alpha", "one"));
    const fs::path target = home.path() / "default";
    Wizard w(home, target, source.string() + "\n");
    RootApp root{RootApp::FirstRun{std::move(w.state)}};
    // Refers into the variant, so it is valid only while the first-run screen is the active one;
    // after a successful enter_main it must not be used.
    auto& first = std::get<RootApp::FirstRun>(root.screen);

    const std::optional<std::string> folder = first.state->handle(only(&WizardClicks::choose_obsidian));
    ASSERT_EQ(folder, target.string());
    root.enter_main(*folder, quiet_start());
    ASSERT_TRUE(std::holds_alternative<RootApp::Main>(root.screen));
    const QuilleryApp& app = *std::get<RootApp::Main>(root.screen).app;
    EXPECT_EQ(app.vault.root, target);
    // The summary was made by the wizard's import; finding it here shows that enter_main carries
    // the status over to the main window.
    EXPECT_EQ(app.status, "Imported 1, updated 0, skipped 0 (attachments: 0).");
    EXPECT_EQ(app.handles.tray.vault_root(), target);
    EXPECT_EQ(app.note_summaries.size(), 1u);
}

TEST(FirstRun, FailedHandOverKeepsTheWizardWithItsError) {
    quillery_test::TempHome home;
    // A folder that is a vault when it is chosen and no longer one when the window opens it.
    const fs::path broken = home.path() / "broken";
    quillery_core::Vault::create(broken);
    quillery_core::Vault::create(home.path() / "good");
    Wizard w(home, home.path() / "default", broken.string() + "\n" + (home.path() / "good").string() + "\n");
    RootApp root{RootApp::FirstRun{std::move(w.state)}};
    auto& first = std::get<RootApp::FirstRun>(root.screen);
    headless::Host host;
    quillery_test::FakeFrame frame;

    std::optional<std::string> folder = first.state->handle(only(&WizardClicks::choose_folder));
    ASSERT_EQ(folder, broken.string());
    // Removed between choosing and opening: handle() has already accepted the folder, so the
    // failure has to come from enter_main.
    fs::remove_all(broken / ".ulvo-quillery");
    testing::internal::CaptureStderr();
    root.enter_main(*folder, quiet_start());
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(err.rfind("Failed to enter vault after first-run: ", 0), 0u) << err;
    // The screen was not replaced, which also keeps the reference `first` valid for the checks and
    // the second try below.
    ASSERT_TRUE(std::holds_alternative<RootApp::FirstRun>(root.screen));
    ASSERT_TRUE(first.state) << "the wizard stays, so the window can still be used";
    EXPECT_TRUE(first.state->error);
    host.frame([&] { root.update(host.context(), frame, quiet_start()); });  // draws the error, no crash

    // Another folder that opens hands over for good.
    folder = first.state->handle(only(&WizardClicks::choose_folder));
    root.enter_main(*folder, quiet_start());
    ASSERT_TRUE(std::holds_alternative<RootApp::Main>(root.screen));
    EXPECT_EQ(std::get<RootApp::Main>(root.screen).app->vault.root, home.path() / "good");
}

TEST(FirstRun, AVaultWhoseIndexCannotBeOpenedGetsTheMainWindowWithTheError) {
    quillery_test::TempHome home;
    const fs::path vault = home.path() / "v";
    // A folder in the database file's place makes opening it fail, while the vault folder itself
    // stays usable.
    fs::create_directories(vault / ".ulvo-quillery" / "index.db");  // no database can be made there
    auto app = QuilleryApp::create(vault.string(), AppSettings{}, std::nullopt, std::nullopt,
                                   quillery_test::quiet_handles(vault), quiet_start());
    // create() still returns an app: the index failure becomes a flag and a status text instead of
    // an exception.
    EXPECT_TRUE(app->index_unavailable);
    EXPECT_TRUE(app->status.starts_with("Index unavailable: database error: unable to open database file")) << app->status;
    EXPECT_TRUE(fs::is_directory(vault / ".ulvo-quillery" / "index.db")) << "left as it is";
}
