// The open note and what other programs do to its file: a save always writes the note it saves,
// another program's version is taken in or asked about, never overwritten unasked; and what the
// window does with an index it cannot open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <SQLiteCpp/Database.h>

#include "app_handles.hpp"
#include "disk_sync.hpp"
#include "gui.hpp"
#include "index_writer.hpp"
#include "quillery_core/ipc.hpp"
#include "start_read.hpp"
#include "status_texts.hpp"
#include "quillery_core/query.hpp"
#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
namespace fs = std::filesystem;
using quillery_test::read_bytes;
using quillery_test::write_bytes;

namespace {

constexpr const char* kId = "keep0001";

// The note as the window opened it: keys the buffer does not carry (created_at, a key of the
// user's own) must survive every save.
const std::string kOnDisk = "---\nid: keep0001\ntitle: Plan\ntags: []\nmetas:\n  owner: ana\ncreated_at: "
                            "2024-05-01T10:00:00+00:00\nupdated: 2025-01-01T00:00:00+00:00\ncolor: blue\n---\nfirst line\n";

// The same note as another program saved it: a line appended and a key added.
const std::string kTheirs = "---\nid: keep0001\ntitle: Plan\ntags: []\nmetas:\n  owner: ana\ncreated_at: "
                            "2024-05-01T10:00:00+00:00\nupdated: 2025-02-02T00:00:00+00:00\ncolor: blue\nsynced: "
                            "yes\n---\nfirst line\ntheirs\n";

struct Window {
    quillery_test::TempVault v;
    fs::path file = v.root / "notes" / "keep0001.md";
    std::unique_ptr<QuilleryApp> app;

    Window() {
        write_bytes(file, kOnDisk);
        v.vault.rebuild_index();
        app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string(kId), std::nullopt,
                                  quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        app->vault_watcher.reset();  // the test plays the watcher's signal itself
    }

    void type(const std::string& text) {
        app->editor->text += text;
        app->editor->sync_edit_to_rope();
        app->stamp_on_change();
    }

    // Another program writes the file (its time moves on even within one clock tick).
    void outside(const std::string& text) {
        write_bytes(file, text);
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    }

    quillery_core::Note on_disk() const { return quillery_core::Note::read(file); }
};

}  // namespace

TEST(OpenNoteFile, ASaveAlwaysWritesTheNoteItSavesAndNeverLosesAnotherProgramsText) {
    struct Row {
        const char* state;
        std::function<void(Window&)> at_save_time;  // what happened to the file
        bool dirty;                                 // the buffer has unsaved edits
        std::string status;                         // after the save, or after the signal
        std::string file_body;                      // the file's body afterwards
        std::string buffer;                         // the buffer's text afterwards
        bool extra_key;                             // the other program's own key survives
    };
    const std::string mine = "first line\nmine";
    const Row rows[] = {
        {"empty", [](Window& w) { w.outside(""); }, true, "Saved (auto). File was emptied; written again.", mine, mine,
         false},
        {"front matter without id", [](Window& w) { w.outside("---\ntitle: Plan\nupdated: x\n---\nhalf"); }, true,
         "Saved (auto). Rewrote bad file: YAML error: missing field `id`", mine, mine, false},
        {"another id", [](Window& w) { w.outside(quillery_test::note_text("othr0001", "Other", "other body")); }, true,
         "Saved (auto) over note othr0001", mine, mine, false},
        {"deleted", [](Window& w) { fs::remove(w.file); }, true, "Saved (auto). File was deleted; written back.", mine,
         mine, false},
        {"changed outside, buffer clean", [](Window& w) { w.outside(kTheirs); }, false, status_texts::took_theirs(),
         "first line\ntheirs\n", "first line\ntheirs\n", true},
        {"changed outside, buffer dirty", [](Window& w) { w.outside(kTheirs); }, true, status_texts::changed_on_disk(),
         "first line\ntheirs\n", mine, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        Window w;
        ASSERT_EQ(w.app->open_note_id, kId);
        if (row.dirty) {
            w.app->editor->text = "first line\n";
            w.type("mine");
        }
        row.at_save_time(w);
        w.app->on_watcher_signal();  // the watcher noticed; for most rows the buffer stays
        if (row.dirty) w.app->save_current(true);

        EXPECT_EQ(w.app->status, row.status);
        const quillery_core::Note note = w.on_disk();
        EXPECT_EQ(note.frontmatter.id, kId);
        EXPECT_EQ(note.frontmatter.title, "Plan");
        EXPECT_EQ(note.frontmatter.created_at, "2024-05-01T10:00:00+00:00");
        EXPECT_EQ(note.frontmatter.metas.at("owner"), "ana");
        EXPECT_EQ(note.frontmatter.extra.at("color").text, "blue");
        EXPECT_EQ(note.frontmatter.extra.count("synced"), row.extra_key ? 1u : 0u);
        EXPECT_EQ(note.body, row.file_body);
        EXPECT_EQ(w.app->editor->text, row.buffer);
        EXPECT_EQ(quillery_core::index::path_for_id(w.app->vault.conn, kId), "notes/keep0001.md");
    }
}

// A clean note whose file is emptied or deleted outside: the window keeps showing its text, says
// why, and writes nothing until the user saves.
TEST(OpenNoteFile, FileEmptiedOrDeletedOutsideKeepsTheTextAndSaysSo) {
    struct Row {
        const char* what;
        std::function<void(Window&)> outside;
        const char* status;
    };
    const Row rows[] = {
        {"emptied", [](Window& w) { w.outside(""); }, "File was emptied outside; your text is kept."},
        {"deleted", [](Window& w) { fs::remove(w.file); }, "File was deleted outside; your text is kept."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Window w;
        row.outside(w);
        w.app->on_watcher_signal();
        EXPECT_EQ(w.app->status, row.status);
        EXPECT_EQ(w.app->editor->text, "first line\n");
        EXPECT_FALSE(w.app->has_unsaved_changes());
        EXPECT_EQ(fs::exists(w.file) ? read_bytes(w.file) : "", "") << "nothing written behind the user's back";
        ASSERT_TRUE(w.app->save_current(false));
        EXPECT_EQ(w.on_disk().body, "first line\n");
    }
}

TEST(OpenNoteFile, ChangedOnDiskStopsTheAutosaveAndCtrlSAsksKeepMineOrTakeTheirs) {
    for (const auto answer : {QuilleryApp::DiskAnswer::Cancel, QuilleryApp::DiskAnswer::KeepMine,
                              QuilleryApp::DiskAnswer::TakeTheirs}) {
        Window w;
        w.app->editor->text = "first line\n";
        w.type("mine");
        w.outside(kTheirs);
        // Found before the save, without a watcher signal: the autosave writes nothing.
        EXPECT_FALSE(w.app->save_current(true));
        EXPECT_FALSE(w.app->questions.disk_change_question) << "the autosave does not ask";
        EXPECT_EQ(w.app->status, status_texts::changed_on_disk());
        EXPECT_EQ(read_bytes(w.file), kTheirs);
        // Ctrl+S asks.
        EXPECT_FALSE(w.app->save_current(false));
        EXPECT_TRUE(w.app->questions.disk_change_question);
        EXPECT_TRUE(w.app->modal_open());

        w.app->answer_disk_change(answer);
        EXPECT_FALSE(w.app->questions.disk_change_question);
        const quillery_core::Note note = w.on_disk();
        switch (answer) {
            case QuilleryApp::DiskAnswer::Cancel:
                EXPECT_TRUE(w.app->note_file.conflict);
                EXPECT_EQ(read_bytes(w.file), kTheirs);
                EXPECT_EQ(w.app->editor->text, "first line\nmine");
                EXPECT_TRUE(w.app->has_unsaved_changes());
                break;
            case QuilleryApp::DiskAnswer::KeepMine:
                EXPECT_EQ(w.app->status, "Saved.");
                EXPECT_EQ(note.body, "first line\nmine");
                EXPECT_EQ(note.frontmatter.extra.at("synced").text, "yes") << "their new key stays";
                EXPECT_FALSE(w.app->has_unsaved_changes());
                // Saved: later edits autosave again.
                w.type("!");
                EXPECT_TRUE(w.app->save_current(true));
                EXPECT_EQ(w.on_disk().body, "first line\nmine!");
                break;
            case QuilleryApp::DiskAnswer::TakeTheirs:
                EXPECT_EQ(w.app->status, status_texts::kept_theirs());
                EXPECT_EQ(read_bytes(w.file), kTheirs);
                EXPECT_EQ(w.app->editor->text, "first line\ntheirs\n");
                EXPECT_FALSE(w.app->has_unsaved_changes());
                EXPECT_FALSE(w.app->autosave_stamp);
                break;
        }
    }
}

TEST(OpenNoteFile, AFileThatIsNotThisNoteIsNotTakenAndTheNextChangeIs) {
    Window w;
    w.outside("");
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->editor->text, "first line\n") << "an emptied file is not taken";
    w.outside("---\nid: keep0001\ntitle: Pl");  // mid-rewrite
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->editor->text, "first line\n");
    w.outside(kTheirs);
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->editor->text, "first line\ntheirs\n");
    EXPECT_FALSE(w.app->has_unsaved_changes());
    // Touched without a change: nothing to take, nothing to ask.
    fs::last_write_time(w.file, fs::file_time_type::clock::now() + std::chrono::seconds(60));
    w.type(" more");
    w.app->on_watcher_signal();
    EXPECT_FALSE(w.app->note_file.conflict);
    EXPECT_TRUE(w.app->save_current(true));
    EXPECT_EQ(w.on_disk().body, "first line\ntheirs\n more");
}

TEST(OpenNoteFile, ABrokenIndexIsRebuiltAndALockedOneWaitsForTheWatcher) {
    {
        quillery_test::TempVault v;
        v.add("n1", "One", "body");
        v.put("bad.md", "---\ntitle: x\n");
        const fs::path index = v.root / ".ulvo-quillery" / "index.db";
        { quillery_core::Vault closed = std::move(v.vault); }
        write_bytes(index, "not a database at all, only words");
        fs::remove(fs::path(index.string() + "-wal"));
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::nullopt, std::nullopt,
                                       quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        EXPECT_EQ(app->status, "Index rebuilt; 1 note(s) unreadable: notes/bad.md: unclosed frontmatter");
        ASSERT_EQ(app->note_summaries.size(), 1u);
        EXPECT_EQ(app->note_summaries[0].id, "n1");
        EXPECT_FALSE(app->index_unavailable);
    }
    {
        quillery_test::TempVault v;
        v.add("n1", "One", "body");
        const fs::path index = v.root / ".ulvo-quillery" / "index.db";
        { quillery_core::Vault closed = std::move(v.vault); }
        auto other = std::make_optional<SQLite::Database>(index.string(), SQLite::OPEN_READWRITE);
        other->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE note_files SET title = title;");
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                       quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        EXPECT_EQ(app->status, "Index unavailable: database error: database is locked");
        EXPECT_TRUE(app->index_unavailable);
        EXPECT_EQ(app->open_note_id, "n1") << "the notes are there all the same";
        EXPECT_TRUE(app->note_summaries.empty());

        other.reset();
        app->on_watcher_signal();
        EXPECT_FALSE(app->index_unavailable);
        EXPECT_EQ(app->status, "Index available again.");
        EXPECT_EQ(app->note_summaries.size(), 1u);
    }
}

// Forty notes, their index closed and its pages after the first overwritten: damage that still
// opens. Returns the damaged file's bytes.
std::string damaged_index(quillery_test::TempVault& v) {
    for (int i = 0; i < 40; ++i) v.add("n" + std::to_string(i), "N" + std::to_string(i), std::string(500, 'w'));
    v.vault.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const fs::path index = v.root / ".ulvo-quillery" / "index.db";
    { quillery_core::Vault closed = std::move(v.vault); }
    std::string bytes = read_bytes(index);
    for (size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(0xA5);
    write_bytes(index, bytes);
    return bytes;
}

TEST(OpenNoteFile, TheStartReadsTheVaultAheadAndChecksTheIndexAfterTheFirstFrame) {
    // A sound index: the start takes the list read ahead and its check finds nothing.
    {
        quillery_test::TempVault v;
        v.add("n1", "One", "body");
        quillery_core::Note filed = v.add("n2", "Two", "body", "Projects/Active");
        filed.frontmatter.metas = {{"Status", "open"}};
        v.vault.write_note(filed);
        { quillery_core::Vault closed = std::move(v.vault); }
        StartOptions options = quillery_test::quiet_start();
        options.start_read = std::make_shared<start_read::StartRead>(v.root);
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                       quillery_test::quiet_handles(v.root), options);
        ASSERT_EQ(app->note_summaries.size(), 2u);
        // The folders read beside the note list, and the meta keys read after the first frame, are
        // those the window's own reload reads.
        EXPECT_EQ(app->folders, (std::vector<std::string>{"Projects", "Projects/Active"}));
        EXPECT_TRUE(app->meta_keys_due) << "the meta keys wait for the first frame";
        app->meta_keys_due = false;
        app->meta_keys_read = std::make_unique<start_read::MetaKeysRead>(v.root / ".ulvo-quillery" / "index.db", nullptr);
        ASSERT_TRUE(quillery_test::wait_until([&] { return app->meta_keys_read->done(); }));
        app->take_meta_keys();
        EXPECT_FALSE(app->meta_keys_read);
        EXPECT_EQ(app->meta_keys, (std::vector<std::string>{"Status"}));
        // A meta key completion before the keys were read has them all the same.
        options.start_read = std::make_shared<start_read::StartRead>(v.root);
        auto early = QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                         quillery_test::quiet_handles(v.root), options);
        early->completion.pending_request = completion::CompletionRequest{"Sta", 0, 0, completion::CompletionKind::MetaKey};
        early->rebuild_completion_items();
        ASSERT_FALSE(early->completion.items.empty());
        EXPECT_EQ(early->completion.items[0].label, "Status");
        const std::vector<quillery_core::NoteSummary> read_ahead = app->note_summaries;
        app->refresh_note_list();
        EXPECT_EQ(app->note_summaries, read_ahead);
        EXPECT_EQ(app->folders, (std::vector<std::string>{"Projects", "Projects/Active"}));
        EXPECT_EQ(app->meta_keys, (std::vector<std::string>{"Status"}));
        EXPECT_TRUE(app->vault_watcher.has_value());
        EXPECT_TRUE(app->index_check_due) << "the check waits for the first frame";
        app->index_check_due = false;
        app->index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
        ASSERT_TRUE(quillery_test::wait_until([&] { return app->index_check->done(); }));
        app->take_index_check();
        EXPECT_FALSE(app->index_check);
        EXPECT_EQ(app->status, "Opened One");
        EXPECT_FALSE(fs::exists(v.root / ".ulvo-quillery" / "index.db.broken"));
    }
    // Damaged pages that still open: the window comes up on the index as it is; the check then
    // finds the damage, and the index is set aside and rebuilt as at an opening that found it.
    {
        quillery_test::TempVault v;
        const fs::path index = v.root / ".ulvo-quillery" / "index.db";
        const std::string bytes = damaged_index(v);
        StartOptions options = quillery_test::quiet_start();
        options.start_read = std::make_shared<start_read::StartRead>(v.root);
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::nullopt, std::nullopt,
                                       quillery_test::quiet_handles(v.root), options);
        if (!app->index_check_due) {
            // The damage showed at the opening itself: the start rebuilt it at once.
            EXPECT_TRUE(app->status.starts_with("Index rebuilt")) << app->status;
        } else {
            app->index_check_due = false;
            app->index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
            ASSERT_TRUE(quillery_test::wait_until([&] { return app->index_check->done(); }));
            app->take_index_check();
            EXPECT_TRUE(app->status.starts_with("Index rebuilt (old: index.db.broken): database error: ")) << app->status;
        }
        EXPECT_EQ(read_bytes(fs::path(index.string() + ".broken")), bytes);
        EXPECT_EQ(app->note_summaries.size(), 40u);
        EXPECT_TRUE(app->vault_watcher.has_value());
        EXPECT_FALSE(app->index_unavailable);
    }
    // An index writer left from before the check (its connection on the index set aside) is not
    // used after it: the next autosave's indexing reaches the index the window ends up with.
    {
        quillery_test::TempVault v;
        const fs::path index = v.root / ".ulvo-quillery" / "index.db";
        damaged_index(v);
        StartOptions options = quillery_test::quiet_start();
        options.start_read = std::make_shared<start_read::StartRead>(v.root);
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                       quillery_test::quiet_handles(v.root), options);
        auto autosave = [&](const std::string& word) {
            app->editor->text += " " + word;
            app->editor->sync_edit_to_rope();
            app->stamp_on_change();
            ASSERT_TRUE(app->save_current(true)) << app->status;
            app->settle_index_writes();
        };
        if (app->index_check_due) {
            app->index_writer = std::make_unique<index_writer::IndexWriter>(v.root, nullptr);
            app->index_writer->submit(quillery_core::Note::read(app->note_file.last_known.path));
            app->index_writer->wait_idle();
            app->index_check_due = false;
            app->index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
            ASSERT_TRUE(quillery_test::wait_until([&] { return app->index_check->done(); }));
            app->take_index_check();
        }
        EXPECT_TRUE(fs::exists(fs::path(index.string() + ".broken")));
        autosave("aftercheck");
        quillery_core::Vault reopened = quillery_core::Vault::open(v.root);
        const auto hits = quillery_core::query::search_notes(reopened, "aftercheck");
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].id, "n1");
    }
}

TEST(OpenNoteFile, TheLastOpenedNoteReadAheadOpensAsTheWindowWouldReadIt) {
    // The vault's last opened note is read ahead; it is taken when it is the note to open, and a
    // start that opens another note reads that one itself.
    struct Case {
        std::optional<std::string> asked;
        std::string opened, title, body;
        bool read_ahead;
    };
    for (const Case& c : {Case{std::nullopt, "n1", "One", "first body\n", true},
                          Case{std::string("n2"), "n2", "Two", "second body\n", false}}) {
        SCOPED_TRACE(c.opened);
        quillery_test::TempVault v;
        v.add("n1", "One", "first body\n");
        v.add("n2", "Two", "second body\n");
        v.vault.set_last_opened(std::string("n1"));
        { quillery_core::Vault closed = std::move(v.vault); }
        StartOptions options = quillery_test::quiet_start();
        options.start_read = std::make_shared<start_read::StartRead>(v.root);
        auto app = QuilleryApp::create(v.root.string(), AppSettings{}, c.asked, std::nullopt,
                                       quillery_test::quiet_handles(v.root), options);
        app->vault_watcher.reset();
        ASSERT_TRUE(app->editor);
        EXPECT_EQ(app->open_note_id, c.opened);
        EXPECT_EQ(app->editor->text, c.body);
        EXPECT_EQ(app->editor->title, c.title);
        EXPECT_FALSE(app->editor->dirty);
        EXPECT_EQ(app->status, "Opened " + c.title);
        const fs::path path = v.root / "notes" / (c.opened + ".md");
        EXPECT_EQ(app->note_file.last_known.body, c.body);
        EXPECT_EQ(app->note_file.last_known.path, path);
        EXPECT_EQ(app->note_file.stamp, quillery_core::file_stamp(path));
        // The editor widget's own copy was made with the read ahead, else at its first drawing.
        const text_editor::History& history = app->editor_views.histories.get(c.opened);
        EXPECT_EQ(history.started, c.read_ahead);
        if (c.read_ahead) {
            EXPECT_EQ(history.seen, c.body);
            EXPECT_EQ(history.seen_version, app->editor->text_version);
        }
        // An edit saves as on any opened note, the keys the buffer does not carry kept.
        app->editor->text += "more\n";
        app->editor->note_outside_edit();
        app->editor->sync_edit_to_rope();
        app->stamp_on_change();
        ASSERT_TRUE(app->save_current(false)) << app->status;
        EXPECT_EQ(quillery_core::Note::read(path).body, c.body + "more\n");
    }
}

TEST(OpenNoteFile, AWindowTakesOnlyHandOffsOfItsOwnFolder) {
    quillery_test::TempVault v;
    v.add("n1", "One", "body");
    v.add("n2", "Two", "body");
    auto app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string("n1"), std::nullopt,
                                   quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
    app->vault_watcher.reset();
    ASSERT_TRUE(app->working_folder);
    quillery_test::FakeFrame frame;
    // A launch from another folder names this very vault: still not this window's request.
    quillery_core::ipc::write_handoff({v.root.string(), quillery_core::ipc::PendingAction::open("n2"), "/elsewhere"});
    app->take_one_shot_requests(frame);
    EXPECT_EQ(app->open_note_id, "n1");
    EXPECT_TRUE(fs::exists(quillery_core::ipc::handoff_path()));
    // Its own folder's, and one that names no folder, are taken.
    quillery_core::ipc::write_handoff({v.root.string(), quillery_core::ipc::PendingAction::open("n2"), *app->working_folder});
    app->take_one_shot_requests(frame);
    EXPECT_EQ(app->open_note_id, "n2");
    quillery_core::ipc::write_handoff({v.root.string(), quillery_core::ipc::PendingAction::open("n1")});
    app->take_one_shot_requests(frame);
    EXPECT_EQ(app->open_note_id, "n1");
    EXPECT_FALSE(fs::exists(quillery_core::ipc::handoff_path()));
}

TEST(IndexStatus, UnreadableNotesAreCounted) {
    quillery_test::TempVault v;
    v.put("a.md", "---\ntitle: x\n");
    v.put("b.md", "---\ntitle: y\n");
    try {
        v.vault.rebuild_index();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(status_texts::index_error(e), "2 note(s) unreadable: notes/a.md: unclosed frontmatter");
    }
    EXPECT_EQ(status_texts::index_error(std::runtime_error("plain")), "plain");
}
