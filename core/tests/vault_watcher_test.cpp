// The vault watcher on temporary vaults, with the files changed by other processes. Every wait
// is on a condition with a generous deadline; nothing asserts how long anything took.
#include "quillery_core/watcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "vault_fixture.hpp"
#include "cat.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using namespace std::chrono_literals;
using quillery_test::note_text;
using quillery_test::count;
using quillery_test::TempVault;

namespace {

constexpr auto kDeadline = 30s;

// Runs a shell command line in a process of its own.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string live_path(const Vault& v, const std::string& id) {
    return index::path_for_id(v.conn, id).value_or("<none>");
}

// Takes every signal that arrives until none has come for a while.
int drain(SignalReceiver& rx) {
    int n = 0;
    while (rx.recv_for(1500ms)) ++n;
    return n;
}

// Shell text of a note file, for printf '%s'.
std::string quoted_note(const std::string& id, const std::string& title, const std::string& body) {
    return "'" + note_text(id, title, body) + "'";
}

}  // namespace

TEST(VaultWatcher, FollowsAnotherProcessThroughCreateChangeRenameDelete) {
    TempVault t;
    t.add("target", "Target", "x");
    VaultWatcher w = VaultWatcher::spawn(t.root);
    const std::string dir = (t.root / "notes/later").string();

    // A folder made after the watch started, with a note written at once.
    sh("mkdir '" + dir + "' && printf '%s' " + quoted_note("n1", "First", "see [[Target]]") + " > '" + dir + "/a.md'");
    ASSERT_TRUE(eventually([&] { return live_path(t.vault, "n1") == "notes/later/a.md"; }));
    EXPECT_TRUE(w.signal_rx.recv_for(kDeadline));
    drain(w.signal_rx);

    sh("printf '%s' " + quoted_note("n1", "Changed", "see [[Target]] again") + " > '" + dir + "/a.md'");
    ASSERT_TRUE(eventually([&] { return index::indexed_title(t.vault.conn, "n1") == "Changed"; }));
    EXPECT_TRUE(w.signal_rx.recv_for(kDeadline));

    // A rename shows the old path gone and the new one present: one live row, at the new path.
    sh("mv '" + dir + "/a.md' '" + dir + "/b.md'");
    ASSERT_TRUE(eventually([&] { return live_path(t.vault, "n1") == "notes/later/b.md"; }));
    drain(w.signal_rx);
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files WHERE id = 'n1' AND deleted_at IS NULL"), 1);

    sh("rm '" + dir + "/b.md'");
    ASSERT_TRUE(eventually([&] { return live_path(t.vault, "n1") == "<none>"; }));
    EXPECT_TRUE(w.signal_rx.recv_for(kDeadline));
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM notes_fts WHERE note_id = 'n1'"), 0);
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files WHERE id = 'n1' AND deleted_at IS NOT NULL"), 1);
    EXPECT_GT(count(t.vault, "SELECT count(*) FROM links WHERE source_id = 'n1'"), 0);  // kept
}

TEST(VaultWatcher, SkipsFilesThatAreNotNotesButStillSignals) {
    TempVault t;
    VaultWatcher w = VaultWatcher::spawn(t.root);
    const std::string notes = (t.root / "notes").string();
    // One batch: a broken note, a good one and files that are not notes.
    sh("cd '" + notes + "' && printf -- '---\\nid: bad\\n' > bad.md && printf '%s' " +
       quoted_note("good", "Good", "") + " > good.md && printf '%s' " + quoted_note("upper", "Upper", "") +
       " > x.MD && echo text > x.txt");
    ASSERT_TRUE(eventually([&] { return live_path(t.vault, "good") == "notes/good.md"; }));
    EXPECT_TRUE(w.signal_rx.recv_for(kDeadline));
    drain(w.signal_rx);
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files"), 1);

    sh("echo more >> '" + notes + "/x.txt'");
    EXPECT_TRUE(w.signal_rx.recv_for(kDeadline));
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files"), 1);
}

TEST(VaultWatcher, SeesDeletionsWhateverPathTheVaultWasGiven) {
    TempVault t;
    t.add("n1", "One", "body");
    t.add("n2", "Two", "body");
    fs::create_directory_symlink(t.root, t.home.path() / "link");
    struct Case {
        fs::path given;
        const char* id;
    } cases[] = {
        {fs::relative(t.root, fs::current_path()), "n1"},
        {t.home.path() / "link", "n2"},
    };
    const fs::path cwd = fs::current_path();
    for (const auto& c : cases) {
        VaultWatcher w = VaultWatcher::spawn(c.given);
        // The relative path must keep naming the vault after the working folder changes.
        fs::current_path(t.home.path() / "link" / "notes");
        sh("rm '" + (t.root / "notes" / (std::string(c.id) + ".md")).string() + "'");
        EXPECT_TRUE(eventually([&] { return live_path(t.vault, c.id) == "<none>"; })) << c.given;
        fs::current_path(cwd);
    }
}

TEST(VaultWatcher, NotesOfAFolderMovedOutOfTheVaultAreDeleted) {
    TempVault t;
    t.add("p1", "P1", "body", "proj");
    t.add("p2", "P2", "body", "proj/sub");
    t.add("keep", "Keep", "body", "projects");
    VaultWatcher w = VaultWatcher::spawn(t.root);
    sh("mv '" + (t.root / "notes/proj").string() + "' '" + (t.home.path() / "away").string() + "'");
    ASSERT_TRUE(eventually([&] { return live_path(t.vault, "p1") == "<none>" && live_path(t.vault, "p2") == "<none>"; }));
    EXPECT_EQ(live_path(t.vault, "keep"), "notes/projects/keep.md");
}

TEST(VaultWatcher, CoalescesABurstIntoFewBatches) {
    TempVault t;
    VaultWatcher w = VaultWatcher::spawn(t.root);
    const std::string dir = (t.root / "notes/burst").string();
    constexpr int kFiles = 300;
    sh("mkdir '" + dir + "' && cd '" + dir + quillery_test::cat("' && i=0; while [ $i -lt ", kFiles) +
       " ]; do printf -- '---\\nid: b%d\\ntitle: B %d\\ntags: []\\nmetas: {}\\nupdated: 2025-01-01T00:00:00+00:00\\n---\\nbody\\n' "
       "$i $i > b$i.md; i=$((i+1)); done");
    ASSERT_TRUE(eventually(
        [&] { return count(t.vault, "SELECT count(*) FROM note_files WHERE deleted_at IS NULL") == kFiles; }));
    const int signals = drain(w.signal_rx);
    EXPECT_GE(signals, 1);
    EXPECT_LE(signals, 10);  // one or a few batches, not one per file
}

TEST(VaultWatcher, StopsWhileABatchRuns) {
    TempVault t;
    VaultWatcher w = VaultWatcher::spawn(t.root);
    const std::string dir = (t.root / "notes/many").string();
    sh("mkdir '" + dir + "' && cd '" + dir + "' && i=0; while [ $i -lt 1500 ]; do printf -- "
       "'---\\nid: m%d\\ntitle: M %d\\ntags: []\\nmetas: {}\\nupdated: 2025-01-01T00:00:00+00:00\\n---\\n' $i $i "
       "> m$i.md; i=$((i+1)); done");
    ASSERT_TRUE(eventually([&] { return count(t.vault, "SELECT count(*) FROM note_files") > 0; }));
    w.stop();  // joins both threads, the running batch included
    w.stop();
    const int64_t after_stop = count(t.vault, "SELECT count(*) FROM note_files");
    t.put("many/late.md", note_text("late", "Late", ""));
    std::this_thread::sleep_for(kWatchQuietPeriod * 3);
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files"), after_stop);
}

TEST(VaultWatcher, SpawnFailsWithNotifyWhenNotesCannotBeWatched) {
    TempVault t;
    fs::remove_all(t.root / "notes");
    try {
        VaultWatcher::spawn(t.root);
        FAIL() << "expected a notify error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Notify);
    }
}

TEST(VaultWatcher, NoSignalOnceTheVaultCannotBeOpened) {
    TempVault t;
    VaultWatcher w = VaultWatcher::spawn(t.root);
    fs::remove_all(t.root / ".ulvo-quillery");
    t.put("x.md", note_text("x", "X", ""));
    EXPECT_FALSE(w.signal_rx.recv_for(kWatchQuietPeriod * 4));
}

TEST(VaultWatcherBatch, ARescanDeletesNotesWhoseEventsWereLost) {
    TempVault t;
    t.add("a", "A", "body");
    t.add("b", "B", "body", "sub");
    const fs::path root = fs::canonical(t.root);
    SignalSender tx;
    SignalReceiver rx = make_signal_channel(tx);

    WatchBatch error;
    error.error = "lost the watch";
    handle_watch_batch(root, error, tx);
    EXPECT_FALSE(rx.try_recv());

    // After an overflow the batch lists what is there now; b's removal was never reported.
    fs::remove(t.root / "notes/sub/b.md");
    WatchBatch rescan;
    rescan.rescan = true;
    rescan.paths = {root / "notes/a.md", root / "notes/sub"};
    handle_watch_batch(root, rescan, tx);
    EXPECT_TRUE(rx.try_recv());
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(live_path(t.vault, "a"), "notes/a.md");
    EXPECT_EQ(live_path(t.vault, "b"), "<none>");
}

TEST(VaultWatcherBatch, AVanishedFolderDeletesOnlyTheNotesBelowIt) {
    TempVault t;
    // Folder names that sort next to "p" by text.
    const char* folders[] = {"p", "p/sub", "p-x", "p.x", "p0", "pq", ""};
    int n = 0;
    for (const char* f : folders) t.add(quillery_test::cat("n", n++), "N", "body", f);
    fs::remove_all(t.root / "notes");  // every file is gone; only the batch decides
    const fs::path root = fs::canonical(t.root);
    SignalSender tx;
    SignalReceiver rx = make_signal_channel(tx);
    WatchBatch batch;
    batch.paths = {root / "notes/p"};
    handle_watch_batch(root, batch, tx);
    EXPECT_TRUE(rx.try_recv());
    EXPECT_EQ(live_path(t.vault, "n0"), "<none>");
    EXPECT_EQ(live_path(t.vault, "n1"), "<none>");
    EXPECT_EQ(count(t.vault, "SELECT count(*) FROM note_files WHERE deleted_at IS NULL"), 5);
}

// Every row the index holds, as text, in a fixed order (link row ids left out: they are new on
// every write).
std::string index_dump(const Vault& v) {
    std::string out;
    for (const char* sql : {"SELECT id, path, title, tags_json, metas_json, coalesce(workspace_id, '-'), updated_at, "
                            "coalesce(deleted_at, '-') FROM note_files ORDER BY id",
                            "SELECT note_id, title, body FROM notes_fts ORDER BY note_id",
                            "SELECT source_id, coalesce(target_id, '-'), coalesce(target_title, '-'), unresolved FROM "
                            "links ORDER BY 1, 2, 3"}) {
        SQLite::Statement st(v.conn, sql);
        while (st.executeStep()) {
            for (int c = 0; c < st.getColumnCount(); ++c) out += st.getColumn(c).getString() + "|";
            out += "\n";
        }
    }
    return out;
}

// The program's own save, recorded with the stamp it left, is not read or indexed again by the
// watcher; a write by anyone after it is, whether it changes the size or only the time.
TEST(VaultWatcherBatch, PassesOverTheProgramsOwnSaveButNotAWriteAfterIt) {
    struct Case {
        const char* name;
        std::string text;  // what the other program writes after our save
        bool same_time_bar_one_ns;
    };
    const std::string ours = note_text("a", "A", "ours [[B]] saved");
    const Case cases[] = {
        {"another size", note_text("a", "A", "theirs [[B]] and longer"), false},
        {"same size, another time", note_text("a", "A", "thrs [[B]] saved"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempVault t;
        t.add("a", "A", "as indexed");
        t.add("b", "B", "target");
        const fs::path root = fs::canonical(t.root);
        const fs::path file = root / "notes/a.md";
        SignalSender tx;
        SignalReceiver rx = make_signal_channel(tx);
        auto indexed_as_file = [&] { return index::is_indexed_as(t.vault, Note::read(file)); };

        // Our save; the program's own indexing of it has not run yet, so a read by the watcher
        // would show in the rows.
        quillery_test::write_bytes(file, ours);
        const FileStamp saved = *file_stamp(file);
        OwnWrites own;
        own.record("notes/a.md", saved, "a");
        WatchBatch batch;
        batch.paths = {file};
        handle_watch_batch(root, batch, tx, {}, &own);
        EXPECT_TRUE(rx.try_recv()) << "the batch still signals";
        EXPECT_FALSE(indexed_as_file()) << "our own save is left to the program's indexing";

        // Another program writes right after, before the watcher's batch.
        quillery_test::write_bytes(file, c.text);
        if (c.same_time_bar_one_ns) {
            const int64_t ns = saved.modified_ns + 1;
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        ASSERT_EQ(file_stamp(file)->size == saved.size, c.same_time_bar_one_ns);
        handle_watch_batch(root, batch, tx, {}, &own);
        EXPECT_TRUE(rx.try_recv());
        EXPECT_TRUE(indexed_as_file()) << "their write is indexed";

        const std::string before = index_dump(t.vault);
        t.vault.rebuild_index();
        EXPECT_EQ(before, index_dump(t.vault)) << "the index is what a rebuild makes of the files";
    }
}

TEST(SignalChannel, SendFailsOnceTheReceiverIsGone) {
    SignalSender tx;
    {
        SignalReceiver rx = make_signal_channel(tx);
        EXPECT_TRUE(tx.send());
        EXPECT_TRUE(tx.send());
        EXPECT_TRUE(rx.try_recv());
        EXPECT_TRUE(rx.try_recv());
        EXPECT_FALSE(rx.try_recv());
    }
    EXPECT_FALSE(tx.send());
}
