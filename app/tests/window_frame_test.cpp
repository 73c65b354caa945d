// The main window's frame on a headless GUI context, with a fake clock and a fake window system:
// the order of a frame's steps, the autosave, the one-shot requests, closing and the tray, the
// unsaved-changes question, vault switches, pop-outs and the title bar.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what is in use; its runtime has no header for it here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <set>

#include "app_handles.hpp"
#include "file_dialogs.hpp"
#include "png_file.hpp"
#include "sidebar_frame.hpp"
#include "vault_fixture.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "quillery_core/ipc.hpp"
#include "quillery_core/query.hpp"
#include "resize_handles.hpp"
#include "theme.hpp"
#include "titlebar.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
using quillery_core::ipc::PendingAction;
using quillery_core::ipc::PendingHandoff;
using Clock_ = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// A desktop with a status-bar host (so closing can hide to the tray) and no hotkey service.
class TrayDesktop : public tray::TrayBackend {
public:
    bool host = true;
    class Icon : public tray::TrayIcon {
    public:
        bool shown() const override { return true; }
    };
    bool tray_host_available() override { return host; }
    std::unique_ptr<tray::TrayIcon> create_icon(const tray::IconSetup&, std::function<void(const tray::ClickEvent&)>,
                                                std::function<void(std::string_view)>) override {
        // The click and message handlers are dropped. Tests send tray actions through the channel
        // that Rig keeps, not by clicking an icon.
        return std::make_unique<Icon>();
    }
    std::unique_ptr<tray::HotkeyManager> create_hotkey_manager() override { throw std::runtime_error("no service"); }
    void dispatch_events() override {}
};

// The window system as the frame sees it: every command is written into `log`.
class FakePlatform : public viewport::Viewport {
public:
    // Borrowed, not owned: the vector must outlive this object. Sharing one vector with FakeFrame
    // puts the calls of both into a single order.
    std::vector<std::string>* log;
    bool is_maximized = false;
    bool closed = false;
    // Each delay asked for, in seconds and in call order. It grows over all frames, so a test
    // reads the last entry or clears the list before the frame it is interested in.
    std::vector<double> redraw_after;
    explicit FakePlatform(std::vector<std::string>* l) : log(l) {}

    void request_redraw() override {}
    void close() override {
        closed = true;
        log->push_back("close");
    }
    void request_screenshot() override {}
    const viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const viewport::Image&) override { return nullptr; }
    void release_texture(ImTextureID) override {}
    void request_redraw_after(double s) override { redraw_after.push_back(s); }
    void cancel_close() override {
        // The base class has to take the cancel as well, because close_requested() is answered
        // there; logging alone would leave the close standing.
        Viewport::cancel_close();
        log->push_back("cancel_close");
    }
    void hide() override { log->push_back("hide"); }
    void start_window_drag() override { log->push_back("drag"); }
    void start_window_resize(viewport::ResizeEdge e) override {
        // The edge is logged as its number, so a drag at the bottom right corner reads "resize 7".
        log->push_back("resize " + std::to_string(static_cast<int>(e)));
    }
    bool maximized() const override { return is_maximized; }
    // Only logs the wish. is_maximized stays as the test set it, so a click on the maximize button
    // does not change what later frames see.
    void set_maximized(bool on) override { log->push_back(on ? "maximize" : "restore"); }
    void minimize() override { log->push_back("minimize"); }
};

// The window handle side of the same fake. Nothing here changes state: hiding through FakePlatform
// leaves `shown` true, so a later visible() still says yes.
class FakeFrame : public window_show::WindowFrame {
public:
    std::vector<std::string>* log;
    bool shown = true;
    explicit FakeFrame(std::vector<std::string>* l) : log(l) {}
    std::optional<window_show::NativeWindow> window_handle() const override { return window_show::NativeWindow{}; }
    bool visible() const override { return shown; }
    bool iconified() const override { return false; }
    void show() override { log->push_back("show"); }
    // FakePlatform logs the same word when it leaves the maximized state, so the log alone does
    // not tell the two calls apart.
    void restore() override { log->push_back("restore"); }
    void focus() override { log->push_back("focus"); }
};

// A whole app on a temporary vault, with the time and the close button in the test's hands. Member
// order matters: the vault is declared first and so destroyed last, after the app that uses its
// files, and `log` precedes the two fakes that point to it. Lambdas hold `this`, so a Rig must
// stay where it was built.
struct Rig {
    quillery_test::TempVault v;
    std::optional<tray::TraySender> tray_tx;
    std::unique_ptr<QuilleryApp> app;
    headless::Host host;
    std::vector<std::string> log;
    FakePlatform platform{&log};
    FakeFrame frame{&log};
    // Stands still unless a test moves it, so autosave delays are exact and do not depend on how
    // fast the test runs.
    Clock_::time_point now{};

    explicit Rig(bool tray_icon = true) {
        // Tests rely on these words: "body" occurs in all three notes, "two" in n2 alone, and n3
        // lies in the Projects folder.
        v.add("n1", "First note", "body one");
        v.add("n2", "Second note", "body two");
        v.add("n3", "Third note", "body three", "Projects");
        auto [tx, rx] = tray::tray_channel();
        // The test keeps a sender of its own next to the one given to the tray, and with it plays
        // the part of the tray menu.
        tray_tx = tx;
        AppSettings settings;
        settings.global_hotkey = "";
        auto backend = std::make_unique<TrayDesktop>();
        // Without a tray host a close cannot hide the window, whatever the minimize setting says.
        backend->host = tray_icon;
        tray::TrayController controller =
            tray::install(v.root, settings, tray::CreationContext{}, tx, window_show::WindowActivator(),
                          tray::TrayRuntime(), tray::InstallOptions{std::move(backend), [] {}});
        AppHandles handles{std::move(rx), std::move(controller), tray::TrayRuntime(), window_show::WindowActivator(),
                           std::nullopt};
        StartOptions options;
        // The check answers at once that there is no update, so no test depends on the network.
        options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
        app = QuilleryApp::create(v.root.string(), settings, std::nullopt, std::nullopt, std::move(handles), options);
        // Replaces the app's clock with the field above; the autosave and the waits between its
        // retries are measured on it.
        app->clock = [this] { return now; };
        app->vault_watcher.reset();  // the tests drive the watcher's signal themselves
        theme::apply(host.context());
        viewport::attach(host.context(), &platform);
    }

    void run(int frames = 1) {
        // Each round is one complete frame: the platform opens it and hears about a close request,
        // the app updates inside the GUI frame, and the platform ends it.
        for (int i = 0; i < frames; i++) {
            platform.begin_main_frame(next_system_close);
            // The close request belongs to a single frame. Left set, it would ask again in each
            // later frame and undo a Cancel.
            next_system_close = false;
            host.frame([&] { app->update(host.context(), frame); });
            platform.end_main_frame();
        }
    }
    // Only arms the request; it takes effect with the next run().
    void close_button() { next_system_close = true; }
    // Ctrl + `key` pressed in the next frame.
    void ctrl(int key) {
        host.key(GLFW_KEY_LEFT_CONTROL, true);
        host.key(key, true);
        // One frame sees the keys down and the next sees them up. Without the second, a following
        // shortcut would find Ctrl still held and its key might not count as newly pressed.
        run();
        host.key(key, false);
        host.key(GLFW_KEY_LEFT_CONTROL, false);
        run();
    }
    // The open note's body gets `text` appended, as typing does.
    void type(const std::string& text) {
        app->open_note.editor->text += text;
        // The text was changed behind the widget's back, so the two calls do what typing would:
        // the rope is brought in line, and stamp_on_change starts the autosave delay if it is not
        // already running.
        app->open_note.editor->sync_edit_to_rope();
        app->stamp_on_change();
    }
    std::string note_file(const std::string& id) { return quillery_test::read_bytes(app->vault.note_path(id)); }
    // Passes run() along, so the frames a click needs are full app frames and not bare GUI frames.
    void click(ImVec2 pos) { host.click(pos, [this] { run(); }); }
    bool next_system_close = false;
};

PendingHandoff handoff(const fs::path& vault, PendingAction action) {
    PendingHandoff h;
    h.vault_path = vault.string();
    h.action = std::move(action);
    return h;
}

PendingAction open_action(const std::string& id) {
    PendingAction a;
    a.kind = PendingAction::Kind::Open;
    a.id = id;
    return a;
}

// A second vault made at `root` with one note, "o1" ("Other one"); returns the note's file.
fs::path other_vault_with_one_note(const fs::path& root) {
    quillery_core::Vault ov = quillery_core::Vault::create(root);
    quillery_core::Note note;
    note.frontmatter.id = "o1";
    note.frontmatter.title = "Other one";
    // The chosen path goes into the note before it is written, and the same path is returned so
    // that a test can copy or change the file.
    note.path = ov.note_path_in_folder("", "o1");
    ov.write_note(note);
    return note.path;
}


}  // namespace

namespace {
// Clicks the unsaved-changes question's button `label`.
void answer(Rig& r, const char* label) {
    r.run(2);  // a question that has just been set needs a frame to find its size
    // The text after ### is what the GUI library makes the window's identity from. It belongs to
    // the name searched for here, beside the visible title.
    const std::optional<headless::Item> button = r.host.item(label, "Unsaved changes###unsaved_changes");
    // A failed assertion in a helper leaves only the helper. The calling test goes on, so it needs
    // its own checks on the outcome.
    ASSERT_TRUE(button) << label;
    r.click(button->centre());
}
}  // namespace

// ---- The order of a frame ---------------------------------------------------------------------

TEST(FrameOrder, RequestsAndTrayBringTheWindowForwardBeforeTheCloseRequestHidesIt) {
    Rig r;
    // All three requests are waiting before the one frame runs. The log therefore shows the order
    // in which the frame takes them, not the order in which they came.
    quillery_core::ipc::write_handoff(handoff(r.v.root, open_action("n2")));
    r.tray_tx->send(tray::TrayAction::Show);
    r.close_button();
    r.run();
    EXPECT_EQ(r.app->open_note.id, "n2");
    // Step 4 (hand-off) and step 6 (tray) come first, step 7 (close) after them, step 26 last.
    const std::vector<std::string> want = {"focus", "focus", "cancel_close", "hide"};
    EXPECT_EQ(r.log, want);
    EXPECT_TRUE(r.app->hidden_in_tray);
    ASSERT_FALSE(r.platform.redraw_after.empty());
    EXPECT_DOUBLE_EQ(r.platform.redraw_after.back(), 0.1) << "hidden: frames keep coming every 100 ms";
}

TEST(FrameOrder, HandOffIsTakenBeforeThePendingActionWhichWaitsForTheNextFrame) {
    Rig r;
    quillery_core::ipc::write_handoff(handoff(r.v.root, open_action("n1")));
    quillery_core::ipc::write_pending(r.v.root, open_action("n2"));
    r.run();
    EXPECT_EQ(r.app->open_note.id, "n1");
    // The file being still there shows that the action was left for later, not read and lost.
    // Taking it in the next frame deletes the file, which is checked at the end.
    EXPECT_TRUE(fs::exists(r.v.root / ".ulvo-quillery" / "pending_action.json"));
    r.run();
    EXPECT_EQ(r.app->open_note.id, "n2");
    EXPECT_FALSE(fs::exists(r.v.root / ".ulvo-quillery" / "pending_action.json"));
}

// While a question is open, the requests of other launches wait and the tray's palette does not
// open: a note opened behind "Delete note?" would be the one the delete removes. The hand-off is
// taken once the question is answered.
TEST(FrameOrder, RequestsWaitWhileAQuestionIsOpen) {
    Rig r;
    r.app->load_note("n1");
    r.run();
    r.app->modals.ask_delete();
    // Two frames let the question appear before the outside requests arrive.
    r.run(2);
    quillery_core::ipc::write_handoff(handoff(r.v.root, open_action("n2")));
    r.tray_tx->send(tray::TrayAction::OpenPalette);
    // Several frames, so that a request merely put off by one frame would show up here.
    r.run(3);
    EXPECT_EQ(r.app->open_note.id, "n1");
    EXPECT_FALSE(r.app->palette.palette_open);
    ASSERT_TRUE(r.app->modals.delete_confirmation);
    const std::optional<headless::Item> remove = r.host.item("Delete", "Delete note?###delete_notes");
    ASSERT_TRUE(remove);
    r.click(remove->centre());
    // The delete hits n1, the note the question was about. Had the hand-off been taken behind it,
    // n2 would have been open at this point.
    EXPECT_FALSE(r.v.has("n1.md"));
    EXPECT_TRUE(r.v.has("n2.md"));
    // The waiting hand-off was kept on disk all along and is taken now that no question is open.
    r.run(2);
    EXPECT_EQ(r.app->open_note.id, "n2");
}

TEST(FrameOrder, OneWatcherSignalPerFrame) {
    Rig r;
    quillery_core::SignalSender tx;
    // A channel made by the test takes the place of the watcher's own receiver, so the frame sees
    // exactly the signals sent below and none from real file events.
    quillery_core::SignalReceiver rx = quillery_core::make_signal_channel(tx);
    r.app->vault_watcher.emplace(quillery_core::VaultWatcher::spawn(r.v.root));
    r.app->vault_watcher->signal_rx = std::move(rx);
    // A frame before counting lets the app settle, so the differences below come from the signals
    // alone.
    r.run();
    const size_t before = r.app->note_summaries.size();
    // Three notes arrive and three signals queue at once: one is taken in each frame.
    r.v.add("w1", "Watched one", "x");
    tx.send();
    tx.send();
    tx.send();
    r.run();
    // One signal is used and two are left. If the first frame had emptied the queue, w2 and w3,
    // which are added later, would have no signal to bring them into the list.
    EXPECT_EQ(r.app->note_summaries.size(), before + 1);
    r.v.add("w2", "Watched two", "x");
    r.run();
    EXPECT_EQ(r.app->note_summaries.size(), before + 2);
    r.v.add("w3", "Watched three", "x");
    r.run();
    EXPECT_EQ(r.app->note_summaries.size(), before + 3);
    r.v.add("w4", "Watched four", "x");
    r.run();
    // The file of w4 is on disk, but without a signal the list is not read again.
    EXPECT_EQ(r.app->note_summaries.size(), before + 3) << "no fourth signal was sent";
}

// ---- Autosave ---------------------------------------------------------------------------------

TEST(Autosave, RunsAtTwoWholeSecondsAfterTheFirstChangeNotBefore) {
    Rig r;
    r.app->load_note("n1");
    r.type(" first");
    // The stamp was set at 0 s and this edit comes at 1.5 s. If it moved the stamp, the save would
    // come at 3.5 s and not at 2.0 s.
    r.now += std::chrono::milliseconds(1500);
    r.type(" second");  // a later change does not move the stamp
    r.now += std::chrono::milliseconds(400);  // 1.9 s after the first change
    r.run();
    EXPECT_EQ(r.note_file("n1").find("second"), std::string::npos);
    EXPECT_TRUE(r.app->has_unsaved_changes());
    ASSERT_FALSE(r.platform.redraw_after.empty());
    // Due at 2.0 s with the clock at 1.9 s, so the last redraw request asks for about 0.1 s.
    // Without it an idle window would sleep past the save.
    EXPECT_NEAR(r.platform.redraw_after.back(), 0.1, 0.01) << "the loop wakes when the autosave is due";
    // Exactly two seconds already counts as due.
    r.now += std::chrono::milliseconds(100);  // 2.0 s
    r.run();
    EXPECT_NE(r.note_file("n1").find("body one first second"), std::string::npos);
    EXPECT_EQ(r.app->status, "Saved (auto).");
    // The stamp is cleared by the save, so the next edit starts a new two-second delay.
    EXPECT_FALSE(r.app->open_note.first_unsaved_edit_at);
}

// A save that fails waits 2 s before the next try, then 4, 8, ... and says so once; no frame is
// asked for in between. A conflict waiting for the user asks for none at all.
TEST(Autosave, AFailingSaveWaitsLongerEachTimeAndSaysSoOnce) {
    Rig r;
    r.app->load_note("n3");  // in Projects
    r.type(" kept");
    int tries = 0;
    // The hook runs before each write and so counts the tries, including those that then fail.
    r.app->before_save_write = [&](const fs::path&) { tries++; };
    const fs::path folder = r.v.root / "notes" / "Projects";
    fs::remove_all(folder);
    quillery_test::write_bytes(folder, "a file where the folder was");  // nothing can be written below it
    // Sets the time as a distance from the first edit, not from the last call, and empties the
    // redraw list so that it holds the requests of this frame only.
    auto frame_at = [&](std::chrono::milliseconds since_edit) {
        r.now = Clock_::time_point{} + since_edit;
        r.platform.redraw_after.clear();
        r.run();
    };
    // Puts the first edit at time zero, the point from which the milliseconds below are counted.
    r.app->open_note.first_unsaved_edit_at = Clock_::time_point{};
    frame_at(std::chrono::milliseconds(3000));
    // The tries come at 3, 5, 9 and 17 s: each wait is twice the one before, 2, 4 and then 8 s.
    // Below, a frame 0.1 s before each of these times must not try.
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(r.app->status.starts_with("Autosave failed, will retry: IO error: ")) << r.app->status;
    EXPECT_TRUE(r.app->has_unsaved_changes());
    ASSERT_FALSE(r.platform.redraw_after.empty());
    // Looks at the smallest request, because the earliest one is what wakes the window. A shorter
    // one would spin frames while nothing can be done.
    EXPECT_NEAR(*std::min_element(r.platform.redraw_after.begin(), r.platform.redraw_after.end()), 2.0, 0.01)
        << "no frame before the next try";
    // Emptied so that a second failure message would be noticed.
    r.app->status.clear();
    frame_at(std::chrono::milliseconds(4900));
    EXPECT_EQ(tries, 1);
    frame_at(std::chrono::milliseconds(5000));
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(r.app->status, "") << "said once";
    frame_at(std::chrono::milliseconds(8900));
    EXPECT_EQ(tries, 2) << "4 s after the second try";
    frame_at(std::chrono::milliseconds(9000));
    EXPECT_EQ(tries, 3);
    // The obstacle is gone from here on, yet the running wait is kept: nothing is tried at 16.9 s.
    fs::remove(folder);
    frame_at(std::chrono::milliseconds(16900));
    EXPECT_EQ(tries, 3) << "8 s after the third";
    frame_at(std::chrono::milliseconds(17000));
    EXPECT_EQ(tries, 4);
    // The folder went together with the file, so this save has to bring both back, and the status
    // tells the user so.
    EXPECT_EQ(r.app->status, "Saved (auto); its file had been deleted.");
    EXPECT_NE(r.note_file("n3").find("body three kept"), std::string::npos);
    EXPECT_FALSE(r.app->has_unsaved_changes());

    // Another program's text in its place: the autosave stops at once and the window rests.
    r.app->wall_clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };  // written long ago
    // The lone byte 0xE9 makes the file invalid UTF-8, so what now lies there is not text the app
    // could have written.
    quillery_test::write_bytes(folder / "n3.md", "caf\xe9\n");
    // Runs the watcher's reaction directly, since the Rig has no live watcher.
    r.app->on_watcher_signal();
    EXPECT_EQ(r.app->status, "Note changed on disk — Ctrl+S to choose");
    for (int i = 1; i <= 3; i++) {
        // Frames at 22, 27 and 32 s, each later than any doubled wait so far would justify. The
        // pause comes from the conflict, not from the retry delay.
        frame_at(std::chrono::milliseconds(17000 + i * 5000));
        for (const double after : r.platform.redraw_after) EXPECT_GE(after, 1.0) << "at " << i;
        // Asks the autosave step itself as well: it wants neither a save nor a wake-up until the
        // user has chosen.
        EXPECT_EQ(r.app->autosave_step().save, disk_sync::SaveNow::No);
        EXPECT_FALSE(r.app->autosave_step().wake_at);
    }
    EXPECT_EQ(tries, 4);
    // The other program's bytes are untouched, which is the point of stopping.
    EXPECT_EQ(quillery_test::read_bytes(folder / "n3.md"), "caf\xe9\n");
}

// The autosave writes the file in its own frame and leaves the note's index rows to a worker;
// a title change still rewrites the links elsewhere in that frame; and indexing still to come
// goes first when something else writes the index.
TEST(Autosave, IndexesOffTheFrameAndGoesFirstWhenSomethingElseWritesTheIndex) {
    Rig r;
    r.v.add("l1", "Linker", "see [[First note]]");
    r.app->refresh_note_list();
    // Searches the index and not the files, so it shows whether a note's rows have been written
    // yet.
    auto found = [&](const char* word) {
        std::vector<std::string> ids;
        for (const auto& hit : quillery_core::query::search_notes(r.app->vault, word)) ids.push_back(hit.id);
        return ids;
    };
    r.app->load_note("n1");
    r.type(" zebra");
    r.now += std::chrono::seconds(3);
    r.run();
    EXPECT_NE(r.note_file("n1").find("body one zebra"), std::string::npos);
    EXPECT_EQ(r.app->status, "Saved (auto).");
    EXPECT_FALSE(r.app->has_unsaved_changes());
    // Waits for the worker. The file and the status are complete without this, but a search could
    // still miss the new word.
    r.app->settle_index_writes();
    EXPECT_EQ(found("zebra"), std::vector<std::string>{"n1"});

    r.app->open_note.editor->set_title("First renamed");
    r.app->stamp_on_change();
    r.now += std::chrono::seconds(3);
    r.run();
    // One link, because only l1 names the note. The message replaces the usual autosave text.
    EXPECT_EQ(r.app->status, "Saved. Updated 1 wiki link(s) after rename.");
    // Read without waiting for the worker: the linking note's file is rewritten in the same frame
    // as the save.
    EXPECT_NE(r.note_file("l1").find("[[First renamed]]"), std::string::npos);

    // Deleted right after an autosave: the indexing it queued does not bring the note back.
    r.type(" yak");
    r.now += std::chrono::seconds(3);
    r.run();
    // No wait comes before the delete, so the indexing of " yak" may still be queued. Run after
    // the delete, it would bring the rows of a deleted note back.
    r.app->delete_notes({"n1"});
    EXPECT_TRUE(found("yak").empty());
    // The older word is checked too, which shows that the whole note left the index and not only
    // its last edit.
    EXPECT_TRUE(found("zebra").empty());
}

// With the vault watched: the autosave's file is indexed once, by the window's index writer, not
// again by the watcher; another program's write right after it is indexed by the watcher.
TEST(Autosave, TheWatcherLeavesTheSavedFileToTheIndexWriterButTakesAnotherProgramsWrite) {
    Rig r;
    // Puts a real watcher back, which the Rig had removed, so this test runs against true file
    // events.
    r.app->vault_watcher.emplace(quillery_core::VaultWatcher::spawn(r.v.root));
    // Every write of the note's row, by any connection, leaves a mark.
    r.app->vault.conn.exec(
        "CREATE TABLE row_writes (id TEXT); CREATE TRIGGER row_written AFTER UPDATE ON note_files BEGIN INSERT "
        "INTO row_writes VALUES (new.id); END;");
    // The trigger lies in the database itself and so counts updates from the writer's and the
    // watcher's connections alike. It marks updates only, not a first insert.
    auto row_writes = [&] { return quillery_test::count(r.app->vault, "SELECT count(*) FROM row_writes WHERE id = 'n1'"); };
    // Compares the index with the file as it is on disk at the moment of the call.
    auto indexed_as_file = [&] {
        return quillery_core::index::is_indexed_as(r.app->vault, quillery_core::Note::read(r.app->vault.note_path("n1")));
    };
    r.app->load_note("n1");
    r.type(" zebra");
    r.now += std::chrono::seconds(3);
    r.run();
    ASSERT_EQ(r.app->status, "Saved (auto).");
    // The writer's update is finished before the wait for the watcher begins, so a count of 1
    // below is the writer's and a second one would be the watcher's.
    r.app->settle_index_writes();
    // The watcher's batch for the save comes after the quiet period and signals when done.
    ASSERT_TRUE(r.app->vault_watcher->signal_rx.recv_for(std::chrono::seconds(30)));
    EXPECT_EQ(row_writes(), 1) << "indexed by the writer only";
    EXPECT_TRUE(indexed_as_file());

    // Keeps the id and the title and changes only the body, so the same row is updated again.
    quillery_test::write_bytes(r.app->vault.note_path("n1"),
                               quillery_test::note_text("n1", "First note", "body one from elsewhere"));
    ASSERT_TRUE(r.app->vault_watcher->signal_rx.recv_for(std::chrono::seconds(30)));
    // One for the window's own save and one for this write. A count still at 1 would mean the
    // watcher had taken the foreign write for the window's own.
    EXPECT_EQ(row_writes(), 2);
    EXPECT_TRUE(indexed_as_file()) << "another program's write is indexed";
}

TEST(Shortcuts, CtrlSSavesAtOnceAndCtrlPTogglesThePreview) {
    Rig r;
    r.app->load_note("n1");
    r.type(" now");
    // The clock has not moved, so the autosave cannot be due and the save must come from the
    // shortcut. The status without "(auto)" says the same.
    r.ctrl(GLFW_KEY_S);
    EXPECT_EQ(r.app->status, "Saved.");
    EXPECT_NE(r.note_file("n1").find("body one now"), std::string::npos);
    // Reads the switch first, so the test holds whatever its starting value is.
    const bool shown = r.app->switches.preview_shown;
    r.ctrl(GLFW_KEY_P);
    EXPECT_NE(r.app->switches.preview_shown, shown);
}

TEST(Shortcuts, CtrlNCreatesAndOpensANoteAndSavesTheOpenBufferFirst) {
    Rig r;
    r.app->load_note("n3");  // in Projects
    r.type(" unsaved");
    r.ctrl(GLFW_KEY_N);
    ASSERT_TRUE(r.app->open_note.id);
    EXPECT_NE(*r.app->open_note.id, "n3");
    // The new note goes into the folder of the note that was open, here Projects.
    EXPECT_EQ(r.app->status, "Created from Blank in Projects");
    EXPECT_NE(r.note_file("n3").find("body three unsaved"), std::string::npos) << "nothing typed is dropped";
    EXPECT_TRUE(fs::exists(r.v.root / "notes" / "Projects" / (*r.app->open_note.id + ".md")));
}

TEST(Shortcuts, CtrlNDoesNothingWhenTheOpenBufferCannotBeSaved) {
    Rig r;
    r.app->load_note("n1");
    r.type(" unsaved");
    const fs::path file = r.app->vault.note_path("n1");
    fs::remove(file);
    fs::create_directory(file);  // no file can be written there
    // The count is taken before the shortcut. Equal counts afterwards show that no new note was
    // left behind by the failed attempt.
    const size_t notes = r.app->note_summaries.size();
    r.ctrl(GLFW_KEY_N);
    EXPECT_EQ(r.app->open_note.id, "n1");
    EXPECT_NE(r.app->open_note.editor->text.find("unsaved"), std::string::npos);
    EXPECT_EQ(r.app->note_summaries.size(), notes);
}

// ---- Closing and the tray ---------------------------------------------------------------------

TEST(Close, HidesToTheTrayAsksOrLetsTheWindowClose) {
    struct Case {
        const char* name;
        bool icon, minimize_setting, dirty;
        bool hidden, asked, closes;
    };
    // With the tray on, unsaved edits raise no question, because the app keeps running with its
    // buffer. The last row has the setting on but no tray host, and then the window closes as if
    // the tray were off.
    const Case cases[] = {
        {"tray on, clean", true, true, false, true, false, false},
        {"tray on, dirty", true, true, true, true, false, false},
        {"tray off, clean", true, false, false, false, false, true},
        {"tray off, dirty", true, false, true, false, true, false},
        {"no tray host, clean", false, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh app, since hidden windows, questions and edits would carry over.
        Rig r(c.icon);
        // The value is held twice, in the app and in its settings, and the two are kept equal
        // here.
        r.app->minimize_to_tray = c.minimize_setting;
        r.app->settings.minimize_to_tray = c.minimize_setting;
        r.app->load_note("n1");
        if (c.dirty) r.type(" x");
        r.close_button();
        // The frame is run by hand and not ended, so close_requested() is read as the update left
        // it.
        r.platform.begin_main_frame(true);
        r.host.frame([&] { r.app->update(r.host.context(), r.frame); });
        EXPECT_EQ(r.app->hidden_in_tray, c.hidden);
        EXPECT_EQ(r.app->questions.pending_question.has_value(), c.asked);
        // Hiding and asking both cancel the close. Only the rows that do neither let it stand.
        EXPECT_EQ(r.platform.close_requested(), c.closes) << "a close nobody cancels ends the window";
    }
}

TEST(Close, DiscardAfterTheQuitQuestionClosesAndCancelKeepsTheWindowForALaterClose) {
    Rig r;
    r.app->minimize_to_tray = false;
    r.app->load_note("n1");
    r.type(" x");
    r.close_button();
    r.run();
    ASSERT_TRUE(r.app->questions.pending_question);
    // The wish to quit is remembered while the question is open, as the window's own close request
    // was cancelled in that frame.
    EXPECT_TRUE(r.app->quit_requested);
    EXPECT_FALSE(r.platform.closed);
    answer(r, "Cancel");
    EXPECT_FALSE(r.app->questions.pending_question);
    // Cancel has to clear the wish too. If it stayed set, the app would still count as quitting
    // after the user had said no.
    EXPECT_FALSE(r.app->quit_requested);
    EXPECT_FALSE(r.platform.closed);
    r.close_button();
    r.run();
    ASSERT_TRUE(r.app->questions.pending_question) << "a later close asks again";
    // Discard finishes the quit through the platform's close(), since the system's request is long
    // gone.
    answer(r, "Discard");
    EXPECT_TRUE(r.platform.closed);
}

TEST(Tray, ShowOpenPaletteAndQuit) {
    Rig r;
    // Set by hand, which saves a close round before each tray action.
    r.app->hidden_in_tray = true;
    r.tray_tx->send(tray::TrayAction::Show);
    r.run();
    EXPECT_FALSE(r.app->hidden_in_tray);
    // A lone "focus" is expected; a show or restore in the log would fail the comparison.
    EXPECT_EQ(r.log, (std::vector<std::string>{"focus"}));

    r.app->hidden_in_tray = true;
    r.tray_tx->send(tray::TrayAction::OpenPalette);
    r.run();
    EXPECT_FALSE(r.app->hidden_in_tray);
    EXPECT_TRUE(r.app->palette.palette_open);

    // Quit with unsaved changes while minimize-to-tray is on: asked, and a close does not hide.
    r.app->palette.palette_open = false;
    r.app->load_note("n1");
    r.type(" x");
    r.tray_tx->send(tray::TrayAction::Quit);
    r.run();
    ASSERT_TRUE(r.app->questions.pending_question);
    EXPECT_EQ(r.app->questions.pending_question->kind, UnsavedDialogKind::Kind::Quit);
    EXPECT_TRUE(r.app->quit_requested);
    // Cleared so that the count of "hide" below concerns only the close made while quitting.
    r.log.clear();
    r.close_button();
    r.run();
    // A quit under way takes precedence over minimize-to-tray. Otherwise the window would vanish
    // into the tray with its question unanswered.
    EXPECT_FALSE(r.app->hidden_in_tray);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "hide"), 0);
}

// ---- The unsaved-changes question --------------------------------------------------------------


TEST(UnsavedQuestion, SaveThatFailsKeepsTheQuestionAndTheBufferAndShowsTheError) {
    Rig r;
    r.app->load_note("n1");
    r.type(" precious");
    // Unsaved edits turn the request to open n2 into a question, and n2 waits for the answer.
    r.app->open_with_question("n2");
    ASSERT_TRUE(r.app->questions.pending_question);
    const fs::path file = r.app->vault.note_path("n1");
    fs::remove(file);
    fs::create_symlink(file.filename(), file);  // a link to itself: no file can be written there
    answer(r, "Save");
    EXPECT_EQ(r.app->open_note.id, "n1") << "n2 is not opened over the unsaved edits";
    EXPECT_NE(r.app->open_note.editor->text.find("precious"), std::string::npos);
    // The question stays open after the error, so the user can still choose Discard or Cancel.
    EXPECT_TRUE(r.app->questions.pending_question);
    EXPECT_TRUE(r.app->status.starts_with("IO error: ")) << r.app->status;
}

TEST(UnsavedQuestion, SaveThenOpensAndDiscardDropsTheEdits) {
    Rig r;
    r.app->load_note("n1");
    r.type(" saved");
    r.app->open_with_question("n2");
    answer(r, "Save");
    EXPECT_EQ(r.app->open_note.id, "n2");
    // The old note is written before the new one takes its place in the editor.
    EXPECT_NE(r.note_file("n1").find("body one saved"), std::string::npos);
    EXPECT_FALSE(r.app->questions.pending_question);

    r.type(" dropped");
    r.app->open_with_question("n1");
    // Now n2 is the note with edits. Discard opens n1 without writing them, which the file of n2
    // confirms.
    answer(r, "Discard");
    EXPECT_EQ(r.app->open_note.id, "n1");
    EXPECT_EQ(r.note_file("n2").find("dropped"), std::string::npos);
}

TEST(UnsavedQuestion, CancelOfADeferredHandOffDoesNotAskAgain) {
    Rig r;
    quillery_test::TempHome other_home;
    const fs::path other = other_home.path() / "other";
    // The vault has no note "zz", and it needs none: the action belongs to a switch that is
    // cancelled.
    quillery_core::Vault::create(other);
    r.app->load_note("n1");
    r.type(" x");
    quillery_core::ipc::write_handoff(handoff(other, open_action("zz")));
    r.run();
    ASSERT_TRUE(r.app->questions.pending_question);
    EXPECT_EQ(r.app->questions.pending_question->kind, UnsavedDialogKind::Kind::SwitchVault);
    // The request is held in memory while the question is open, so that Save or Discard can carry
    // out its action after the switch.
    EXPECT_TRUE(r.app->questions.deferred_handoff);
    answer(r, "Cancel");
    EXPECT_FALSE(r.app->questions.pending_question);
    // Cancel must drop the held request along with the question; one left behind would raise the
    // same question in one of these frames.
    r.run(3);
    EXPECT_FALSE(r.app->questions.pending_question) << "the same question does not come back";
    EXPECT_EQ(r.app->vault.root, r.v.root);
    EXPECT_NE(r.app->open_note.editor->text.find(" x"), std::string::npos);
}

// ---- Requests from outside ---------------------------------------------------------------------

TEST(Requests, UnsafeIdsFromTheOneShotFilesNeverReachAFile) {
    for (const char* id : {"../n1", ".hidden", "a/b", ""}) {
        SCOPED_TRACE(id);
        Rig r;
        r.app->load_note("n2");
        // With unsaved edits an accepted id would bring up the question. That none appears shows
        // the id was refused before anything was done with it.
        r.type(" x");
        // In a file, such an id makes the file invalid; handed on directly, it is refused.
        quillery_core::ipc::write_pending(r.v.root, open_action(id));
        r.run();
        EXPECT_FALSE(r.app->questions.pending_question) << "no question about a note that cannot be opened";
        // The second way in, past the file. The check has to hold here by itself, as the file
        // reader's refusal does not cover it.
        r.app->apply_pending_action(open_action(id));
        EXPECT_FALSE(r.app->questions.pending_question);
        EXPECT_NE(r.app->status.find("unsafe note id"), std::string::npos) << r.app->status;
        EXPECT_EQ(r.app->open_note.id, "n2");
    }
}

TEST(Requests, HandOffForAnotherVaultSwitchesAndRunsItsActionThere) {
    Rig r;
    quillery_test::TempHome other_home;
    const fs::path other = other_home.path() / "other";
    other_vault_with_one_note(other);
    quillery_core::ipc::write_handoff(handoff(other, open_action("o1")));
    // The buffer has no unsaved edits, so the switch and then the action both happen in this one
    // frame, without a question.
    r.run();
    EXPECT_EQ(r.app->vault.root, other);
    EXPECT_EQ(r.app->open_note.id, "o1");
}

TEST(Requests, ADeferredHandOffIsCheckedLikeADirectOne) {
    Rig r;
    quillery_test::TempHome other_home;
    const fs::path other = other_home.path() / "other";
    // A note file whose name starts with a dot: only an unchecked id would reach it.
    fs::copy_file(other_vault_with_one_note(other), other / "notes" / ".hidden.md");
    // Both answers go on to switch the vault and then run the held action, by separate branches of
    // the question, so each is tried.
    for (const char* answer_with : {"Save", "Discard"}) {
        SCOPED_TRACE(answer_with);
        // The second round starts in the other vault, where the first one ended, so the first
        // vault is opened again.
        r.app->switch_vault(r.v.root.string());
        r.app->load_note("n1");
        r.type(" x");
        // Such an id cannot come through the file; the deferred request is set as the frame would.
        r.app->questions.deferred_handoff = handoff(other, open_action(".hidden"));
        r.app->try_switch_vault(other.string());
        ASSERT_TRUE(r.app->questions.pending_question);
        answer(r, answer_with);
        // The switch itself goes through; only the action is refused.
        EXPECT_EQ(r.app->vault.root, other);
        EXPECT_NE(r.app->open_note.id, std::optional<std::string>(".hidden"));
        EXPECT_NE(r.app->status.find("unsafe note id"), std::string::npos) << r.app->status;
    }
}

TEST(SidebarOpen, TheOpenNoteClickedAgainIsReadAnewOrAsksFirst) {
    using sidebar_tree::SidebarAction;
    Rig r;
    r.app->load_note("n1");
    // Changed on disk behind the window's back: a click on the row reads the file again.
    quillery_core::Note changed = quillery_core::Note::read(r.app->vault.note_path("n1"));
    changed.body = "edited elsewhere";
    r.app->vault.write_note(changed);
    // Choosing the open note again is not a no-op: without unsaved edits it takes in what another
    // program wrote.
    dispatch_sidebar_action(*r.app, SidebarAction::OpenNote{"n1"});
    EXPECT_EQ(r.app->open_note.editor->text, "edited elsewhere");
    EXPECT_EQ(r.app->status, "Opened First note");
    // With unsaved changes the same click asks first, and the edits stay until it is answered.
    r.type(" mine");
    dispatch_sidebar_action(*r.app, SidebarAction::OpenNote{"n1"});
    ASSERT_TRUE(r.app->questions.pending_question);
    EXPECT_EQ(r.app->questions.pending_question->kind, UnsavedDialogKind::Kind::OpenNote);
    // The question names n1 itself, the note already open, so Discard would mean reading it again.
    EXPECT_EQ(r.app->questions.pending_question->note_id, "n1");
    EXPECT_EQ(r.app->open_note.editor->text, "edited elsewhere mine");
}

// ---- Vault switch ------------------------------------------------------------------------------

TEST(VaultSwitch, ResetsEverythingThatNamesTheOldVaultsNotesAndFolders) {
    Rig r;
    quillery_test::TempHome other_home;
    const fs::path other = other_home.path() / "other";
    quillery_core::Vault::create(other);
    // One value of each kind that refers to this vault's notes or folders: the selection, open
    // dialogs and half-typed folder rows. If one survived, its action would be aimed at the other
    // vault.
    r.app->sidebar_values.selection = {"n1", "n2"};
    r.app->sidebar_values.selection_anchor = "n1";
    r.app->modals.delete_confirmation = true;
    r.app->modals.move_to_folder_input = "Projects";
    r.app->modals.attach_ticket_input = "RUK-1";
    r.app->sidebar_values.new_folder_row = PendingFolder{"", "new", true};
    r.app->sidebar_values.rename_row = PendingFolder{"Projects", "P2", false};
    r.app->recent_note_ids = {"n1"};
    r.app->switch_vault(other.string());
    EXPECT_EQ(r.app->vault.root, other);
    EXPECT_TRUE(r.app->sidebar_values.selection.empty());
    EXPECT_FALSE(r.app->sidebar_values.selection_anchor);
    EXPECT_FALSE(r.app->modals.delete_confirmation);
    EXPECT_FALSE(r.app->modals.move_to_folder_input);
    EXPECT_FALSE(r.app->modals.attach_ticket_input);
    EXPECT_FALSE(r.app->sidebar_values.new_folder_row);
    EXPECT_FALSE(r.app->sidebar_values.rename_row);
    // Recent ids are the exception and are kept, although n1 does not exist in the new vault.
    EXPECT_EQ(r.app->recent_note_ids, std::vector<std::string>{"n1"}) << "recent ids survive a switch";
    EXPECT_EQ(r.app->status, "Switched vault: " + other.string());
}

TEST(VaultSwitch, AFolderThatIsNotAVaultChangesNothing) {
    Rig r;
    r.app->load_note("n1");
    r.app->sidebar_values.selection = {"n1"};
    // The new vault has to open before anything of the old one is given up, so a failure leaves
    // the note and the selection as they were.
    r.app->switch_vault((r.v.home.path() / "nowhere").string());
    EXPECT_EQ(r.app->vault.root, r.v.root);
    EXPECT_EQ(r.app->open_note.id, "n1");
    EXPECT_EQ(r.app->sidebar_values.selection.size(), 1u);
    EXPECT_EQ(r.app->status.rfind("Cannot open vault: ", 0), 0u) << r.app->status;
}

// ---- Ticket links ------------------------------------------------------------------------------

TEST(TicketLink, TheKeyIsPercentEncodedAndTheOpenerGetsTheUrlAlone) {
    Rig r;
    std::vector<std::string> opened;
    // Records the address and launches nothing.
    r.app->url_opener = [&](const std::string& url) { opened.push_back(url); };
    r.app->open_ticket("RUK-1&x=$(rm -rf ~)");
    ASSERT_EQ(opened.size(), 1u);
    // Traced: & gives %26, = gives %3D, $ gives %24, the brackets give %28 and %29, and a space
    // gives %20. The hyphen and the tilde stay as they are. Without this the & would end the
    // ticket_id value and begin a second parameter.
    EXPECT_EQ(opened[0], "ulvoruckle://open?ticket_id=RUK-1%26x%3D%24%28rm%20-rf%20~%29");
    // The status line shows the key as it was given, not in its encoded form.
    EXPECT_EQ(r.app->status, "Opened RUK-1&x=$(rm -rf ~) in Ulvo Ruckle.");
    r.app->url_opener = [](const std::string&) { throw std::runtime_error("no handler"); };
    r.app->open_ticket("RUK-2");
    EXPECT_EQ(r.app->status, "no handler");
}

// ---- Panels and pop-outs -----------------------------------------------------------------------

TEST(Popouts, ShownWhileTheirFlagsAndABufferExistAndTheirCloseButtonDocks) {
    Rig r;
    r.app->load_note("n1");
    // The flags say where a panel lives. Whether it is drawn also depends on its shown switch and
    // on an open note.
    r.app->switches.preview_popped_out = true;
    r.app->switches.editor_popped_out = true;
    r.run();
    EXPECT_EQ(r.platform.extra_windows_this_frame(), (std::vector<std::string>{"popout_preview", "popout_editor"}));
    r.app->switches.preview_shown = false;  // the preview window goes, its flag stays
    r.run();
    EXPECT_EQ(r.platform.extra_windows_this_frame(), (std::vector<std::string>{"popout_editor"}));
    // Hiding the preview keeps its popped-out flag, so it can come back as a separate window.
    EXPECT_TRUE(r.app->switches.preview_popped_out);
    r.platform.request_extra_close("popout_editor");
    // The close clears the flag during this frame. The window is gone from the list only in the
    // next one, hence the second run below.
    r.run();
    EXPECT_FALSE(r.app->switches.editor_popped_out);
    r.run();
    EXPECT_TRUE(r.platform.extra_windows_this_frame().empty());
    EXPECT_FALSE(r.platform.closed) << "closing a pop-out never closes the main window";
}

TEST(FramePanels, SidebarSearchShowsMatchingNotesInListOrder) {
    Rig r;
    // The search runs on a worker: ask, wait for it, and take its hits.
    auto shown = [&]() -> const std::vector<quillery_core::NoteSummary>& {
        // The first call starts the search and its result is ignored, as the hits are not there
        // yet. The second call, after the wait, picks them up.
        gui::sidebar_shown_notes(*r.app);
        // The runner may be absent, for example while nothing has been searched.
        if (r.app->sidebar.filter.runner) r.app->sidebar.filter.runner->wait_idle(std::chrono::seconds(60));
        return gui::sidebar_shown_notes(*r.app);
    };
    r.app->sidebar_values.search = "   ";
    // A search of blanks only counts as no search and shows the full list.
    EXPECT_EQ(shown().size(), r.app->note_summaries.size());
    r.app->sidebar_values.search = "body";
    EXPECT_EQ(shown().size(), 3u);
    r.app->sidebar_values.search = "two";
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].id, "n2");
    r.v.add("n4", "Fourth two", "two again");
    // The search text is the same as before, so hits kept from the earlier search would still give
    // one note.
    r.app->refresh_note_list();
    EXPECT_EQ(shown().size(), 2u) << "a reloaded list searches again";
}

// ---- Title bar ---------------------------------------------------------------------------------

TEST(Titlebar, MenuRowsFollowTheNoteTheGraphTheUpdateAndTheVaults) {
    using Kind = titlebar::TitlebarAction::Kind;
    std::vector<quillery_core::vault_library::VaultLibraryEntry> vaults;
    // Thirteen entries, one more than the menu shows.
    for (int i = 0; i < 13; i++) vaults.push_back({"id" + std::to_string(i), "Vault " + std::to_string(i), "/v", false, {}});
    vaults[0].pinned = true;
    vaults[0].label = std::string(40, 'a');
    std::optional<quillery_core::updater::UpdateInfo> update = quillery_core::updater::UpdateInfo{"0.6.0", "v0.6.0", "", "", ""};
    titlebar::TitlebarInput in;
    // The input holds pointers, so the changes made to `vaults` and `update` further down reach
    // it. The rows are a copy and have to be built again.
    in.vaults = &vaults;
    in.update = &update;
    in.graph_shown = true;
    std::vector<titlebar::MenuRow> rows = titlebar::menu_rows(in);
    // Returns a pointer into `rows`, valid until `rows` is assigned again, or null if no row has
    // the label.
    auto find = [&](const std::string& label) -> const titlebar::MenuRow* {
        for (const auto& row : rows)
            if (row.label == label) return &row;
        return nullptr;
    };
    ASSERT_TRUE(find("Install update v0.6.0 …"));
    EXPECT_EQ(find("Install update v0.6.0 …")->action.kind, Kind::InstallUpdate);
    // No note is open in this input, so the rows that act on a note are greyed but present.
    EXPECT_FALSE(find("Delete note")->enabled);
    EXPECT_FALSE(find("Copy deeplink")->enabled);
    EXPECT_TRUE(find("Save")->enabled);
    EXPECT_EQ(find("Save")->hint, "Ctrl+S");
    EXPECT_EQ(find("New note")->hint, "Ctrl+N");
    EXPECT_TRUE(find("Hide link graph"));
    EXPECT_FALSE(find("Show link graph"));
    // The pinned vault gets a star, and its 40 letters are cut to 32 and an ellipsis. The star is
    // not counted.
    ASSERT_TRUE(find("★ " + std::string(32, 'a') + "…"));
    // The action carries the vault's place in the list, not its id or label.
    EXPECT_EQ(find("★ " + std::string(32, 'a') + "…")->action, (titlebar::TitlebarAction{Kind::SwitchVault, 0}));
    // Places 0 to 11 make twelve rows, so "Vault 11" is the last one shown.
    EXPECT_TRUE(find("Vault 11"));
    EXPECT_FALSE(find("Vault 12")) << "the first 12 vaults only";

    in.note_open = true;
    in.graph_shown = false;
    update.reset();
    vaults.clear();
    rows = titlebar::menu_rows(in);
    EXPECT_TRUE(find("Delete note")->enabled);
    EXPECT_TRUE(find("Show link graph"));
    // Without vaults the section's heading goes as well.
    EXPECT_FALSE(find("Vaults"));
    EXPECT_EQ(rows[0].label, "Menu");
    EXPECT_EQ(rows[1].type, titlebar::MenuRow::Type::Separator);
}

TEST(Titlebar, TruncateCountsCharacters) {
    // A text exactly at the limit is unchanged; the ellipsis comes on top of the limit once
    // something is cut.
    EXPECT_EQ(titlebar::truncate(std::string(48, 'x'), 48), std::string(48, 'x'));
    EXPECT_EQ(titlebar::truncate(std::string(49, 'x'), 48), std::string(48, 'x') + "…");
    // Each letter takes two bytes. Cutting at two bytes would keep one letter, and an odd limit
    // would split one in half.
    EXPECT_EQ(titlebar::truncate("ääää", 2), "ää…");
    EXPECT_EQ(titlebar::truncate("", 2), "");
}

TEST(Titlebar, BrandButtonTogglesTheMenuEscapeClosesItAndWindowButtonsActOnTheWindow) {
    Rig r;
    r.run();
    r.click(ImVec2(30, 20));
    bool open = false;
    // The frame is run by hand because the menu's state is asked for inside it, straight after the
    // update.
    r.host.frame([&] {
        r.app->update(r.host.context(), r.frame);
        open = titlebar::menu_open();
    });
    EXPECT_TRUE(open);
    r.host.tap(GLFW_KEY_ESCAPE, [&] { r.app->update(r.host.context(), r.frame); });
    r.host.frame([&] {
        r.app->update(r.host.context(), r.frame);
        open = titlebar::menu_open();
    });
    EXPECT_FALSE(open);

    // The three buttons at the right end, 46 wide each, all clickable despite the status area.
    r.app->status = std::string(200, 's');
    r.log.clear();
    // The bar ends 8 before the window's width of 1100, at 1092. The button centres are then at
    // 977, 1023 and 1069.
    const float right = 1100 - 8;
    r.click(ImVec2(right - 46 * 2.5f, 20));
    r.click(ImVec2(right - 46 * 1.5f, 20));
    r.click(ImVec2(right - 46 * 0.5f, 20));
    // The third click is missing from the log so far: it only asks for a close, which the next
    // frame handles like the system's own request.
    EXPECT_EQ(r.log, (std::vector<std::string>{"minimize", "maximize"}));
    r.run();
    EXPECT_EQ(r.log, (std::vector<std::string>{"minimize", "maximize", "cancel_close", "hide"}))
        << "the close button is a close request: with the tray on, it hides the window";
}

TEST(ResizeHandles, EightAreasAndNoneWhileMaximized) {
    const auto areas = resize_handles::areas(ImVec2(0, 0), ImVec2(1100, 720));
    EXPECT_STREQ(areas[0].id, "resize_n");
    EXPECT_EQ(areas[0].min.x, 12);
    // The top edge is 6 high and starts 12 from the left, leaving that width to the corner. In the
    // same way the bottom right corner starts at 1100 - 12 = 1088.
    EXPECT_EQ(areas[0].max.y, 6);
    EXPECT_STREQ(areas[7].id, "resize_se");
    EXPECT_EQ(areas[7].min.x, 1088);
    Rig r;
    r.run();
    // The last pixel of the window, inside the corner area.
    r.click(ImVec2(1099, 719));
    EXPECT_EQ(r.log, (std::vector<std::string>{"resize 7"}));
    r.platform.is_maximized = true;
    r.log.clear();
    // Same spot, now with the window maximized: no handle takes the click.
    r.click(ImVec2(1099, 719));
    EXPECT_TRUE(r.log.empty());
}

TEST(FramePanels, OpeningAnotherNoteWhileTheEditorHasTheFocusKeepsEachNotesText) {
    Rig r;
    r.app->load_note("n1");
    r.run(2);  // the editor takes the focus
    r.run(1);
    r.host.type("A");
    r.run(2);
    ASSERT_NE(r.app->open_note.editor->text.find('A'), std::string::npos) << r.app->open_note.editor->text;
    // Saved first, so that loading n2 does not leave n1's edit behind.
    r.ctrl(GLFW_KEY_S);
    // The text field is still active here, and the GUI library keeps its own copy of an active
    // field's text. If that copy were carried over, n2 would receive the body of n1.
    r.app->load_note("n2");
    r.run(3);
    r.host.type("B");
    r.run(2);
    EXPECT_EQ(r.app->open_note.id, "n2");
    EXPECT_EQ(r.app->open_note.editor->text.find("body one"), std::string::npos) << r.app->open_note.editor->text;
    EXPECT_NE(r.app->open_note.editor->text.find("body two"), std::string::npos) << r.app->open_note.editor->text;
}

// ---- Errors stay in the window -----------------------------------------------------------------

namespace {

// Stands for a desktop whose dialogs fail with an exception, which is different from a user who
// cancels and gives an empty result.
class FailingDialogs : public file_dialogs::FileDialogs {
public:
    std::optional<fs::path> pick_folder(const std::optional<std::string>&) override {
        throw std::runtime_error("dialog failed");
    }
    std::optional<fs::path> pick_file(const file_dialogs::FileFilter&) override { throw std::runtime_error("dialog failed"); }
    std::optional<fs::path> save_file(const std::string&, const std::string&, const file_dialogs::FileFilter&) override {
        throw std::runtime_error("dialog failed");
    }
};

void failing_clipboard(void*, const char*) { throw std::runtime_error("clipboard failed"); }

class FailingUploads : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    ImTextureID upload_texture(const viewport::Image&) override { throw std::runtime_error("upload failed"); }
};

}  // namespace

namespace {

// Heap bytes in use now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

// A character high in Unicode gave every font that drew it a lookup table reaching up to it
// (8 bytes per code point below it): one flag in a note cost some 45 MB.
TEST(FrameGlyphs, AFlagOrAPrivatePlaneCharacterInANoteCostsUnder5MB) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        // Black flag, then the tag characters "gbsct" and the cancel tag.
        {"flag", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF"},
        {"U+10FFFD", "\xF4\x8F\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app with new fonts for each case; glyph tables grown by the first character would
        // hide the cost of the second.
        Rig r;
        r.app->load_note("n1");
        // Every kind of text a note's body is drawn in: heading, paragraph, italic, bold, code, list.
        auto note = [](const std::string& t) {
            // The leading line break puts the heading at the start of a line, where Markdown needs
            // it.
            return "\n# Heading " + t + "\nplain " + t + " *italic " + t + "* **bold " + t + "** `code " + t + "`\n- item " + t + "\n";
        };
        // The same layout is drawn with plain letters first, so memory for the styles and the
        // longer note is already in the baseline and the difference belongs to the special
        // character.
        r.type(note("x"));
        r.run(4);
        const std::size_t before = heap_in_use();
        r.type(note(c.text));
        r.run(4);
        const std::size_t after = heap_in_use();
        std::printf("%s in a note: heap %+.2f MB\n", c.what, (static_cast<double>(after) - static_cast<double>(before)) / 1e6);
        EXPECT_LT(after, before + 5'000'000);
        // The lookup table is indexed by code point, so its size shows how high it reaches. The
        // black flag is U+1F3F4, or 127988, more than twice the 57344 entries allowed here.
        for (const ImFont* font : r.host.io().Fonts->Fonts)
            EXPECT_LE(font->IndexLookup.Size, 0xE000) << font->ConfigData->Name;
    }
}

TEST(FrameErrors, TheTerminalHandOffThatFailsLeavesTheWindowAndTheBuffer) {
    Rig r;
    r.app->load_note("n1");
    r.app->open_note.editor->add_tag("term");
    r.app->open_note.term_flag = true;
    r.app->switches.preview_shown = false;  // the editor column alone, in the central panel itself
    r.type(" unsaved");
    std::vector<std::string> tried;
    // Records the address before failing, so the test can tell a call that failed from one that
    // was not made.
    r.app->url_opener = [&](const std::string& url) {
        tried.push_back(url);
        throw std::runtime_error("Launcher /usr/bin/open failed with 1");
    };
    r.run();
    const std::optional<headless::Item> ai = r.host.item("AI Panel", "##central");
    ASSERT_TRUE(ai) << "the hand-off panel's AI Panel button";
    // The click runs whole frames, so an exception that left the update would come out here.
    EXPECT_NO_THROW(r.click(ai->centre()));
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].rfind("ulvoterm://ai-note?", 0), 0u) << tried[0];
    EXPECT_EQ(r.app->status, "Launcher /usr/bin/open failed with 1");
    EXPECT_FALSE(r.platform.closed);
    ASSERT_TRUE(r.app->open_note.editor);
    EXPECT_NE(r.app->open_note.editor->text.find(" unsaved"), std::string::npos);
    // The hand-off failed, but the edits must still count as unsaved, or a later close would drop
    // them without asking.
    EXPECT_TRUE(r.app->has_unsaved_changes());
}

// Every action that calls the platform, with the platform failing: the error becomes the status
// line, the frame goes on, the window stays and so does the unsaved buffer.
TEST(FrameErrors, EveryPlatformCallThatFailsBecomesTheStatusLine) {
    using TK = titlebar::TitlebarAction::Kind;
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;  // sets the failure up and triggers the action
        std::string status;              // the status line afterwards ("" = unchanged)
    };
    const std::vector<Case> cases = {
        {"URL opener: open a ticket",
         [](Rig& r) {
             r.app->url_opener = [](const std::string&) { throw std::runtime_error("no handler"); };
             r.app->open_ticket("RUK-1");
         },
         "no handler"},
        {"URL opener: pick a ticket",
         [](Rig& r) {
             r.app->url_opener = [](const std::string&) { throw std::runtime_error("no handler"); };
             r.app->pick_ticket_in_ruckle();
         },
         "no handler"},
        {"folder picker: open vault",
         [](Rig& r) {
             r.app->file_dialogs = std::make_shared<FailingDialogs>();
             r.app->dispatch_titlebar({TK::OpenVault, 0}, {});
         },
         "dialog failed"},
        {"folder picker: new vault",
         [](Rig& r) {
             r.app->file_dialogs = std::make_shared<FailingDialogs>();
             r.app->dispatch_titlebar({TK::NewVault, 0}, {});
         },
         "dialog failed"},
        {"folder picker: import",
         [](Rig& r) {
             r.app->file_dialogs = std::make_shared<FailingDialogs>();
             r.app->dispatch_titlebar({TK::ImportMarkdownFolder, 0}, {});
         },
         "dialog failed"},
        {"clipboard: copy deeplink",
         [](Rig& r) {
             r.host.io().SetClipboardTextFn = failing_clipboard;
             r.app->dispatch_titlebar({TK::CopyDeepLink, 0}, {});
         },
         "clipboard failed"},
        {"save: the note file cannot be written",
         [](Rig& r) {
             fs::remove(r.app->vault.note_path("n1"));
             // Opening a folder for writing fails even for root, so the case does not depend on
             // who runs the tests.
             fs::create_directory(r.app->vault.note_path("n1"));  // a folder where the file was
             r.app->save_current(false);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.app->load_note("n1");
        r.type(" unsaved");
        r.run();
        const std::string before = r.app->status;
        // The action runs inside an open GUI frame, as it would from a click, with the update
        // following in the same frame.
        r.host.frame([&] {
            EXPECT_NO_THROW(c.act(r));
            r.app->update(r.host.context(), r.frame);
        });
        // Further frames show that the failure left the GUI in a state it can go on from.
        EXPECT_NO_THROW(r.run(2));
        // For the save case the wording comes from the system, so the check is only that the
        // status differs from the one before.
        if (!c.status.empty()) EXPECT_EQ(r.app->status, c.status);
        else EXPECT_NE(r.app->status, before);
        EXPECT_FALSE(r.platform.closed);
        ASSERT_TRUE(r.app->open_note.editor);
        EXPECT_EQ(r.app->open_note.id, "n1");
        EXPECT_NE(r.app->open_note.editor->text.find(" unsaved"), std::string::npos);
    }
}

TEST(FrameErrors, PicturesThatFailToDecodeOrUploadShowAsMissing) {
    for (const bool broken_file : {true, false}) {
        SCOPED_TRACE(broken_file ? "decode" : "upload");
        quillery_test::TempVault v;
        const fs::path picture = v.root / "pic.png";
        if (broken_file) {
            // The PNG signature is right and the rest is not, so the file is taken for a picture
            // and then fails in the decoder.
            quillery_test::write_bytes(picture, "\x89PNG\r\n\x1a\n not a picture");
        } else {
            // Four by four pixels with four bytes each. This file decodes, so the failure comes
            // from the upload.
            std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
            png_file::write_file(picture, 4, 4, rgba);
        }
        v.add("n1", "Pictures", "![pic](pic.png)");
        std::vector<std::string> log;
        // The app is put together by hand here because a Rig comes with its own platform, whose
        // uploads do not throw.
        FailingUploads platform(&log);
        headless::Host host;
        FakeFrame frame(&log);
        std::unique_ptr<QuilleryApp> app =
            QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        app->vault_watcher.reset();
        viewport::attach(host.context(), &platform);
        // Several frames, so a picture that failed once is also met again by later frames.
        for (int i = 0; i < 3; i++) {
            platform.begin_main_frame(false);
            EXPECT_NO_THROW(host.frame([&] { app->update(host.context(), frame); }));
            platform.end_main_frame();
        }
        EXPECT_FALSE(platform.closed);
        EXPECT_TRUE(app->preview_textures.textures.empty());
        // The context is told to forget the platform while both still exist; they are locals of
        // this round.
        viewport::attach(host.context(), nullptr);
    }
}

// ---- The pop-out editor ------------------------------------------------------------------------

namespace {

// Keys held and text typed in the pop-out editor's own window for its next frame.
struct PopoutInput {
    std::set<int> down;
    bool ctrl = false;
    std::string text;
    void feed(ImGuiIO& io) {
        // Key states are levels and not events, so all are cleared and those still held are set
        // again in each frame.
        for (bool& k : io.KeysDown) k = false;
        for (int k : down) io.KeysDown[k] = true;
        io.KeyCtrl = ctrl;
        if (!text.empty()) io.AddInputCharactersUTF8(text.c_str());
        // Text is handed over once, while held keys stay down until the test lets them go.
        text.clear();
    }
};

// Adds a pop-out editor showing n1, with keyboard and mouse separate from the main window's. Keys
// given to `host` go to the main window and those in `input` to the pop-out, so a test can tell
// which of them reacted.
struct PopoutRig : Rig {
    PopoutInput input;
    // Outside the window, so nothing is hovered until a test moves the pointer.
    ImVec2 input_pos{-100, -100};
    bool input_mouse = false;
    PopoutRig() {
        app->load_note("n1");
        app->switches.editor_popped_out = true;
        platform.set_extra_input("popout_editor", [this](ImGuiIO& io) {
            input.feed(io);
            io.MousePos = input_pos;
            io.MouseDown[0] = input_mouse;
        });
        // The pop-out's window and context come into being in these frames; extra_context() is
        // asked for only afterwards.
        step(2);
    }
    // Frames 20 ms apart (the completion rows come 50 ms after the query changed).
    void step(int frames = 1) {
        for (int i = 0; i < frames; i++) {
            now += std::chrono::milliseconds(20);
            run();
        }
    }
    void tap(int key, bool ctrl = false) {
        input.down = {key};
        input.ctrl = ctrl;
        // Pressed in one frame and released in the next, so two taps of one key are two presses. A
        // tap moves the clock by 40 ms.
        step();
        input.down.clear();
        input.ctrl = false;
        step();
    }
    bool popup_in(ImGuiContext* ctx) {
        ImGuiContext* was = ImGui::GetCurrentContext();
        // Windows are looked up in the current context, so the one asked about is made current and
        // the former one is put back.
        ImGui::SetCurrentContext(ctx);
        ImGuiWindow* w = ImGui::FindWindowByName("##quillery_completion_popup");
        // A window record stays after the popup closes; Active tells whether it is being drawn
        // now.
        const bool shown = w && w->Active;
        ImGui::SetCurrentContext(was);
        return shown;
    }
};

}  // namespace

TEST(PopoutEditor, FindBarOpensWithCtrlFAndClosesWithEscapeInThePopOut) {
    PopoutRig r;
    r.tap(GLFW_KEY_F, true);
    EXPECT_TRUE(r.app->find_state.open);
    EXPECT_FALSE(r.app->find_state.focus) << "the bar was drawn (it takes the focus request)";
    r.input.text = "body";
    r.step();
    EXPECT_EQ(r.app->find_state.query, "body");
    r.tap(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(r.app->find_state.open);
    EXPECT_NE(r.app->open_note.editor->text.find("body one"), std::string::npos) << "the note is unchanged";
}

TEST(PopoutEditor, WikiCompletionIsShownAndAcceptedInThePopOut) {
    PopoutRig r;
    r.app->switches.focus_editor_request = true;
    r.step(2);
    r.input.text = "[[S";
    // Five frames are 100 ms, enough for the 50 ms the rows need after the last change.
    r.step(5);
    ASSERT_TRUE(r.app->completion.active) << r.app->open_note.editor->text;
    ASSERT_FALSE(r.app->completion.items.empty());
    EXPECT_TRUE(r.popup_in(r.platform.extra_context("popout_editor"))) << "drawn in the pop-out";
    EXPECT_FALSE(r.popup_in(r.host.context())) << "not in the main window";
    r.tap(GLFW_KEY_ENTER);
    EXPECT_FALSE(r.app->completion.active);
    // The typed "[[S" is replaced as a whole and the brackets are closed.
    EXPECT_NE(r.app->open_note.editor->text.find("[[Second note]]"), std::string::npos) << r.app->open_note.editor->text;
    EXPECT_EQ(r.app->open_note.editor->text.find('\n'), std::string::npos) << "Enter went to the popup, not into the text";
}

TEST(PopoutEditor, TagsAndTheHandOffPanelWorkInThePopOut) {
    PopoutRig r;
    r.app->open_note.editor->add_tag("term");
    r.app->open_note.term_flag = true;
    std::vector<std::string> tried;
    r.app->url_opener = [&](const std::string& url) {
        tried.push_back(url);
        throw std::runtime_error("no handler");
    };
    r.step();
    ImGuiContext* pop = r.platform.extra_context("popout_editor");
    ASSERT_TRUE(pop);
    // Made before the next step, so that it can note the items of that frame; it is searched only
    // afterwards.
    const headless::ItemLog drawn(pop);
    r.step();
    auto click = [&](ImVec2 at) {
        // Pointer and button change together, and the release gets a frame of its own, which a
        // button needs to count as clicked.
        r.input_pos = at;
        r.input_mouse = true;
        r.step();
        r.input_mouse = false;
        r.step();
    };

    // The add-tag field: a typed comma adds the tag.
    const std::optional<headless::Item> field = drawn.find("##add_tag", "##popout_editor");
    ASSERT_TRUE(field) << "the add-tag field is drawn in the pop-out";
    click(field->centre());
    r.input.text = "popped,";
    r.step(2);
    EXPECT_TRUE(std::count(r.app->open_note.editor->tags.begin(), r.app->open_note.editor->tags.end(), "popped"));

    // The hand-off panel's AI Panel button; the failing opener only sets the status line.
    const std::optional<headless::Item> ai = drawn.find("AI Panel", "##popout_editor");
    ASSERT_TRUE(ai) << "the hand-off panel is drawn in the pop-out";
    click(ai->centre());
    // One call shows that the click reached the button once and was not also seen by the main
    // window.
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(r.app->status, "no handler");
    EXPECT_TRUE(r.app->switches.editor_popped_out);
}

// A question in the main window holds the pop-out editor's input, as a modal dialog holds the
// whole application's: typing, Backspace, a paste, the find shortcut and a click there change
// nothing, and none of it is kept for later. A key pressed meanwhile stays without effect until
// it is let go, also after the answer; then the pop-out types where its caret was.
TEST(PopoutEditor, AQuestionInTheMainWindowLeavesThePopOutsNoteAlone) {
    PopoutRig r;
    r.app->switches.focus_editor_request = true;
    r.step(2);
    r.input.text = "a";
    r.step(2);
    // The caret starts at the front of the note, so "a" comes before the body and the caret now
    // stands behind it. The end of the test depends on that place.
    ASSERT_EQ(r.app->open_note.editor->text, "abody one");
    ImGuiContext* pop = r.platform.extra_context("popout_editor");
    ASSERT_TRUE(pop);
    // The clipboard text is set through the pop-out's own context, the one in which Ctrl+V is
    // pressed later.
    ImGui::SetCurrentContext(pop);
    ImGui::SetClipboardText("pasted");

    r.app->modals.ask_delete();
    r.step(2);
    ASSERT_TRUE(r.app->question_open());
    r.input.text = "qq";
    r.step(2);
    r.tap(GLFW_KEY_BACKSPACE);
    r.tap(GLFW_KEY_V, true);
    r.tap(GLFW_KEY_F, true);
    // A click past the end of the text would put the caret there.
    r.input_pos = ImVec2(320, 500);
    r.input_mouse = true;
    r.step();
    r.input_mouse = false;
    r.step();
    r.now += std::chrono::seconds(3);  // past the autosave
    // The question may stand longer than the autosave delay. A save in that time may write the
    // "a", but none of the held input.
    r.step(3);
    EXPECT_EQ(r.app->open_note.editor->text, "abody one");
    EXPECT_FALSE(r.app->find_state.open);
    EXPECT_EQ(r.v.file("n1.md").find('q'), std::string::npos);
    EXPECT_EQ(r.v.file("n1.md").find("pasted"), std::string::npos);

    // Backspace goes down while the question is open and stays down past its answer (Escape in
    // the main window) for longer than the auto-repeat's delay.
    r.input.down = {GLFW_KEY_BACKSPACE};
    r.step();
    // Escape goes to the main window through `host`, while Backspace stays down in the pop-out.
    r.host.key(GLFW_KEY_ESCAPE, true);
    r.step();
    r.host.key(GLFW_KEY_ESCAPE, false);
    r.step();
    ASSERT_FALSE(r.app->question_open());
    // Forty frames of 20 ms, or 800 ms, with the key still down. If it counted as a new press
    // after the answer, the "a" would be gone.
    r.step(40);
    r.input.down.clear();
    r.step();
    EXPECT_EQ(r.app->open_note.editor->text, "abody one");
    r.input.text = "x";
    r.step(2);
    // "x" lands behind "a", where the caret was. Had the click during the question counted, the
    // text would end in "x" instead.
    EXPECT_EQ(r.app->open_note.editor->text, "axbody one");
}

// ---- The metas panel's attach-ticket button ----------------------------------------------------

TEST(MetasPanel, AttachTicketStartsWithTheNotesTicketRow) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The field starts empty without a ticket row, finds the row behind another one, and accepts a
    // key with spaces around it.
    const struct {
        Rows rows;
        std::string field;
    } cases[] = {
        {{}, ""},
        {{{"due", "rolling:today"}, {"ticket", "RUK-7"}}, "RUK-7"},
        {{{" ticket ", "RUK-8"}}, "RUK-8"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.app->load_note("n1");
        r.app->open_note.editor->meta_rows = c.rows;
        r.run();
        const std::optional<headless::Item> button = r.host.item("Attach ticket…");
        ASSERT_TRUE(button);
        // The rows were put straight into the editor and not saved, so the window takes its value
        // from the buffer and not from the file.
        r.click(button->centre());
        ASSERT_TRUE(r.app->modals.attach_ticket_input) << "the Attach ticket window is open";
        EXPECT_EQ(*r.app->modals.attach_ticket_input, c.field);
    }
}

// ---- The application menu's rows ---------------------------------------------------------------

TEST(Titlebar, MenuRowsStayTransparentAndTheTooltipLeavesTheMenuFree) {
    Rig r;
    r.run();
    r.click(ImVec2(30, 20));  // opens the menu; the pointer rests on the brand button
    // The colour and window lookups below use the current context, which must be the main
    // window's.
    ImGui::SetCurrentContext(r.host.context());
    // Turned into packed colours once, in the form vertices carry, so they can be compared
    // directly with what was drawn.
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_ButtonHovered), pressed = ImGui::GetColorU32(ImGuiCol_ButtonActive);
    ImGuiWindow* menu = ImGui::FindWindowByName("##appmenu");
    ASSERT_TRUE(menu && menu->Active);
    // The tooltip stands beside the button, clear of the menu's heading row below it.
    const ImVec2 pad = menu->WindowPadding;
    const ImRect heading(ImVec2(menu->Pos.x, menu->Pos.y + pad.y), ImVec2(menu->Pos.x + menu->Size.x, menu->Pos.y + pad.y + 14));
    for (ImGuiWindow* w : GImGui->Windows) {
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) {
            EXPECT_FALSE(w->Rect().Overlaps(heading)) << "the tooltip covers the menu's heading";
        }
    }
    // Hovered and pressed rows draw no fill: only their text.
    const ImRect rows = menu->Rect();
    for (float y = rows.Min.y + 30; y < rows.Max.y - 10; y += 12) {
        r.host.mouse_move(ImVec2(rows.Min.x + 40, y));
        // Lets go of the button left down by the round before. If the pointer is still on the row
        // pressed then, that row is chosen and the menu may close.
        r.host.mouse_button(0, false);
        r.run();
        for (const bool down : {false, true}) {
            r.host.mouse_button(0, down);
            r.host.frame([&] { r.app->update(r.host.context(), r.frame); });
            ImGuiWindow* m = ImGui::FindWindowByName("##appmenu");
            // No menu in this frame means no rows to look at, and its old draw list says nothing
            // about the present one.
            if (!m || !m->Active) break;
            // A fill would leave vertices in its colour in the menu's draw list, so searching them
            // finds one wherever it lies.
            for (const ImDrawVert& v : m->DrawList->VtxBuffer) {
                EXPECT_NE(v.col, hovered) << "at y " << y;
                EXPECT_NE(v.col, pressed) << "at y " << y;
                EXPECT_NE(v.col, theme::SURFACE_HOVER) << "at y " << y;
            }
        }
        if (!ImGui::FindWindowByName("##appmenu")->Active) break;  // a row was chosen
    }
}
