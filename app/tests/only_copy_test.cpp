// The window never lets go of a note's only copy: another program empties, replaces or takes the
// open note's file while nothing was typed, and then the user leaves the note, moves it, deletes
// it or saves it by every route. Whole frames of the main window on the headless host, with a
// fake clock; the test plays the watcher.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app_handles.hpp"
#include "command_table.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "index_rows.hpp"
#include "main_frames.hpp"
#include "quillery_core/watcher.hpp"
#include "sidebar_frame.hpp"
#include "theme.hpp"
#include "vault_fixture.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
namespace fs = std::filesystem;
using quillery_test::read_bytes;
using quillery_test::write_bytes;

namespace {

const std::string kAlpha = quillery_test::note_text("alph0001", "Alpha", "alpha body, the only copy\n");
const std::string kBeta = quillery_test::note_text("beta0001", "Beta", "beta body\n");
const char* const kUnsaved = "Unsaved changes###unsaved_changes";
const char* const kOnDisk = "Changed on disk###changed_on_disk";

struct Rig {
    quillery_test::TempVault v;
    fs::path other = v.home.path() / "other";  // the vault a switch goes to
    std::unique_ptr<QuilleryApp> app;
    headless::Host host;
    quillery_test::FakeViewport platform;
    quillery_test::FakeFrame frame;
    std::chrono::steady_clock::time_point now{};
    fs::path alpha = v.root / "notes" / "alph0001.md";
    fs::path beta = v.root / "notes" / "beta0001.md";
    bool system_close = false;

    Rig() {
        v.put("alph0001.md", kAlpha);
        v.put("beta0001.md", kBeta);
        v.put("gamm0001.md", quillery_test::note_text("gamm0001", "Gamma", "gamma body\n"));
        v.vault.rebuild_index();
        quillery_core::Vault::create(other);
        AppSettings settings;
        settings.global_hotkey = "";
        app = QuilleryApp::create(v.root.string(), settings, std::string("alph0001"), std::nullopt,
                                  quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        app->clock = [this] { return now; };
        // No file counts as still being written.
        app->wall_clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
        app->vault_watcher.reset();  // the test plays the watcher
        app->minimize_to_tray = false;  // closing the window closes it (or asks)
        theme::apply(host.context());
        viewport::attach(host.context(), &platform);
        run(3);
    }

    void run(int frames = 1) {
        quillery_test::run_main_frames(host, platform, frame, *app, frames, std::exchange(system_close, false));
    }
    void settle() { quillery_test::settle_main_frames(host, platform, frame, *app); }
    void ctrl(int key) {
        quillery_test::queue_ctrl(host, key);
        settle();
    }
    // The watcher's handling of every note file there is and was, then its signal.
    void watch() {
        quillery_core::WatchBatch batch;
        for (const char* rel : {"alph0001.md", "beta0001.md", "gamm0001.md", "Archive/alph0001.md"})
            batch.paths.push_back(v.root / "notes" / rel);
        quillery_core::SignalSender sender;
        quillery_core::SignalReceiver receiver = quillery_core::make_signal_channel(sender);
        quillery_core::handle_watch_batch(v.root, batch, sender);
        if (app->vault.root == v.root) app->on_watcher_signal();
        run();
    }
    bool shown(const char* window) const { return host.item("Cancel", window).has_value(); }
    // Clicks `label` in the question `window` (drawn in the last frames).
    void press(const char* label, const char* window) {
        // A question an answer opened takes no press in its first half second: the click comes
        // after it, as a reader's does.
        if (app->questions.quiet_until && *app->questions.quiet_until > now) {
            now = *app->questions.quiet_until;
            run();
        }
        const std::optional<headless::Item> button = host.item(label, window);
        ASSERT_TRUE(button) << label << " in " << window;
        host.click(button->centre(), [this] { run(); });
        run(2);
    }
    // Every regular file under notes/ with its bytes, and every folder.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(v.root / "notes"))
            out[fs::relative(e.path(), v.root).string()] = e.is_regular_file() ? read_bytes(e.path()) : "<folder>";
        return out;
    }
    // A note file that reads as Alpha with its text.
    bool alpha_on_disk() const {
        for (const auto& e : fs::recursive_directory_iterator(v.root / "notes")) {
            if (!e.is_regular_file()) continue;
            try {
                const quillery_core::Note note = quillery_core::Note::read(e.path());
                if (note.frontmatter.id == "alph0001" && note.body == "alpha body, the only copy\n") return true;
            } catch (const std::exception&) {
            }
        }
        return false;
    }
};

struct Change {
    const char* name;
    std::function<void(Rig&)> make;
    bool beta_moved_or_copied;
};

struct Route {
    const char* name;
    std::function<void(Rig&)> take;
    const char* on_disk_answer;  // the button of "Changed on disk" this route presses
};

std::vector<Change> changes() {
    return {
        {"emptied", [](Rig& r) { write_bytes(r.alpha, ""); }, false},
        {"mv B over A", [](Rig& r) { fs::rename(r.beta, r.alpha); }, true},
        {"cp B over A", [](Rig& r) { fs::copy_file(r.beta, r.alpha, fs::copy_options::overwrite_existing); }, true},
        {"Latin-1 bytes", [](Rig& r) { write_bytes(r.alpha, "caf\xe9 cr\xe8me\n"); }, false},
        {"foreign text", [](Rig& r) { write_bytes(r.alpha, "---\ntitle: [never closed\n---\nsomeone else's words\n"); },
         false},
        {"no front matter", [](Rig& r) { write_bytes(r.alpha, "just words\n"); }, false},
        {"a folder",
         [](Rig& r) {
             fs::remove(r.alpha);
             fs::create_directory(r.alpha);
         },
         false},
    };
}

std::vector<Route> routes() {
    return {
        {"palette",
         [](Rig& r) {
             r.ctrl(GLFW_KEY_K);
             r.host.type("Gamma");
             r.settle();
             ASSERT_TRUE(r.app->palette.palette_open);
             ASSERT_FALSE(r.app->palette.palette_hits.empty());
             r.host.key(GLFW_KEY_ENTER, true);
             r.host.key(GLFW_KEY_ENTER, false);
             r.settle();
         },
         "Cancel"},
        {"sidebar click", [](Rig& r) { dispatch_sidebar_action(*r.app, sidebar_tree::SidebarAction::OpenNote{"gamm0001"}); },
         "Cancel"},
        {"window close",
         [](Rig& r) {
             r.system_close = true;
             r.run();
         },
         "Cancel"},
        {"vault switch", [](Rig& r) { r.app->try_switch_vault(r.other.string()); }, "Cancel"},
        {"Move",
         [](Rig& r) {
             r.app->run_command(command_ids::CommandId::MoveToFolder, CommandCall{command_ids::Route::Palette, {}});
             r.run(2);
             r.app->modals.move_to_folder_input = "Archive";
             r.run(2);
             r.press("Move", "Move to folder###move_to_folder");
         },
         "Cancel"},
        {"Delete",
         [](Rig& r) {
             r.app->run_command(command_ids::CommandId::DeleteNote, CommandCall{command_ids::Route::Palette, {}});
             r.run(2);
             r.press("Delete", "Delete note?###delete_notes");
         },
         "Cancel"},
        {"Ctrl+S, Keep mine", [](Rig& r) { r.ctrl(GLFW_KEY_S); }, "Keep mine"},
        {"Ctrl+S, Take theirs", [](Rig& r) { r.ctrl(GLFW_KEY_S); }, "Take theirs"},
    };
}

}  // namespace

// {what another program does to the open note's file} x {how the user goes on}, nothing typed:
// a question stands before any file changes, or Alpha's text is on disk, or nothing changed and
// the window still holds Alpha; Beta's text is in its own file; the status said something at the
// watcher's look; the index is what a rebuild makes.
TEST(OnlyCopy, TheWindowNeverLetsGoOfTheOpenNotesOnlyCopy) {
    for (const Change& change : changes()) {
        for (const Route& route : routes()) {
            SCOPED_TRACE(std::string(change.name) + " / " + route.name);
            Rig r;
            ASSERT_EQ(r.app->open_note.id, "alph0001");
            ASSERT_FALSE(r.app->has_unsaved_changes());
            change.make(r);
            r.watch();
            // At the look, not at the first key or the first autosave: the clock has not moved.
            EXPECT_NE(r.app->status, "Opened Alpha");
            EXPECT_FALSE(r.app->status.empty());
            EXPECT_TRUE(r.app->has_unsaved_changes()) << "the buffer holds the only copy";
            const std::map<std::string, std::string> after_change = r.files();

            route.take(r);
            r.run(2);
            bool asked = false;
            bool changed_before_asked = false;
            // Answer what is asked: "Changed on disk" as the route says, "Unsaved changes" with
            // Save (a save that stops at another program's text is cancelled after).
            bool saved_once = false;
            for (int i = 0; i < 6; i++) {
                const bool on_disk = r.shown(kOnDisk), unsaved = r.shown(kUnsaved);
                if (!on_disk && !unsaved) break;
                if (!asked) changed_before_asked = r.files() != after_change;
                asked = true;
                if (on_disk) {
                    r.press(route.on_disk_answer, kOnDisk);
                } else {
                    r.press(saved_once ? "Cancel" : "Save", kUnsaved);
                    saved_once = true;
                }
            }
            const bool nothing_changed = r.files() == after_change;
            const bool still_held = r.app->open_note.id == "alph0001" && r.app->open_note.editor &&
                                    r.app->open_note.editor->text == "alpha body, the only copy\n";
            // Later: the autosave's turn, and the watcher's.
            for (int i = 0; i < 3; i++) {
                r.now += std::chrono::seconds(3);
                r.run(2);
                r.watch();
            }
            EXPECT_FALSE(changed_before_asked);
            EXPECT_TRUE((asked && !changed_before_asked) || r.alpha_on_disk() || (nothing_changed && still_held))
                << "asked " << asked << ", status " << r.app->status;
            if (change.beta_moved_or_copied) {
                EXPECT_EQ(read_bytes(r.beta), kBeta);
            }
            quillery_core::Vault vault = quillery_core::Vault::open(r.v.root);
            quillery_test::expect_index_as_rebuilt(vault);
        }
    }
}
