// The open note and what other programs do to its file: a save always writes the note it saves,
// another program's version is taken in or asked about, never overwritten unasked; and what the
// window does with an index it cannot open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include <SQLiteCpp/Database.h>

#include "app_handles.hpp"
#include "dialogs_frame.hpp"
#include "disk_sync.hpp"
#include "gui.hpp"
#include "index_writer.hpp"
#include "quillery_core/ipc.hpp"
#include "start_read.hpp"
#include "status_texts.hpp"
#include "quillery_core/query.hpp"
#include "index_rows.hpp"
#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
namespace fs = std::filesystem;
using quillery_test::read_bytes;
using quillery_test::write_bytes;
using quillery_test::expect_index_as_rebuilt;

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
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    // `before`: more of the vault, written before the index is built and the window opens.
    explicit Window(const std::function<void(quillery_test::TempVault&)>& before = {}) {
        write_bytes(file, kOnDisk);
        if (before) before(v);
        v.vault.rebuild_index();
        app = QuilleryApp::create(v.root.string(), AppSettings{}, std::string(kId), std::nullopt,
                                  quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        app->vault_watcher.reset();  // the test plays the watcher itself
        app->clock = [this] { return now; };
        // No file counts as still being written unless a test says so.
        app->wall_clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
    }

    // What the watcher does after a change of `paths` (under notes/), then its signal.
    void watch(const std::vector<std::string>& paths) {
        quillery_core::WatchBatch batch;
        for (const std::string& rel : paths) batch.paths.push_back(v.root / "notes" / rel);
        quillery_core::SignalSender sender;
        quillery_core::SignalReceiver receiver = quillery_core::make_signal_channel(sender);
        quillery_core::handle_watch_batch(v.root, batch, sender);
        app->on_watcher_signal();
    }

    void type(const std::string& text) {
        app->open_note.editor->text += text;
        app->open_note.editor->sync_edit_to_rope();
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

// The stamp's steps without a window: what a look decides for each state of the file, what a
// save writes onto, and when a look or a wait is due.
TEST(DiskSyncSteps, ALookAndASaveDecideByWhatTheFileHolds) {
    using quillery_core::OtherNoteHere;
    using Found = quillery_core::SaveBase::Found;
    quillery_core::Note known;
    known.frontmatter.id = kId;
    known.frontmatter.title = "Plan";
    known.frontmatter.updated = "2025-01-01T00:00:00+00:00";
    known.body = "first line\n";
    auto base = [&](Found found, const std::string& body = "first line\n", const std::string& updated = "x") {
        quillery_core::SaveBase b;
        b.found = found;
        b.note = known;
        b.note.body = body;
        b.note.frontmatter.updated = updated;
        return b;
    };
    struct Row {
        const char* state;
        quillery_core::SaveBase on_disk;
        std::optional<OtherNoteHere> other;
        disk_sync::Verdict clean, dirty, writing;  // the look: buffer clean, dirty, file still written
        disk_sync::Onto onto, chosen;              // the save: unasked, after Keep mine
    };
    using V = disk_sync::Verdict;
    using O = disk_sync::Onto;
    const Row rows[] = {
        {"only touched", base(Found::Note), {}, V::Touched, V::Touched, V::Touched, O::Write, O::Write},
        {"their version", base(Found::Note, "theirs\n"), {}, V::TakeIn, V::Conflict, V::TakeIn, O::Write, O::Write},
        {"gone", base(Found::Missing), {}, V::ForSave, V::ForSave, V::ForSave, O::Write, O::Write},
        {"emptied", base(Found::Empty), {}, V::Emptied, V::Emptied, V::Emptied, O::Write, O::Write},
        {"no front matter", base(Found::NoFrontMatter), {}, V::Foreign, V::Foreign, V::Settling, O::Refuse, O::Write},
        {"half a front matter", base(Found::Unparsable), {}, V::Foreign, V::Foreign, V::Settling, O::Refuse, O::Write},
        {"not UTF-8", base(Found::Unreadable), {}, V::Foreign, V::Foreign, V::Settling, O::Refuse, O::Write},
        {"a copy of another note", base(Found::OtherId), OtherNoteHere::Copy, V::ForSave, V::ForSave, V::ForSave, O::OverCopy,
         O::OverCopy},
        {"another note, movable", base(Found::OtherId), OtherNoteHere::MovesOut, V::ForSave, V::ForSave, V::ForSave,
         O::MoveOtherOut, O::MoveOtherOut},
        {"another note's only copy", base(Found::OtherId), OtherNoteHere::Stays, V::Foreign, V::Foreign, V::Settling,
         O::Refuse, O::Refuse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(disk_sync::judge(row.on_disk, known, false, false, row.other), row.clean);
        EXPECT_EQ(disk_sync::judge(row.on_disk, known, true, false, row.other), row.dirty);
        if (row.on_disk.found != Found::Note) {
            EXPECT_EQ(disk_sync::judge(row.on_disk, known, true, true, row.other), row.writing);
        }
        EXPECT_EQ(disk_sync::save_onto(row.on_disk, row.other, false), row.onto);
        EXPECT_EQ(disk_sync::save_onto(row.on_disk, row.other, true), row.chosen);
    }
}

TEST(DiskSyncSteps, TheStampMovesThroughReadLookedSavedAndTookTheirs) {
    using quillery_core::FileStamp;
    const FileStamp opened{10, 1000}, theirs{12, 2000}, foreign{3, 3000}, ours{14, 4000};
    quillery_core::Note note;
    note.frontmatter.id = kId;
    disk_sync::NoteFile file = disk_sync::read(note, opened);
    EXPECT_FALSE(disk_sync::needs_look(file, opened));
    EXPECT_TRUE(disk_sync::needs_look(file, theirs));
    EXPECT_TRUE(disk_sync::needs_look(file, std::nullopt)) << "gone";
    // A look that takes nothing is not repeated for the same file; a Foreign one stops the autosave.
    disk_sync::looked(file, foreign, disk_sync::Verdict::Foreign);
    EXPECT_TRUE(file.conflict);
    EXPECT_FALSE(disk_sync::needs_look(file, foreign));
    EXPECT_TRUE(disk_sync::needs_look(file, theirs));
    // A file still being written is looked at again.
    disk_sync::looked(file, theirs, disk_sync::Verdict::Settling);
    EXPECT_TRUE(disk_sync::needs_look(file, theirs));
    // Took theirs: the stamp from before their read; the conflict is over.
    disk_sync::took_theirs(file, note, theirs);
    EXPECT_FALSE(file.conflict);
    EXPECT_FALSE(disk_sync::needs_look(file, theirs));
    // Saved: the writer's stamp, which holds the note as saved.
    file = disk_sync::saved(note, ours);
    EXPECT_EQ(file.stamp, ours);
    EXPECT_EQ(file.holds_last_known, ours);
    EXPECT_TRUE(disk_sync::needs_look(file, theirs));

    // A save waits for a file still being written, ten seconds at most.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(disk_sync::wait_for_file(file, t0, true));
    EXPECT_TRUE(file.save_by_hand_waits);
    EXPECT_TRUE(disk_sync::wait_for_file(file, t0 + std::chrono::milliseconds(9999), false));
    EXPECT_FALSE(disk_sync::wait_for_file(file, t0 + std::chrono::seconds(10), false));
    disk_sync::stop_waiting(file);
    EXPECT_FALSE(file.waiting_since);
    EXPECT_FALSE(file.save_by_hand_waits);
    const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'000'000);
    const std::int64_t at_ns = 1'000'000'000'000'000;
    for (const auto& [modified_ns, writing] : std::vector<std::pair<std::int64_t, bool>>{
             {at_ns, true}, {at_ns - 999'999'999, true}, {at_ns - 1'000'000'000, false}, {at_ns + 5'000'000'000, false}})
        EXPECT_EQ(disk_sync::being_written(FileStamp{1, modified_ns}, at), writing) << modified_ns;
}

// The autosave's one decision, asked by the save step, the redraw request and the idle check:
// whether to save in this frame, and the earliest frame it needs (none: it rests as idle does).
TEST(DiskSyncSteps, TheAutosaveDecidesFromTheNotesStateAndTheTime) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using S = disk_sync::SaveNow;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Row {
        const char* state;
        bool unsaved;
        std::optional<milliseconds> edited_ago;  // the autosave stamp, this long before now
        std::function<void(disk_sync::NoteFile&)> file;
        bool question;
        S save;
        std::optional<milliseconds> wake_in;  // from now
    };
    const auto conflict = [](disk_sync::NoteFile& f) { f.conflict = true; };
    const Row rows[] = {
        {"clean", false, std::nullopt, {}, false, S::No, std::nullopt},
        {"clean, a stamp left over", false, milliseconds(5000), {}, false, S::No, std::nullopt},
        {"dirty under 2 s", true, milliseconds(1500), {}, false, S::No, milliseconds(500)},
        {"dirty 2 s", true, milliseconds(2000), {}, false, S::Auto, std::nullopt},
        {"dirty over 2 s", true, milliseconds(7000), {}, false, S::Auto, std::nullopt},
        {"conflict", true, milliseconds(7000), conflict, false, S::No, std::nullopt},
        {"question open", true, milliseconds(7000), {}, true, S::No, std::nullopt},
        {"last save failed, 1 s ago", true, milliseconds(9000),
         [&](disk_sync::NoteFile& f) { disk_sync::save_failed(f, t0 - seconds(1)); }, false, S::No, milliseconds(1000)},
        {"last save failed, 2 s ago", true, milliseconds(9000),
         [&](disk_sync::NoteFile& f) { disk_sync::save_failed(f, t0 - seconds(2)); }, false, S::Auto, std::nullopt},
        {"failed, then a conflict", true, milliseconds(9000),
         [&](disk_sync::NoteFile& f) {
             disk_sync::save_failed(f, t0);
             f.conflict = true;
         },
         false, S::No, std::nullopt},
        {"waiting for a file being written", true, milliseconds(9000),
         [&](disk_sync::NoteFile& f) { disk_sync::wait_for_file(f, t0, false); }, false, S::No, milliseconds(100)},
        {"a save by hand waiting, due", false, std::nullopt,
         [&](disk_sync::NoteFile& f) { disk_sync::wait_for_file(f, t0 - milliseconds(100), true); }, false, S::ByHand,
         std::nullopt},
        {"a save by hand waiting, question open", false, std::nullopt,
         [&](disk_sync::NoteFile& f) { disk_sync::wait_for_file(f, t0 - milliseconds(100), true); }, true, S::No,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        disk_sync::NoteFile file;
        if (row.file) row.file(file);
        disk_sync::AutosaveState state;
        state.unsaved = row.unsaved;
        if (row.edited_ago) state.first_unsaved_at = t0 - *row.edited_ago;
        state.question_open = row.question;
        state.file = &file;
        const disk_sync::AutosaveStep step = disk_sync::autosave_step(state, t0);
        EXPECT_EQ(step.save, row.save);
        EXPECT_EQ(step.wake_at, row.wake_in ? std::optional(t0 + *row.wake_in) : std::nullopt);
    }

    // Failures in a row wait 2, 4, 8, 16, then 30 s at most; only the first is to be reported.
    disk_sync::NoteFile file;
    auto at = t0;
    std::vector<long> pauses;
    std::vector<bool> reported;
    for (int i = 0; i < 7; i++) {
        reported.push_back(disk_sync::save_failed(file, at));
        pauses.push_back(std::chrono::duration_cast<seconds>(*file.next_try_at - at).count());
        at = *file.next_try_at;
    }
    EXPECT_EQ(pauses, (std::vector<long>{2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(reported, (std::vector<bool>{true, false, false, false, false, false, false}));
    // A save that waited for a file being written keeps the failures' pause when it goes on.
    disk_sync::stop_waiting(file);
    EXPECT_EQ(file.next_try_at, at);
    // A save that worked starts afresh: its file state is new.
    EXPECT_EQ(disk_sync::saved({}, std::nullopt).failed_saves, 0u);
}

// What the "Changed on disk" question says for each thing the file may hold, and what Keep mine
// and Take theirs do there.
TEST(DiskSyncSteps, TheQuestionSaysWhatIsThere) {
    using quillery_core::OtherNoteHere;
    using Found = quillery_core::SaveBase::Found;
    auto there = [](Found found, std::string detail = {}) {
        quillery_core::SaveBase b;
        b.found = found;
        b.detail = std::move(detail);
        return b;
    };
    const std::string closes = "Take theirs closes this note without your text.";
    struct Row {
        quillery_core::SaveBase base;
        std::optional<OtherNoteHere> other;
        std::string text;
    };
    const Row rows[] = {
        {there(Found::Note), {}, "This note was changed by another program after you opened it."},
        {there(Found::OtherId, "beta0001"), OtherNoteHere::Copy,
         "Its file now holds the note 'Beta'.\nAnother file holds the same note: Keep mine writes over this copy.\n" +
             closes},
        {there(Found::OtherId, "beta0001"), OtherNoteHere::MovesOut,
         "Its file now holds the note 'Beta'.\nKeep mine first moves that note to its own file, beta0001.md.\n" + closes},
        {there(Found::OtherId, "beta0001"), OtherNoteHere::Stays,
         "Its file now holds the note 'Beta'.\nbeta0001.md holds other text: Keep mine writes nothing.\n" + closes},
        {there(Found::OtherId, "ref/beta"), OtherNoteHere::Stays,
         "Its file now holds the note 'Beta'.\nIts id cannot name a file of its own: Keep mine writes nothing.\n" + closes},
        {there(Found::NoFrontMatter), {}, "Its file now holds text that is not a note.\nKeep mine writes your note over it.\n" + closes},
        {there(Found::Unreadable, "invalid UTF-8"), {},
         "Its file now holds text that is not a note.\nKeep mine writes your note over it.\n" + closes},
        {there(Found::Unreadable, std::string(quillery_core::SaveBase::kNotAFile)), {},
         "A folder or other entry stands in its place.\nKeep mine tries to write your note there.\n" + closes},
    };
    for (const Row& row : rows) EXPECT_EQ(disk_sync::question_text(row.base, row.other, "Beta"), row.text);
}

TEST(DiskSyncSteps, EveryNewStatusFitsTheTitleBar) {
    using Found = quillery_core::SaveBase::Found;
    using O = disk_sync::Onto;
    std::vector<std::string> texts = {status_texts::emptied_outside(), status_texts::waiting_for_file(), status_texts::closed_for_theirs()};
    for (const bool auto_save : {false, true})
        for (const Found found : {Found::Note, Found::Missing, Found::Empty, Found::OtherId})
            for (const O onto : {O::Write, O::OverCopy, O::MoveOtherOut}) texts.push_back(status_texts::saved(auto_save, 0, found, onto));
    for (const std::string& text : texts) EXPECT_LE(text.size(), 48u) << text;
    EXPECT_EQ(status_texts::saved(true, 3, Found::Note, O::Write), "Saved. Updated 3 wiki link(s) after rename.");
}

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
        {"empty", [](Window& w) { w.outside(""); }, true, "Saved (auto); its file had been emptied.", mine, mine, false},
        {"deleted", [](Window& w) { fs::remove(w.file); }, true, "Saved (auto); its file had been deleted.", mine, mine,
         false},
        {"changed outside, buffer clean", [](Window& w) { w.outside(kTheirs); }, false, status_texts::took_theirs(),
         "first line\ntheirs\n", "first line\ntheirs\n", true},
        {"changed outside, buffer dirty", [](Window& w) { w.outside(kTheirs); }, true, status_texts::changed_on_disk(),
         "first line\ntheirs\n", mine, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        Window w;
        ASSERT_EQ(w.app->open_note.id, kId);
        if (row.dirty) {
            w.app->open_note.editor->text = "first line\n";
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
        EXPECT_EQ(w.app->open_note.editor->text, row.buffer);
        EXPECT_EQ(quillery_core::index::path_for_id(w.app->vault.conn, kId), "notes/keep0001.md");
    }
}

namespace {

const std::string kOther = quillery_test::note_text("othr0001", "Other", "other body [[Plan]]\n");

}  // namespace

// What lies at the open note's path when it is saved, with the buffer clean (Ctrl+S) and dirty
// (the autosave): the save writes only where nothing is lost, another note keeps its text and
// its row, and the index ends as a rebuild makes it.
TEST(OpenNoteFile, NoSaveWritesOverTextTheWindowHasNotSeen) {
    enum class Then { Written, Refused };
    struct Row {
        const char* state;
        std::function<void(quillery_test::TempVault&)> vault;  // beside the open note, before the window opens
        std::function<void(Window&)> at_save_time;              // what happens to the files, and to the window
        std::vector<std::string> watched;                       // what the watcher sees change
        Then then;
        std::string status;
        std::map<std::string, std::string> files_after;         // under notes/: bytes that must be there
    };
    const std::string latin1 = "caf\xe9 cr\xe8me\n";
    const std::string being_written = "---\nid: keep0001\ntitle: Pl";
    auto with_other = [&](quillery_test::TempVault& v) { v.put("ref/othr0001.md", kOther); };
    const Row rows[] = {
        {"another note moved here", with_other,
         [](Window& w) { fs::rename(w.v.root / "notes/ref/othr0001.md", w.file); },
         {"ref/othr0001.md", "keep0001.md"}, Then::Written, "Saved; another note here now has its own file.",
         {{"othr0001.md", kOther}}},
        {"moved here, its name taken",
         [&](quillery_test::TempVault& v) {
             with_other(v);
             v.put("othr0001.md", "a draft by that name\n");
         },
         [](Window& w) { fs::rename(w.v.root / "notes/ref/othr0001.md", w.file); },
         {"ref/othr0001.md", "keep0001.md"}, Then::Refused, status_texts::changed_on_disk(),
         {{"keep0001.md", kOther}, {"othr0001.md", "a draft by that name\n"}}},
        {"an id holding a slash", {},
         [](Window& w) { w.outside(quillery_test::note_text("ref/sub", "Slash", "slash body\n")); }, {"keep0001.md"},
         Then::Refused, status_texts::changed_on_disk(),
         {{"keep0001.md", quillery_test::note_text("ref/sub", "Slash", "slash body\n")}}},
        {"another note copied here", with_other, [](Window& w) { w.outside(kOther); }, {"keep0001.md"}, Then::Written,
         "Saved; its file held a copy of another note.", {{"ref/othr0001.md", kOther}}},
        {"no front matter", {}, [](Window& w) { w.outside("just words\n"); }, {"keep0001.md"}, Then::Refused,
         status_texts::changed_on_disk(), {{"keep0001.md", "just words\n"}}},
        {"another program's text", {}, [&](Window& w) { w.outside(latin1); }, {"keep0001.md"}, Then::Refused,
         status_texts::changed_on_disk(), {{"keep0001.md", latin1}}},
        {"still being written", {},
         [&](Window& w) {
             write_bytes(w.file, being_written);
             const auto written = fs::last_write_time(w.file);
             w.app->wall_clock = [written] { return std::chrono::file_clock::to_sys(written); };
         },
         {"keep0001.md"}, Then::Refused, status_texts::changed_on_disk(), {{"keep0001.md", being_written}}},
    };
    for (const Row& row : rows) {
        for (const bool dirty : {false, true}) {
            SCOPED_TRACE(std::string(row.state) + (dirty ? ", buffer dirty" : ", buffer clean"));
            Window w(row.vault);
            if (dirty) w.type("mine");
            row.at_save_time(w);
            w.watch(row.watched);
            // The save that waits for a file still being written looks again until it settles,
            // at most ten seconds.
            if (std::string(row.state) == "still being written") {
                EXPECT_FALSE(w.app->save_current(dirty));
                EXPECT_EQ(w.app->status, status_texts::waiting_for_file());
                EXPECT_EQ(read_bytes(w.file), being_written);
                w.now += std::chrono::seconds(5);
                EXPECT_FALSE(w.app->save_current(dirty));
                EXPECT_EQ(w.app->status, status_texts::waiting_for_file());
                w.now += std::chrono::seconds(6);
            }
            // A clean buffer is saved by hand, a dirty one by the autosave.
            EXPECT_EQ(w.app->save_current(dirty), row.then == Then::Written);
            EXPECT_EQ(w.app->status, row.status);
            w.app->settle_index_writes();
            for (const auto& [rel, bytes] : row.files_after) EXPECT_EQ(w.v.file(rel), bytes) << rel;
            if (row.then == Then::Written) {
                const quillery_core::Note mine = w.on_disk();
                EXPECT_EQ(mine.frontmatter.id, kId);
                EXPECT_EQ(mine.frontmatter.extra.at("color").text, "blue");
                EXPECT_EQ(mine.body, dirty ? "first line\nmine" : "first line\n");
                EXPECT_FALSE(w.app->has_unsaved_changes());
            } else {
                EXPECT_TRUE(w.app->open_note.file.conflict);
                EXPECT_EQ(w.app->questions.disk_change_question, !dirty) << "a save by hand asks";
                EXPECT_TRUE(w.app->has_unsaved_changes()) << "the buffer holds the only copy";
            }
            // The watcher sees what the save did.
            std::vector<std::string> seen = row.watched;
            seen.push_back("othr0001.md");
            w.watch(seen);
            EXPECT_EQ(quillery_core::index::path_for_id(w.app->vault.conn, "othr0001").has_value(),
                      row.vault != nullptr);
            expect_index_as_rebuilt(w.app->vault);
        }
    }
}

// Take theirs on text that is not the note: their bytes stay, the note closes, and nothing typed
// or saved afterwards writes there.
TEST(OpenNoteFile, TakeTheirsOnAnotherProgramsTextClosesTheNote) {
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "buffer dirty" : "buffer clean");
        Window w;
        if (dirty) w.type("mine");
        const std::string theirs = "caf\xe9\n";
        w.outside(theirs);
        w.watch({"keep0001.md"});
        EXPECT_EQ(w.app->status, status_texts::changed_on_disk());
        EXPECT_FALSE(w.app->save_current(false));
        ASSERT_TRUE(w.app->questions.disk_change_question);
        EXPECT_NE(w.app->questions.disk_change_text.find("Take theirs closes this note without your text."), std::string::npos)
            << w.app->questions.disk_change_text;
        answer_disk_change(*w.app, DiskAnswer::TakeTheirs);
        EXPECT_EQ(w.app->status, status_texts::closed_for_theirs());
        EXPECT_FALSE(w.app->open_note.id);
        EXPECT_FALSE(w.app->open_note.editor);
        EXPECT_FALSE(w.app->has_unsaved_changes());
        // Typing has nowhere to go, and a save has nothing to write.
        w.app->stamp_on_change();
        EXPECT_TRUE(w.app->save_current(true));
        EXPECT_TRUE(w.app->save_current(false));
        EXPECT_EQ(read_bytes(w.file), theirs);
        expect_index_as_rebuilt(w.app->vault);
    }
    // Keep mine writes over it, as chosen.
    Window w;
    w.type("mine");
    w.outside("caf\xe9\n");
    w.watch({"keep0001.md"});
    EXPECT_FALSE(w.app->save_current(false));
    answer_disk_change(*w.app, DiskAnswer::KeepMine);
    EXPECT_EQ(w.app->status, "Saved.");
    EXPECT_EQ(w.on_disk().body, "first line\nmine");
    expect_index_as_rebuilt(w.app->vault);
}

// Keep mine where the file holds another note's only copy (its own name taken by other bytes):
// the question names that note and says Keep mine writes nothing, and it writes nothing.
TEST(OpenNoteFile, KeepMineNeverWritesOverAnotherNotesOnlyCopy) {
    Window w([](quillery_test::TempVault& v) {
        v.put("ref/othr0001.md", kOther);
        v.put("othr0001.md", "a draft by that name\n");
    });
    fs::rename(w.v.root / "notes/ref/othr0001.md", w.file);
    w.watch({"ref/othr0001.md", "keep0001.md"});
    EXPECT_EQ(w.app->status, status_texts::changed_on_disk()) << "at the look, with nothing typed";
    EXPECT_TRUE(w.app->has_unsaved_changes());
    EXPECT_FALSE(w.app->save_current(false));
    ASSERT_TRUE(w.app->questions.disk_change_question);
    EXPECT_EQ(w.app->questions.disk_change_text,
              "Its file now holds the note 'Other'.\nothr0001.md holds other text: Keep mine writes nothing.\n"
              "Take theirs closes this note without your text.");
    answer_disk_change(*w.app, DiskAnswer::KeepMine);
    EXPECT_EQ(w.app->status, status_texts::kept_nothing());
    EXPECT_FALSE(w.app->questions.disk_change_question);
    EXPECT_EQ(read_bytes(w.file), kOther);
    EXPECT_EQ(w.v.file("othr0001.md"), "a draft by that name\n");
    // The autosave stays stopped, and leaving still asks.
    w.now += std::chrono::seconds(10);
    EXPECT_EQ(w.app->autosave_step().save, disk_sync::SaveNow::No);
    EXPECT_TRUE(w.app->has_unsaved_changes());
    expect_index_as_rebuilt(w.app->vault);
}

// Another program writes the file after the save looked at it and before the save's own file is
// flushed: the save looks once more right before the rename, stops, and says so.
TEST(OpenNoteFile, AWriteDuringTheSaveSurvivesIt) {
    const std::string theirs = quillery_test::note_text(kId, "Plan", "theirs, written during the save\n");
    for (const bool auto_save : {true, false}) {
        SCOPED_TRACE(auto_save ? "autosave" : "Ctrl+S");
        Window w;
        w.type("mine");
        bool hooked = false;
        w.app->before_save_write = [&](const fs::path& path) {
            hooked = true;
            write_bytes(path, theirs);
        };
        EXPECT_FALSE(w.app->save_current(auto_save));
        EXPECT_TRUE(hooked);
        w.app->before_save_write = nullptr;
        EXPECT_EQ(read_bytes(w.file), theirs);
        EXPECT_EQ(w.app->status, status_texts::changed_on_disk());
        EXPECT_TRUE(w.app->open_note.file.conflict);
        EXPECT_EQ(w.app->questions.disk_change_question, !auto_save) << "a save by hand asks";
        EXPECT_EQ(w.app->open_note.editor->text, "first line\nmine") << "the buffer keeps its text";
        // No temporary file is left beside it.
        for (const auto& entry : fs::directory_iterator(w.v.root / "notes"))
            EXPECT_EQ(entry.path().filename(), "keep0001.md");
        // The next autosave waits for the user's choice.
        w.now += std::chrono::seconds(10);
        EXPECT_EQ(w.app->autosave_step().save, disk_sync::SaveNow::No);
    }
}

// The stamp a save keeps is the one of the file it wrote: another program's write right after
// it, before the window looks, is seen as a change and never taken for the window's own.
TEST(OpenNoteFile, ASaveKeepsTheStampOfTheFileItWrote) {
    const std::string theirs_body = "first line\nmine\ntheirs\n";
    const std::string theirs = "---\nid: keep0001\ntitle: Plan\ntags: []\nmetas:\n  owner: ana\ncreated_at: "
                               "2024-05-01T10:00:00+00:00\nupdated: 2025-03-03T00:00:00+00:00\ncolor: blue\n---\n" +
                               theirs_body;
    struct Case {
        const char* save;
        bool auto_save;
        bool rename;  // the title changed: the save rewrites links and indexes at once
    };
    for (const Case c : {Case{"Ctrl+S", false, false}, Case{"autosave", true, false}, Case{"rename", true, true}}) {
        SCOPED_TRACE(c.save);
        Window w;
        w.type("mine");
        if (c.rename) {
            w.app->open_note.editor->title = "Plan B";
            w.app->open_note.editor->sync_edit_to_rope();
        }
        std::optional<quillery_core::FileStamp> ours;
        w.app->after_save_write = [&](const fs::path& path) {
            ours = quillery_core::file_stamp(path);
            w.outside(c.rename ? std::string(theirs).replace(theirs.find("title: Plan"), 11, "title: Plan B") : theirs);
        };
        ASSERT_TRUE(w.app->save_current(c.auto_save)) << w.app->status;
        w.app->after_save_write = nullptr;
        EXPECT_EQ(w.app->open_note.file.stamp, ours);
        // The next look finds their version and takes it into the clean buffer.
        w.app->on_watcher_signal();
        EXPECT_EQ(w.app->status, status_texts::took_theirs());
        EXPECT_EQ(w.app->open_note.editor->text, theirs_body);
    }
}

// The template being edited gets the same check: another program's change stops the save.
TEST(OpenNoteFile, ATemplateSaveChecksForOutsideChanges) {
    Window w;
    const fs::path file = w.v.root / "templates" / "daily.md";
    write_bytes(file, quillery_test::note_text("tmpl0001", "Daily", "template body\n"));
    // As the Settings window opens it for editing.
    const std::optional<quillery_core::FileStamp> stamp = quillery_core::file_stamp(file);
    quillery_core::Note note = quillery_core::Note::read(file);
    w.app->open_note.id.reset();
    w.app->open_note.editing_template = file;
    w.app->open_note.editor = quillery_editor::buffer::EditorBuffer::from_note(note);
    w.app->open_note.file = disk_sync::read(std::move(note), stamp);
    w.type("mine");
    std::optional<quillery_core::FileStamp> ours;
    w.app->after_save_write = [&](const fs::path& path) { ours = quillery_core::file_stamp(path); };
    ASSERT_TRUE(w.app->save_current(true)) << w.app->status;
    EXPECT_EQ(w.app->open_note.file.stamp, ours);
    w.type(" more");
    const std::string theirs = quillery_test::note_text("tmpl0001", "Daily", "their template\n");
    write_bytes(file, theirs);
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_FALSE(w.app->save_current(true));
    EXPECT_EQ(w.app->status, status_texts::changed_on_disk());
    EXPECT_EQ(read_bytes(file), theirs);
}

TEST(OpenNoteFile, ChangedOnDiskStopsTheAutosaveAndCtrlSAsksKeepMineOrTakeTheirs) {
    for (const auto answer : {DiskAnswer::Cancel, DiskAnswer::KeepMine,
                              DiskAnswer::TakeTheirs}) {
        Window w;
        w.app->open_note.editor->text = "first line\n";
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

        answer_disk_change(*w.app, answer);
        EXPECT_FALSE(w.app->questions.disk_change_question);
        const quillery_core::Note note = w.on_disk();
        switch (answer) {
            case DiskAnswer::Cancel:
                EXPECT_TRUE(w.app->open_note.file.conflict);
                EXPECT_EQ(read_bytes(w.file), kTheirs);
                EXPECT_EQ(w.app->open_note.editor->text, "first line\nmine");
                EXPECT_TRUE(w.app->has_unsaved_changes());
                break;
            case DiskAnswer::KeepMine:
                EXPECT_EQ(w.app->status, "Saved.");
                EXPECT_EQ(note.body, "first line\nmine");
                EXPECT_EQ(note.frontmatter.extra.at("synced").text, "yes") << "their new key stays";
                EXPECT_FALSE(w.app->has_unsaved_changes());
                // Saved: later edits autosave again.
                w.type("!");
                EXPECT_TRUE(w.app->save_current(true));
                EXPECT_EQ(w.on_disk().body, "first line\nmine!");
                break;
            case DiskAnswer::TakeTheirs:
                EXPECT_EQ(w.app->status, status_texts::kept_theirs());
                EXPECT_EQ(read_bytes(w.file), kTheirs);
                EXPECT_EQ(w.app->open_note.editor->text, "first line\ntheirs\n");
                EXPECT_FALSE(w.app->has_unsaved_changes());
                EXPECT_FALSE(w.app->open_note.first_unsaved_edit_at);
                break;
        }
    }
}

TEST(OpenNoteFile, AFileThatIsNotThisNoteIsNotTakenAndTheNextChangeIs) {
    Window w;
    w.outside("");
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->open_note.editor->text, "first line\n") << "an emptied file is not taken";
    EXPECT_EQ(w.app->status, status_texts::emptied_outside());
    w.outside("---\nid: keep0001\ntitle: Pl");  // mid-rewrite
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->open_note.editor->text, "first line\n");
    w.outside(kTheirs);
    w.app->on_watcher_signal();
    EXPECT_EQ(w.app->open_note.editor->text, "first line\ntheirs\n");
    EXPECT_FALSE(w.app->has_unsaved_changes());
    // Touched without a change: nothing to take, nothing to ask.
    fs::last_write_time(w.file, fs::file_time_type::clock::now() + std::chrono::seconds(60));
    w.type(" more");
    w.app->on_watcher_signal();
    EXPECT_FALSE(w.app->open_note.file.conflict);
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
        EXPECT_EQ(app->open_note.id, "n1") << "the notes are there all the same";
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
        EXPECT_TRUE(app->startup.meta_keys_due) << "the meta keys wait for the first frame";
        app->startup.meta_keys_due = false;
        app->startup.meta_keys_read = std::make_unique<start_read::MetaKeysRead>(v.root / ".ulvo-quillery" / "index.db", nullptr);
        ASSERT_TRUE(quillery_test::wait_until([&] { return app->startup.meta_keys_read->done(); }));
        app->take_meta_keys();
        EXPECT_FALSE(app->startup.meta_keys_read);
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
        EXPECT_TRUE(app->startup.index_check_due) << "the check waits for the first frame";
        app->startup.index_check_due = false;
        app->startup.index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
        ASSERT_TRUE(quillery_test::wait_until([&] { return app->startup.index_check->done(); }));
        app->take_index_check();
        EXPECT_FALSE(app->startup.index_check);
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
        if (!app->startup.index_check_due) {
            // The damage showed at the opening itself: the start rebuilt it at once.
            EXPECT_TRUE(app->status.starts_with("Index rebuilt")) << app->status;
        } else {
            app->startup.index_check_due = false;
            app->startup.index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
            ASSERT_TRUE(quillery_test::wait_until([&] { return app->startup.index_check->done(); }));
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
            app->open_note.editor->text += " " + word;
            app->open_note.editor->sync_edit_to_rope();
            app->stamp_on_change();
            ASSERT_TRUE(app->save_current(true)) << app->status;
            app->settle_index_writes();
        };
        if (app->startup.index_check_due) {
            app->index_writer = std::make_unique<index_writer::IndexWriter>(v.root, nullptr);
            app->index_writer->submit(quillery_core::Note::read(app->open_note.file.last_known.path));
            app->index_writer->wait_idle();
            app->startup.index_check_due = false;
            app->startup.index_check = std::make_unique<start_read::IndexCheck>(v.root, nullptr);
            ASSERT_TRUE(quillery_test::wait_until([&] { return app->startup.index_check->done(); }));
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
        ASSERT_TRUE(app->open_note.editor);
        EXPECT_EQ(app->open_note.id, c.opened);
        EXPECT_EQ(app->open_note.editor->text, c.body);
        EXPECT_EQ(app->open_note.editor->title, c.title);
        EXPECT_FALSE(app->open_note.editor->dirty);
        EXPECT_EQ(app->status, "Opened " + c.title);
        const fs::path path = v.root / "notes" / (c.opened + ".md");
        EXPECT_EQ(app->open_note.file.last_known.body, c.body);
        EXPECT_EQ(app->open_note.file.last_known.path, path);
        EXPECT_EQ(app->open_note.file.stamp, quillery_core::file_stamp(path));
        // The editor widget's own copy was made with the read ahead, else at its first drawing.
        const text_editor::History& history = app->editor_views.histories.get(c.opened);
        EXPECT_EQ(history.started, c.read_ahead);
        if (c.read_ahead) {
            EXPECT_EQ(history.seen, c.body);
            EXPECT_EQ(history.seen_version, app->open_note.editor->text_version);
        }
        // An edit saves as on any opened note, the keys the buffer does not carry kept.
        app->open_note.editor->text += "more\n";
        app->open_note.editor->note_outside_edit();
        app->open_note.editor->sync_edit_to_rope();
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
    EXPECT_EQ(app->open_note.id, "n1");
    EXPECT_TRUE(fs::exists(quillery_core::ipc::handoff_path()));
    // Its own folder's, and one that names no folder, are taken.
    quillery_core::ipc::write_handoff({v.root.string(), quillery_core::ipc::PendingAction::open("n2"), *app->working_folder});
    app->take_one_shot_requests(frame);
    EXPECT_EQ(app->open_note.id, "n2");
    quillery_core::ipc::write_handoff({v.root.string(), quillery_core::ipc::PendingAction::open("n1")});
    app->take_one_shot_requests(frame);
    EXPECT_EQ(app->open_note.id, "n1");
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
