/*
 * Runs real vaults in temporary folders, from creating and opening them to writing, moving and
 * deleting notes and recovering a spoiled index. Note text lives in files under notes, and an
 * SQLite index inside the marker folder records where each indexed note is, so many tests look at
 * both after a call. The fixture's add gives a file with its index row, while put writes just the
 * file; that difference decides several outcomes. Tests that spoil or lock index.db close their
 * vault first, so that its own connection does not interfere.
 */
#include "quillery_core/vault.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/vault_save.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::note_text;
using quillery_test::error_of;
using quillery_test::count;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::TempVault;
using quillery_test::write_bytes;

TEST(VaultOpen, MarkerDecidesAndNothingElseIsCreated) {
    TempHome home;
    fs::path root = home.path() / "plain";
    fs::create_directories(root);
    EXPECT_EQ(error_of([&] { Vault::open(root); }), "not a vault: " + root.string());

    fs::create_directories(root / ".ulvo-quillery");
    // Opening makes the index inside the marker folder and nothing more. Without meta.json the
    // open still succeeds, and the IO error comes later, from the call to meta().
    Vault v = Vault::open(root);
    EXPECT_TRUE(fs::exists(root / ".ulvo-quillery" / "index.db"));
    EXPECT_FALSE(fs::exists(root / "notes"));
    EXPECT_FALSE(fs::exists(root / ".ulvo-quillery" / "meta.json"));
    EXPECT_EQ(error_of([&] { v.meta(); }).rfind("IO error: ", 0), 0u);

    // A plain file as the marker passes the test and then fails to hold a database.
    fs::path odd = home.path() / "odd";
    write_bytes(odd / ".ulvo-quillery", "x");
    try {
        Vault::open(odd);
        FAIL();
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Db);
    }
}

TEST(VaultCreate, MetaJsonBytesAndSecondCreateKeepsIt) {
    TempHome home;
    fs::path root = home.path() / "v";
    {
        Vault v = Vault::create(root);
        EXPECT_TRUE(fs::is_directory(root / "notes"));
    }
    std::string first = read_bytes(root / ".ulvo-quillery" / "meta.json");
    Vault v = Vault::create(root);
    EXPECT_EQ(read_bytes(root / ".ulvo-quillery" / "meta.json"), first);
    VaultMeta meta = v.meta();
    EXPECT_EQ(meta.vault_version, 1u);
    // The exact bytes have two-space indentation and no final newline. When there is no last
    // opened note its key is left out instead of being written as null.
    EXPECT_EQ(first, "{\n  \"vault_version\": 1,\n  \"created_at\": \"" + meta.created_at + "\"\n}");
    EXPECT_FALSE(meta.last_opened_note_id);

    v.set_last_opened(std::string("abc"));
    EXPECT_EQ(read_bytes(v.meta_path()), "{\n  \"vault_version\": 1,\n  \"created_at\": \"" + meta.created_at +
                                             "\",\n  \"last_opened_note_id\": \"abc\"\n}");
    v.set_last_opened(std::nullopt);
    EXPECT_EQ(read_bytes(v.meta_path()), first);
}

TEST(VaultMeta, ReadRefusesBadRecordsAndSetLastOpenedWritesNothing) {
    TempVault t;
    // In order: no creation time, no version, a negative version, a creation time of the wrong
    // type, a repeated key, text after the object, and something that is no object.
    const std::vector<std::string> bad = {
        "{\"vault_version\": 1}",
        "{\"created_at\": \"x\"}",
        "{\"vault_version\": -1, \"created_at\": \"x\"}",
        "{\"vault_version\": 1, \"created_at\": 5}",
        "{\"vault_version\": 1, \"vault_version\": 1, \"created_at\": \"x\"}",
        "{\"vault_version\": 1, \"created_at\": \"x\"} x",
        "[]",
    };
    for (const auto& text : bad) {
        write_bytes(t.vault.meta_path(), text);
        EXPECT_EQ(error_of([&] { t.vault.meta(); }).rfind("JSON error: ", 0), 0u) << text;
        // set_last_opened changes one field of the record on disk, so it must give up when that
        // record cannot be read; writing anyway would replace what was there.
        EXPECT_NE(error_of([&] { t.vault.set_last_opened(std::string("x")); }), "<no error>");
        EXPECT_EQ(read_bytes(t.vault.meta_path()), text);
    }
    write_bytes(t.vault.meta_path(),
                "{\"extra\": [1], \"created_at\": \"c\", \"vault_version\": 7, \"last_opened_note_id\": null}");
    EXPECT_EQ(t.vault.meta(), (VaultMeta{7, "c", std::nullopt}));
}

TEST(VaultFolders, PosixSegments) {
    EXPECT_EQ(normalize_folder("\\Archive\\\\Projects\\"), "Archive/Projects");
    // Segments "." and ".." are dropped, not resolved: "./a/../b/" gives "a/b", where resolving
    // would give "b". No segment that climbs up is left in the result. Spaces belong to a name and
    // stay.
    EXPECT_EQ(normalize_folder("./a/../b/"), "a/b");
    EXPECT_EQ(normalize_folder(" a / b"), " a / b");
    EXPECT_EQ(normalize_folder(""), "");
    EXPECT_EQ(folder_from_rel_path("Archive/Projects/x.md"), "Archive/Projects");
    EXPECT_EQ(folder_from_rel_path("x.md"), "");
    EXPECT_EQ(folder_from_rel_path("/x.md"), "");
    EXPECT_EQ(folder_from_rel_path("a\\b\\x.md"), "a/b");
    EXPECT_EQ(folder_from_vault_rel_path("notes/a/b/x.md"), "a/b");
    EXPECT_EQ(folder_from_vault_rel_path("notes/x.md"), "");
    EXPECT_EQ(folder_from_vault_rel_path("./notes/a/x.md"), "a");
    EXPECT_EQ(folder_from_vault_rel_path("notes"), "");
    EXPECT_EQ(folder_from_vault_rel_path("Notes/a/x.md"), "Notes/a");

    TempVault t;
    EXPECT_EQ(t.vault.note_path_in_folder("", "n1"), t.root / "notes" / "n1.md");
    EXPECT_EQ(t.vault.note_path_in_folder("/./", "n1"), t.root / "notes" / "n1.md");
    EXPECT_EQ(t.vault.note_path_in_folder("a\\b", "n1"), t.root / "notes" / "a" / "b" / "n1.md");
}

TEST(VaultUnsafeIds, RefusedBeforeAnyFileIsTouched) {
    TempVault t;
    t.put("keep.md", note_text("keep", "Keep", "body"));
    // "../outside" taken from the notes folder would land on this file, so an unchecked id would
    // really reach it.
    write_bytes(t.root / "outside.md", note_text("outside", "Outside", "secret"));
    // The explicit length keeps the NUL; built from the literal alone the string would end after
    // "a" and be an ordinary id.
    const std::vector<std::string> ids = {"../outside", "a/b", "a\\b", "..", ".", std::string("a\0b", 3), ""};
    for (const auto& id : ids) {
        const std::string refusal = "unsafe note id";
        EXPECT_NE(error_of([&] { t.vault.note_path_root(id); }).find(refusal), std::string::npos);
        EXPECT_NE(error_of([&] { t.vault.note_path(id); }).find(refusal), std::string::npos);
        EXPECT_NE(error_of([&] { t.vault.read_note(id); }).find(refusal), std::string::npos);
        EXPECT_NE(error_of([&] { t.vault.delete_note(id); }).find(refusal), std::string::npos);
        EXPECT_NE(error_of([&] { t.vault.move_note(id, "x"); }).find(refusal), std::string::npos);
        EXPECT_NE(error_of([&] { find_note_file(t.root / "notes", id); }).find(refusal), std::string::npos);
        Note note;
        note.frontmatter.id = id;
        note.frontmatter.title = "T";
        EXPECT_NE(error_of([&] { t.vault.write_note(note); }).find(refusal), std::string::npos);
        // write_note fills in a path for a new note, so an empty path shows that the refusal came
        // first.
        EXPECT_TRUE(note.path.empty());
    }
    EXPECT_EQ(error_of([&] { t.vault.move_note("keep", std::string("a\0/../x", 8)); }),
              "invalid folder name: it contains a NUL character");
    EXPECT_EQ(t.file("keep.md"), note_text("keep", "Keep", "body"));
    EXPECT_TRUE(fs::exists(t.root / "outside.md"));
    EXPECT_EQ(t.file("keep.md"), note_text("keep", "Keep", "body"));
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files"), 0);
}

TEST(VaultNotes, AHiddenFileNameIsANote) {
    TempVault t;
    t.put(".draft.md", note_text(".draft", "Draft", "body"));
    t.put("Sub/x.md", note_text(".hidden", "Hidden", "[[Draft]]"));
    t.vault.rebuild_index();
    // The listing takes ids from file names, so Sub/x.md is "x" here, while the index knows the
    // same file by the id in its front matter, ".hidden".
    EXPECT_EQ(t.vault.list_note_ids(), (std::vector<std::string>{".draft", "x"}));
    EXPECT_EQ(t.vault.read_note(".draft").body, "body");
    EXPECT_EQ(index::path_for_id(t.vault.conn, ".hidden"), "notes/Sub/x.md");
    EXPECT_EQ(index::list_outgoing_links(t.vault.conn, ".hidden").at(0).target_id, ".draft");
    Note draft = t.vault.read_note(".draft");
    draft.frontmatter.title = "Renamed";
    EXPECT_EQ(t.vault.write_note(draft), 1u);
    t.vault.move_note(".draft", "Elsewhere");
    EXPECT_TRUE(t.has("Elsewhere/.draft.md"));
    t.vault.delete_note(".draft");
    EXPECT_FALSE(t.has("Elsewhere/.draft.md"));
}

TEST(VaultNotes, WriteReadRoundTripAndNotFound) {
    TempVault t;
    Note note = Note::new_note("Fresh", "Hello [[Other]]\n");
    const std::string before = note.frontmatter.updated;
    EXPECT_EQ(t.vault.write_note(note), 0u);
    EXPECT_EQ(note.path, t.root / "notes" / (note.frontmatter.id + ".md"));
    EXPECT_GE(note.frontmatter.updated, before);
    Note back = t.vault.read_note(note.frontmatter.id);
    // write_note changes the caller's note as well, path and updated stamp included, which is why
    // the note read back equals it.
    EXPECT_EQ(back, note);
    EXPECT_EQ(index::path_for_id(t.vault.conn, note.frontmatter.id), "notes/" + note.frontmatter.id + ".md");
    EXPECT_EQ(index::indexed_title(t.vault.conn, note.frontmatter.id), "Fresh");

    EXPECT_EQ(error_of([&] { t.vault.read_note("missing1"); }), "note not found: missing1");
}

// A save says what it wrote: the stamp the file has, for a plain note file and for a note file
// that is a link (the file it names is written); a read says the same of what it read.
TEST(VaultWrite, ASaveWithoutIndexRowsGivesTheStampOfTheFileItWrote) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a linked note file" : "a plain note file");
        TempVault t;
        Note note = t.add("n1", "One", "first");
        if (linked) {
            const std::filesystem::path elsewhere = t.home.path() / "elsewhere.md";
            // The text now lives outside the vault and the note's path is a link to it. A save
            // that renamed a new file over the path would replace the link and leave the text
            // elsewhere stale; the is_symlink check below catches that.
            std::filesystem::rename(note.path, elsewhere);
            std::filesystem::create_symlink(elsewhere, note.path);
        }
        // A different length makes the size in the stamp differ from that of the first save, so a
        // stale stamp cannot pass.
        note.body = "second, longer than the first";
        std::optional<FileStamp> written;
        ASSERT_TRUE(write_note_leaving_index(t.vault, note, &written));
        ASSERT_TRUE(written);
        EXPECT_EQ(written, file_stamp(note.path));
        EXPECT_EQ(written->size, std::filesystem::file_size(note.path));
        EXPECT_EQ(std::filesystem::is_symlink(note.path), linked);
        std::optional<FileStamp> read;
        EXPECT_EQ(t.vault.read_note("n1", &read).body, note.body);
        EXPECT_EQ(read, written);
    }
}

// A save names the file as it saw it: a file another program wrote, made or removed since stays
// as that program left it, and the save says so.
TEST(VaultWrite, ASaveReplacesOnlyTheFileItSaw) {
    struct Case {
        const char* meanwhile;
        std::function<void(const fs::path&)> change;  // none: nothing happens meanwhile
    };
    const Case cases[] = {
        {"nothing", nullptr},
        {"rewritten", [](const fs::path& f) { write_bytes(f, "their longer bytes, written meanwhile\n"); }},
        {"removed", [](const fs::path& f) { fs::remove(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        TempVault t;
        Note note = t.add("n1", "One", "first");
        // Must be taken before the change below: it is what the save believes the file to be.
        const SeenTarget seen{file_stamp(note.path)};
        if (c.change) c.change(note.path);
        // Holds the state after the other program's turn, with no value when it removed the file;
        // the save must leave exactly that.
        const std::optional<std::string> before =
            fs::exists(note.path) ? std::optional<std::string>(read_bytes(note.path)) : std::nullopt;
        note.body = "mine";
        const std::string error = error_of([&] { t.vault.write_note(note, nullptr, &seen); });
        if (!c.change) {
            EXPECT_EQ(error, "<no error>");
            EXPECT_EQ(t.vault.read_note("n1").body, "mine");
            continue;
        }
        EXPECT_NE(error.find("changed by another program during the save"), std::string::npos) << error;
        EXPECT_EQ(fs::exists(note.path), before.has_value());
        if (before) {
            EXPECT_EQ(read_bytes(note.path), *before);
        }
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(t.root / "notes"), fs::directory_iterator()), before ? 1 : 0);
    }
    // A file that was not there must still not be there.
    TempVault t;
    Note note;
    note.frontmatter.id = "new00001";
    note.path = t.vault.note_path_root("new00001");
    // An empty stamp is a statement too: no file was seen at this path. One that exists by the
    // time of the save therefore counts as a change and is not overwritten.
    const SeenTarget none{};
    write_bytes(note.path, "made meanwhile");
    EXPECT_NE(error_of([&] { t.vault.write_note(note, nullptr, &none); }), "<no error>");
    EXPECT_EQ(read_bytes(note.path), "made meanwhile");
}

TEST(VaultNotes, NotePathFallsBackToSearchThenRoot) {
    TempVault t;
    t.add("n1", "One", "x", "a");
    fs::rename(t.root / "notes" / "a", t.root / "notes" / "b");  // the indexed path is now stale
    t.put("c/d/n1.md", note_text("n1", "Deeper", ""));
    t.put("n1.md", note_text("n1", "Top", ""));
    EXPECT_EQ(t.vault.note_path("n1"), t.root / "notes" / "n1.md");  // direct entry before subfolders
    fs::remove(t.root / "notes" / "n1.md");
    // Two files now have the right name and the order of a directory walk is not fixed, so either
    // answer is right.
    auto found = t.vault.note_path("n1");
    EXPECT_TRUE(found == t.root / "notes" / "b" / "n1.md" || found == t.root / "notes" / "c" / "d" / "n1.md");
    // An id with no file still gets a path, directly in the notes folder; a caller cannot take the
    // result as proof that the file exists.
    EXPECT_EQ(t.vault.note_path("nobody"), t.root / "notes" / "nobody.md");
}

TEST(VaultNotes, FolderLinkLoopDoesNotRecurseForever) {
    TempVault t;
    fs::create_directories(t.root / "notes" / "a");
    // The link leads from a back to the notes folder, so following links without remembering
    // visited folders would go round as a/up/a/up and so on.
    fs::create_directory_symlink("..", t.root / "notes" / "a" / "up");
    t.put("a/x.md", note_text("x", "X", ""));
    EXPECT_EQ(t.vault.list_note_ids(), std::vector<std::string>{"x"});
    EXPECT_FALSE(find_note_file(t.root / "notes", "nothing"));
    EXPECT_EQ(t.vault.read_note("x").frontmatter.title, "X");
}

TEST(VaultNotes, ListNoteIds) {
    TempVault t;
    t.put("a/x.md", note_text("x", "X", ""));
    t.put("b/x.md", note_text("x", "X2", ""));
    t.put("y.MD", note_text("y", "Y", ""));
    t.put("z.md/w.md", note_text("w", "W", ""));
    t.put(".hidden/h.md", note_text("h", "H", ""));
    // "x" appears once although two folders hold an x.md. "y.MD" is left out because the suffix is
    // compared by letter case, the folder named z.md is entered instead of listed, and hidden
    // folders are walked too.
    EXPECT_EQ(t.vault.list_note_ids(), (std::vector<std::string>{"h", "w", "x"}));
}

TEST(VaultWrite, TitleChangeRewritesLinkingNotes) {
    TempVault t;
    Note alpha = t.add("alpha001", "Alpha", "me: [[Alpha]]\n");
    t.add("link0001", "One", "to [[Alpha]] and [[Other]]\n", "sub");
    t.add("link0002", "Two", "to [[ alpha ]]\n");
    t.add("link0003", "Three", "by id ulvo-quillery://alpha001\n");
    t.add("gone0001", "Gone", "[[Alpha]]\n");
    // A deleted note keeps its link rows in the index, so the rename has to pass over it. The
    // count of 2 below stands for link0001 and link0002.
    t.vault.delete_note("gone0001");
    const std::string three_before = t.file("link0003.md");
    const std::string two_updated = t.vault.read_note("link0002").frontmatter.updated;

    alpha.frontmatter.title = "Beta";
    EXPECT_EQ(t.vault.write_note(alpha), 2u);
    EXPECT_EQ(alpha.body, "me: [[Beta]]\n");  // its own link follows, uncounted
    EXPECT_EQ(t.vault.read_note("alpha001").body, "me: [[Beta]]\n");
    EXPECT_EQ(t.vault.read_note("link0001").body, "to [[Beta]] and [[Other]]\n");
    EXPECT_TRUE(t.has("sub/link0001.md"));
    Note two = t.vault.read_note("link0002");
    EXPECT_EQ(two.body, "to [[Beta]]\n");
    EXPECT_GE(two.frontmatter.updated, two_updated);
    EXPECT_EQ(t.file("link0003.md"), three_before);  // nothing to rewrite: not written
    EXPECT_EQ(index::list_backlinks(t.vault.conn, "alpha001").size(), 3u);

    // Letter case and surrounding white space are no title change.
    alpha.frontmatter.title = "BETA ";
    EXPECT_EQ(t.vault.write_note(alpha), 0u);
    EXPECT_EQ(t.vault.read_note("link0001").body, "to [[Beta]] and [[Other]]\n");
}

TEST(VaultWrite, RenameLeavesLinksToAnotherNoteOfTheSameTitle) {
    TempVault t;
    t.add("yyyy0001", "Old", "");
    t.add("zzzz0001", "Z", "[[Old]]\n");  // resolves to yyyy0001
    // Added after zzzz0001, whose link is already tied to yyyy0001. The rename follows that tie
    // and not the matching text, so the link is not rewritten and the count is 0.
    Note x = t.add("xxxx0001", "Old", "");
    x.frontmatter.title = "New";
    EXPECT_EQ(t.vault.write_note(x), 0u);
    EXPECT_EQ(t.vault.read_note("zzzz0001").body, "[[Old]]\n");
}

TEST(VaultMove, MovesFileAndIndexPath) {
    TempVault t;
    t.add("move0001", "Mover", "body");
    const std::string before = t.file("move0001.md");
    // "/" normalises to the notes folder itself, where the note already is. A needless rewrite
    // could show in the bytes through a new updated stamp.
    t.vault.move_note("move0001", "/");  // already there: nothing written
    EXPECT_EQ(t.file("move0001.md"), before);

    t.vault.move_note("move0001", "Archive");
    EXPECT_FALSE(t.has("move0001.md"));
    EXPECT_TRUE(t.has("Archive/move0001.md"));
    EXPECT_EQ(index::path_for_id(t.vault.conn, "move0001"), "notes/Archive/move0001.md");
    EXPECT_EQ(t.vault.read_note("move0001").body, "body");

    // A file the index does not know keeps its old copy: only the indexed file is removed.
    t.put("loose001.md", note_text("loose001", "Loose", ""));
    t.vault.move_note("loose001", "Archive");
    EXPECT_TRUE(t.has("loose001.md"));
    EXPECT_TRUE(t.has("Archive/loose001.md"));
}

TEST(VaultMove, FailedWriteKeepsTheOldFile) {
    TempVault t;
    t.add("keep0001", "Keep", "precious");
    // A plain file with the folder's name makes creating the folder fail. The old file may go only
    // once the new one is written, so the note must still read and its row still name the old
    // path.
    write_bytes(t.root / "notes" / "Blocked", "a file where the folder would go");
    EXPECT_NE(error_of([&] { t.vault.move_note("keep0001", "Blocked"); }), "<no error>");
    EXPECT_EQ(t.vault.read_note("keep0001").body, "precious");
    EXPECT_EQ(index::path_for_id(t.vault.conn, "keep0001"), "notes/keep0001.md");
}

TEST(VaultMove, SameFileUnderAnotherPathIsKept) {
    TempVault t;
    t.add("same0001", "Same", "body", "Real");
    fs::create_directory_symlink("Real", t.root / "notes" / "Alias");
    // After a write through Alias the old path names the file just written. Removing it as an
    // ordinary leftover would delete the single copy, so the move has to recognise that both paths
    // are one file.
    t.vault.move_note("same0001", "Alias");  // two paths, one file
    EXPECT_TRUE(t.has("Real/same0001.md"));
    EXPECT_EQ(t.vault.read_note("same0001").body, "body");
    EXPECT_EQ(index::path_for_id(t.vault.conn, "same0001"), "notes/Alias/same0001.md");
}

TEST(VaultDelete, FileGoneRowSoftDeleted) {
    TempVault t;
    t.add("target01", "Target", "");
    t.add("dele0001", "Delete me", "findme [[Target]]");
    t.vault.delete_note("dele0001");
    EXPECT_FALSE(t.has("dele0001.md"));
    EXPECT_EQ(index::path_for_id(t.vault.conn, "dele0001"), std::nullopt);
    // The row stays and is marked. Each underscore in the pattern stands for one character, which
    // checks the shape of the stamp: date, blank, time. The search text is removed at once,
    // whereas the link row remains and is hidden from the backlinks.
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files WHERE id = 'dele0001' AND deleted_at LIKE '____-__-__ __:__:__'"), 1);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM notes_fts WHERE note_id = 'dele0001'"), 0);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM links WHERE source_id = 'dele0001'"), 1);
    EXPECT_TRUE(index::list_backlinks(t.vault.conn, "target01").empty());

    // A note whose file is already gone is still marked.
    t.add("gone0001", "Gone", "x");
    fs::remove(t.root / "notes" / "gone0001.md");
    t.vault.delete_note("gone0001");
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files WHERE deleted_at IS NULL"), 1);

    // What stands at the note's place but cannot be removed as a file stays, and so does its row.
    t.add("fold0001", "Folder", "x");
    fs::remove(t.root / "notes" / "fold0001.md");
    // std::filesystem::remove would take an empty folder as readily as a file, so the delete has
    // to look at what stands there. The row must stay too, or the index would call the note
    // deleted while its place is occupied.
    fs::create_directory(t.root / "notes" / "fold0001.md");
    EXPECT_EQ(error_of([&] { t.vault.delete_note("fold0001"); }).rfind("IO error: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(t.root / "notes" / "fold0001.md"));
    EXPECT_EQ(index::path_for_id(t.vault.conn, "fold0001"), "notes/fold0001.md");
}

// Another note moved or copied into a note's place: moving or deleting the note by its id
// leaves that note's text where it is.
TEST(VaultDelete, AnotherNoteInItsPlaceIsNeitherMovedNorDeleted) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied over" : "moved over");
        TempVault t;
        t.add("alph0001", "Alpha", "alpha body");
        Note beta = t.add("beta0001", "Beta", "beta body");
        const std::string beta_bytes = read_bytes(beta.path);
        const fs::path alpha_file = t.root / "notes" / "alph0001.md";
        if (copy) fs::copy_file(beta.path, alpha_file, fs::copy_options::overwrite_existing);
        else fs::rename(beta.path, alpha_file);
        // Both calls look into the file before acting: alph0001.md now has beta0001 in its front
        // matter, and in the moved case it is Beta's single copy.
        EXPECT_EQ(error_of([&] { t.vault.move_note("alph0001", "Archive"); }),
                  "Not moved: its file no longer holds note alph0001");
        EXPECT_EQ(error_of([&] { t.vault.delete_note("alph0001"); }), "Not deleted: its file now holds note beta0001");
        EXPECT_EQ(read_bytes(alpha_file), beta_bytes);
        EXPECT_EQ(t.has("beta0001.md"), copy);
        // The refusal comes before the destination folder is made, so no empty folder is left
        // behind.
        EXPECT_FALSE(fs::exists(t.root / "notes" / "Archive"));
        EXPECT_EQ(index::path_for_id(t.vault.conn, "alph0001"), "notes/alph0001.md");
    }
}

TEST(VaultBadInput, BrokenNoteFilesFailAloneAndChangeNothingElse) {
    TempVault t;
    t.add("good0001", "Good", "see [[Bad]]");
    const std::string good = t.file("good0001.md");
    // In the first text 0xC3 announces a second byte, but 0x28 is a plain "(" and cannot be one.
    // The second text opens its front matter and never closes it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("---\nid: bad\ntitle: Bad\nupdated: x\n---\nbody \xc3\x28\n"),
         "IO error: stream did not contain valid UTF-8"},
        {"---\nid: bad\ntitle: Bad\n", "unclosed frontmatter"},
    };
    for (const auto& [text, error] : cases) {
        t.put("bad.md", text);
        EXPECT_EQ(error_of([&] { t.vault.read_note("bad"); }), error);
        EXPECT_EQ(error_of([&] { t.vault.move_note("bad", "Elsewhere"); }), error);
        EXPECT_EQ(t.file("bad.md"), text);
        EXPECT_FALSE(t.has("Elsewhere/bad.md"));
    }
    // A file whose front matter names an unsafe id is refused wherever it would be written.
    t.put("bad.md", note_text("../../evil", "Bad", "body"));
    Note evil = Note::read(t.root / "notes" / "bad.md");
    EXPECT_NE(error_of([&] { t.vault.write_note(evil); }).find("unsafe note id"), std::string::npos);
    EXPECT_NE(error_of([&] { index::index_note(t.vault, evil); }).find("unsafe note id"), std::string::npos);
    // Its move stops sooner: the file no longer reads as the note moved.
    EXPECT_EQ(error_of([&] { t.vault.move_note("bad", "Elsewhere"); }), "Not moved: its file no longer holds note bad");
    // From the notes folder "../../evil" climbs past the vault root to its parent, so that is
    // where an unchecked write would have put the file.
    EXPECT_FALSE(fs::exists(t.root.parent_path() / "evil.md"));
    EXPECT_EQ(t.file("good0001.md"), good);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files"), 1);
}

TEST(VaultOpenForWindow, ABrokenIndexIsSetAsideAndRebuilt) {
    const std::string notes_a = note_text("a", "Alpha", "see [[Bee]]");
    const std::string notes_b = note_text("b", "Bee", "words");
    struct Case {
        const char* what;
        std::function<void(const fs::path& index)> spoil;
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& index) { write_bytes(index, std::string(4096, 'x')); }},
        {"cut short", [](const fs::path& index) { fs::resize_file(index, fs::file_size(index) / 3); }},
        {"damaged pages",
         [](const fs::path& index) {
             std::string bytes = read_bytes(index);
             // The first 4096 bytes stay, and with them the SQLite header, so the file still looks
             // like a database. The damage lies in the pages behind it and may come to light only
             // when they are read.
             for (size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(0xA5);
             write_bytes(index, bytes);
         }},
    };
    for (const Case& c : cases) {
        TempVault t;
        t.put("a.md", notes_a);
        t.put("b.md", notes_b);
        // The extra notes make the index large enough for the cut and the overwritten bytes to hit
        // stored content. With a and b they give 42 readable notes, the row count expected later.
        for (int i = 0; i < 40; ++i) t.put("n" + std::to_string(i) + ".md", note_text("n" + std::to_string(i), "N", std::string(500, 'w')));
        t.put("bad.md", "---\ntitle: x\n");
        try {
            t.vault.rebuild_index();
        } catch (const QuilleryError&) {
        }
        // Brings the write-ahead log into index.db and empties it. Otherwise recent pages could
        // still come from the log, and the damage done to the main file might not show.
        t.vault.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const fs::path index = t.root / ".ulvo-quillery" / "index.db";
        { Vault moved = std::move(t.vault); }  // closed
        c.spoil(index);
        const std::string spoiled = read_bytes(index);

        // The check the window runs on a connection of its own after its first frame sees the
        // damage too, when the index opens at all.
        try {
            // Damage may show in two ways: the open throws an error that counts as a broken
            // database, or it succeeds and index_damage gives a text. value_or turns "no damage"
            // into an empty string, which fails the check.
            EXPECT_NE(Vault::open(t.root).index_damage().value_or(""), "") << c.what;
        } catch (const QuilleryError& e) {
            EXPECT_TRUE(is_db_broken_error(e)) << c.what << ": " << e.what();
        }
        IndexState state;
        Vault v = Vault::open_for_window(t.root, state);
        EXPECT_EQ(state.kind, IndexState::Kind::Rebuilt) << c.what << ": " << state.error;
        EXPECT_NE(state.error, "") << c.what;
        // The unreadable note is counted and named in the state, but it does not stop the rebuild
        // of the others.
        EXPECT_EQ(state.unreadable, 1u) << c.what;
        EXPECT_EQ(state.first_unreadable, "notes/bad.md: unclosed frontmatter") << c.what;
        EXPECT_EQ(read_bytes(t.root / ".ulvo-quillery" / "index.db.broken"), spoiled) << c.what;
        EXPECT_EQ(count(v, "SELECT COUNT(*) FROM note_files"), 42) << c.what;
        EXPECT_EQ(count(v, "SELECT COUNT(*) FROM links WHERE source_id = 'a' AND target_id = 'b'"), 1) << c.what;

        // A sound index is opened as it is.
        IndexState again;
        Vault reopened = Vault::open_for_window(t.root, again);
        EXPECT_EQ(again.kind, IndexState::Kind::Ready) << c.what;
        EXPECT_EQ(reopened.index_damage(), std::nullopt) << c.what;
    }

    TempHome home;
    EXPECT_EQ(error_of([&] {
                  IndexState state;
                  Vault::open_for_window(home.path(), state);
              }),
              "not a vault: " + home.path().string());
}

TEST(VaultOpenForWindow, ALockedIndexIsLeftAloneAndAnEmptyOneStandsIn) {
    TempVault t;
    t.add("keep0001", "Kept", "body");
    const fs::path index = t.root / ".ulvo-quillery" / "index.db";
    // Another program holds the index in exclusive mode: nothing can read it past the busy wait.
    { Vault moved = std::move(t.vault); }
    auto other = std::make_optional<SQLite::Database>(index.string(), SQLite::OPEN_READWRITE);
    // In WAL mode an exclusive transaction alone still lets others read, so the exclusive locking
    // mode is needed as well. The update sets titles to themselves, which makes it a write without
    // altering data.
    other->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE note_files SET title = title;");

    IndexState state;
    Vault v = Vault::open_for_window(t.root, state);
    // A locked index is not a broken one, so it must not be set aside or rebuilt: the other
    // program is still using it.
    EXPECT_EQ(state.kind, IndexState::Kind::Unavailable);
    EXPECT_TRUE(state.error.starts_with("database error: database is locked")) << state.error;
    EXPECT_FALSE(fs::exists(t.root / ".ulvo-quillery" / "index.db.broken"));
    EXPECT_EQ(count(v, "SELECT COUNT(*) FROM note_files"), 0);  // the stand-in, not the index
    EXPECT_EQ(v.read_note("keep0001").frontmatter.title, "Kept");  // the notes are intact

    other.reset();  // the other program ends
    Vault opened = Vault::open(t.root);
    // The other program's unfinished transaction is rolled back, and the row of keep0001 is still
    // in the real index.
    EXPECT_EQ(count(opened, "SELECT COUNT(*) FROM note_files"), 1);
}

// Another note's file at a note's path: a copy of a file that is still there, a file that can
// move to its own name, or one that stays; the move never replaces what holds that name.
TEST(VaultOtherNoteHere, ACopyLosesNothingAndAMoveNeverReplaces) {
    TempVault t;
    const std::string other = note_text("othr0001", "Other", "other body");
    t.put("ref/othr0001.md", other);
    t.vault.rebuild_index();
    // Same bytes as the indexed ref/othr0001.md, so the text would survive if this file were
    // replaced.
    const fs::path here = t.put("keep0001.md", other);
    EXPECT_EQ(other_note_here(t.vault, here, "othr0001"), OtherNoteHere::Copy);
    // The text now differs from the indexed file, so this is no mere copy. Its own name in the
    // notes folder is free, which makes moving it out possible.
    write_bytes(here, other + "changed");
    EXPECT_EQ(other_note_here(t.vault, here, "othr0001"), OtherNoteHere::MovesOut);
    // Ids that are not accepted as a name to move to. ".hidden" is among them, although a note
    // with such a name can otherwise be read and moved.
    for (const char* unsafe : {"a/b", "..x", ".hidden", "a\\b"})
        EXPECT_EQ(other_note_here(t.vault, here, unsafe), OtherNoteHere::Stays) << unsafe;
    EXPECT_EQ(other_note_here(t.vault, here, std::string(252, 'x')), OtherNoteHere::Stays);

    // The index row goes from the ref file to the new path, although ref/othr0001.md is still
    // there.
    EXPECT_EQ(move_other_note_out(t.vault, here, "othr0001"), t.root / "notes" / "othr0001.md");
    EXPECT_FALSE(fs::exists(here));
    EXPECT_EQ(t.file("othr0001.md"), other + "changed");
    EXPECT_EQ(index::path_for_id(t.vault.conn, "othr0001"), "notes/othr0001.md");

    // The name taken meanwhile: nothing moves.
    write_bytes(here, "moved again");
    EXPECT_EQ(other_note_here(t.vault, here, "othr0001"), OtherNoteHere::Stays);
    // The move refuses by itself and does not rely on the caller having asked first, so both files
    // keep their bytes.
    EXPECT_NE(error_of([&] { move_other_note_out(t.vault, here, "othr0001"); }), "<no error>");
    EXPECT_EQ(t.file("keep0001.md"), "moved again");
    EXPECT_EQ(t.file("othr0001.md"), other + "changed");
}
