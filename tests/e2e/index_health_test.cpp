// An index that is missing, emptied, broken or left behind by a stopped import: the window's start
// and every command that reads the index rebuild it from the notes and say so; a locked index,
// or one whose vault another run is writing, is left as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <SQLiteCpp/Database.h>

#include "app_handles.hpp"
#include "gui.hpp"
#include "harness.hpp"
#include "start_read.hpp"
#include "temp_home.hpp"

#include "quillery_core/index_health.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_lock.hpp"

using quillery_core::Note;
using quillery_core::Vault;
using quillery_e2e::read_file;
using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
namespace fs = std::filesystem;

namespace {

// Both texts are compared whole, so a change of wording in the program must be made here too.
// `index-rebuild` has its own line for a refill, and the window its own for a broken index.
constexpr const char* kRefilled = "Index rebuilt: it was empty or out of date.";
constexpr const char* kBroken = "Index rebuilt: the old one was broken and is kept as index.db.broken.";

// What keeps the index from being mended, held for the length of one run.
struct Holder {
    std::optional<SQLite::Database> conn;  // an exclusive lock on the index
    std::string bytes;                     // the index as it was locked (see `locked`)
    std::optional<quillery_core::VaultLock> run;  // another import or repair
};

// Refilled means rebuilt from the notes; Broken means the same, with the old file kept beside it
// as `.broken`; Untouched means no rebuild and no `.broken` file.
enum class Expect { Refilled, Broken, Untouched };

struct Case {
    const char* what;
    // Runs on a healthy, closed vault. Whatever must stay locked during the run goes into the
    // Holder, because locals of the lambda are gone before the reader starts.
    std::function<void(const fs::path& root, Holder&)> spoil;
    Expect expect;
};

fs::path index_of(const fs::path& root) { return root / ".ulvo-quillery" / "index.db"; }

// Deletes the index rows of the notes `which` selects (an SQL condition on note_files).
void drop_rows(const fs::path& root, const std::string& which) {
    // Opened without the create flag, so a missing index throws here instead of becoming a new
    // empty file.
    SQLite::Database db(index_of(root).string(), SQLite::OPEN_READWRITE);
    const std::string ids = "(SELECT id FROM note_files WHERE " + which + ")";
    // The rows of note_files go last because the other two deletes find their ids through it;
    // deleted first, it would leave their subqueries empty and their rows in place. The condition
    // "1" selects all notes.
    db.exec("DELETE FROM links WHERE source_id IN " + ids + "; DELETE FROM notes_fts WHERE note_id IN " + ids +
            "; DELETE FROM note_files WHERE " + which);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"missing", [](const fs::path& root, Holder&) { fs::remove(index_of(root)); }, Expect::Refilled},
        {"0 bytes", [](const fs::path& root, Holder&) { quillery_e2e::write_file(index_of(root), ""); },
         Expect::Refilled},
        {"schema without rows", [](const fs::path& root, Holder&) { drop_rows(root, "1"); }, Expect::Refilled},
        {"garbage",
         [](const fs::path& root, Holder&) {
             // 600 times 20 characters makes 12,000 bytes that do not begin with the SQLite file
             // header, so the file is neither empty nor a database.
             std::string junk;
             for (int i = 0; i < 600; ++i) junk += "not an index at all ";
             quillery_e2e::write_file(index_of(root), junk);
         },
         Expect::Broken},
        // A folder import killed between placing its notes and its closing rebuild.
        {"stale mark",
         [](const fs::path& root, Holder&) {
             // Alpha's row stays, so the index still opens and is not empty. The mark is what
             // tells that Beta and Gamma are lacking.
             drop_rows(root, "title != 'Alpha'");
             quillery_core::mark_index_stale(root);
         },
         Expect::Refilled},
        {"locked",
         [](const fs::path& root, Holder& holder) {
             // Read first: closing any file of the index in this process would drop the lock.
             holder.bytes = read_file(index_of(root));
             holder.conn.emplace(index_of(root).string(), SQLite::OPEN_READWRITE);
             // The transaction is left open on purpose and lasts as long as the connection in the
             // Holder. In WAL mode BEGIN EXCLUSIVE alone would still let others read, hence the
             // exclusive locking mode before it. The update writes each title back unchanged.
             holder.conn->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE note_files SET title = title;");
         },
         Expect::Untouched},
        {"stale while another run writes the vault",
         [](const fs::path& root, Holder& holder) {
             // The same damage as in "stale mark"; only the vault lock held below turns the
             // expected outcome from Refilled into Untouched.
             drop_rows(root, "title != 'Alpha'");
             quillery_core::mark_index_stale(root);
             holder.run.emplace(quillery_core::VaultLock::acquire(root));
         },
         Expect::Untouched},
    };
    return table;
}

// Three notes sharing a word, one of them in a folder; the vault is closed afterwards.
std::vector<std::string> make_vault(const fs::path& root) {
    Vault vault = Vault::create(root);
    std::vector<std::string> ids;
    for (const auto& [title, folder] : std::vector<std::pair<std::string, std::string>>{
             {"Alpha", ""}, {"Beta", "Projects"}, {"Gamma", ""}}) {
        // Each body contains "harbor", the word the tests search for, so a complete index finds
        // all three notes.
        Note note = Note::new_note(title, "the harbor log of " + title + "\n");
        note.path = vault.note_path_in_folder(folder, note.frontmatter.id);
        vault.write_note(note);
        ids.push_back(note.frontmatter.id);
    }
    return ids;
}

// The index's bytes, for a case that must leave it as it was.
std::string index_bytes(const fs::path& root) {
    // A missing index and one of 0 bytes both give an empty string.
    std::error_code ec;
    return fs::exists(index_of(root), ec) ? read_file(index_of(root)) : "";
}

}  // namespace

// Crosses the seven cases with three readers, 21 combinations in all. Each gets its own vault,
// since a reader may mend what the case has spoilt. The window runs inside this process, the two
// commands as child processes.
TEST(IndexHealth, EveryReaderRebuildsAMissingEmptyBrokenOrStaleIndexAndLeavesALockedOneAlone) {
    for (const Case& c : cases()) {
        for (const std::string reader : {"window", "index-rebuild", "search"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + reader);
            Sandbox box;
            // The vault lies right under the child's HOME, so `~/v` names it. No shell is involved
            // in the run, so the program itself has to expand the tilde.
            const fs::path root = box.home() / "v";
            const std::vector<std::string> ids = make_vault(root);
            // Declared after the sandbox and so destroyed before it: the locks are released before
            // the folder is removed.
            Holder holder;
            c.spoil(root, holder);
            const std::string before = holder.conn ? holder.bytes : index_bytes(root);

            std::string said;  // the line that tells what was done to the index
            size_t found = 0;
            if (reader == "window") {
                quillery_test::TempHome home;
                ulvo_quillery::gui::StartOptions options = quillery_test::quiet_start();
                options.start_read = std::make_shared<ulvo_quillery::start_read::StartRead>(root);
                auto app = ulvo_quillery::gui::QuilleryApp::create(root.string(), ulvo_quillery::AppSettings{},
                                                                   std::nullopt, std::nullopt,
                                                                   quillery_test::quiet_handles(root), options);
                app->vault_watcher.reset();
                said = app->status;
                found = app->note_summaries.size();
            } else {
                const RunResult r = reader == "search" ? box.run({"search", "harbor", "--vault", "~/v"})
                                                       : box.run({"index-rebuild", "--vault", "~/v"});
                if (holder.conn) {
                    // Past the busy wait the reader gives up, saying why.
                    EXPECT_EQ(r.status, 1);
                    EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r.err;
                } else if (holder.run && reader == "index-rebuild") {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.err, "Error: another import or repair is running in this vault\n");
                } else {
                    EXPECT_EQ(r.status, 0) << r.err;
                }
                // `index-rebuild` reports on standard output, while `search` keeps that for its
                // results and tells of the rebuild on standard error.
                said = reader == "index-rebuild" ? r.out : r.err;
                for (const std::string& id : ids) found += r.out.find(id) != std::string::npos ? 1 : 0;
                // `index-rebuild` lists no notes, so a search counts them afresh. Its empty
                // standard error shows that the rebuild left nothing for the next reader to mend.
                if (reader == "index-rebuild" && r.status == 0) {
                    const RunResult s = box.run({"search", "harbor", "--vault", "~/v"});
                    EXPECT_EQ(s.err, "");
                    found = 0;
                    for (const std::string& id : ids) found += s.out.find(id) != std::string::npos ? 1 : 0;
                }
            }

            switch (c.expect) {
                case Expect::Refilled:
                    EXPECT_EQ(found, 3u);
                    EXPECT_EQ(said, reader == "index-rebuild" ? "Index rebuilt.\n"
                                    : reader == "window"      ? std::string(kRefilled)
                                                              : std::string(kRefilled) + "\n");
                    EXPECT_FALSE(fs::exists(quillery_core::index_stale_mark(root)));
                    break;
                case Expect::Broken:
                    EXPECT_EQ(found, 3u);
                    if (reader == "window") {
                        EXPECT_EQ(said, "Index was broken; rebuilt, old kept as .broken");
                    } else {
                        EXPECT_EQ(said, std::string(kBroken) + "\n");
                    }
                    // Compared inside EXPECT_TRUE so that a failure does not print thousands of
                    // bytes of junk.
                    EXPECT_TRUE(read_file(index_of(root).string() + ".broken") == before);
                    break;
                case Expect::Untouched:
                    EXPECT_EQ(said.find("Index rebuilt"), std::string::npos) << said;
                    if (holder.conn) {
                        // Reading the file here may drop this process's lock on it, which does no
                        // harm now that the reader has ended.
                        EXPECT_TRUE(index_bytes(root) == before);
                        if (reader == "window") {
                            EXPECT_TRUE(said.starts_with("Index unavailable")) << said;
                        }
                    } else {
                        // The run that holds the vault rebuilds the index when it ends.
                        EXPECT_TRUE(fs::exists(quillery_core::index_stale_mark(root)));
                        // At most Alpha, whose row was kept; a refused `index-rebuild` lists no
                        // note, which gives 0.
                        EXPECT_LE(found, 1u);
                    }
                    EXPECT_FALSE(fs::exists(index_of(root).string() + ".broken"));
                    break;
            }
        }
    }
}

TEST(IndexHealth, ABrokenIndexSetAsideReplacesAnOlderOneWithItsLog) {
    Sandbox box;
    const fs::path root = box.home() / "v";
    make_vault(root);
    const fs::path aside = index_of(root).string() + ".broken";
    quillery_e2e::write_file(aside, "older");
    // SQLite pairs a database with the `-wal` file of the same name, so an older log left here
    // would be taken for the log of the newly set aside index.
    quillery_e2e::write_file(aside.string() + "-wal", "older log");
    quillery_e2e::write_file(index_of(root), std::string(8192, 'x'));
    const RunResult r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string(kBroken) + "\n");
    EXPECT_TRUE(r.out.starts_with("Unresolved wiki links: 0\n")) << r.out;
    EXPECT_EQ(read_file(aside), std::string(8192, 'x'));
    EXPECT_FALSE(fs::exists(aside.string() + "-wal"));
}

TEST(IndexHealth, TheWindowsStartRemovesWhatAKilledSaveLeftBehind) {
    Sandbox box;
    const fs::path root = box.home() / "v";
    const std::vector<std::string> ids = make_vault(root);
    const fs::path notes = root / "notes";
    // ids[1] is Beta, the note in `Projects`, so the clean-up has to look into subfolders as well.
    const fs::path stale = notes / "Projects" / quillery_core::note_temp_file_name(ids[1] + ".md");
    const fs::path fresh = notes / quillery_core::note_temp_file_name(ids[0] + ".md");  // a write under way
    quillery_e2e::write_file(stale, "half a note");
    quillery_e2e::write_file(fresh, "half a note");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));

    for (const bool read_ahead : {true, false}) {
        SCOPED_TRACE(read_ahead ? "read ahead" : "opened by the window");
        // The first pass removes the file, so it is written again for the second. Writing sets its
        // time to now, and it must be dated back once more to count as left behind. `fresh` is
        // written once and must outlast both passes.
        quillery_e2e::write_file(stale, "half a note");
        fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
        quillery_test::TempHome home;
        ulvo_quillery::gui::StartOptions options = quillery_test::quiet_start();
        if (read_ahead) options.start_read = std::make_shared<ulvo_quillery::start_read::StartRead>(root);
        auto app = ulvo_quillery::gui::QuilleryApp::create(root.string(), ulvo_quillery::AppSettings{}, std::nullopt,
                                                           std::nullopt, quillery_test::quiet_handles(root), options);
        app->vault_watcher.reset();
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(fresh));
        EXPECT_EQ(app->note_summaries.size(), 3u);
    }
}
