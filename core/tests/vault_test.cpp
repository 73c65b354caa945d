#include "quillery_core/vault.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::note_text;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::TempVault;
using quillery_test::write_bytes;

namespace {

template <typename Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const QuilleryError& e) {
        return e.what();
    }
    return "<no error>";
}

int64_t count(const Vault& v, const std::string& sql) {
    SQLite::Statement st(v.conn, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

}  // namespace

TEST(VaultOpen, MarkerDecidesAndNothingElseIsCreated) {
    TempHome home;
    fs::path root = home.path() / "plain";
    fs::create_directories(root);
    EXPECT_EQ(error_of([&] { Vault::open(root); }), "not a vault: " + root.string());

    fs::create_directories(root / ".ulvo-quillery");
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
        EXPECT_NE(error_of([&] { t.vault.set_last_opened(std::string("x")); }), "<no error>");
        EXPECT_EQ(read_bytes(t.vault.meta_path()), text);
    }
    write_bytes(t.vault.meta_path(),
                "{\"extra\": [1], \"created_at\": \"c\", \"vault_version\": 7, \"last_opened_note_id\": null}");
    EXPECT_EQ(t.vault.meta(), (VaultMeta{7, "c", std::nullopt}));
}

TEST(VaultFolders, PosixSegments) {
    EXPECT_EQ(normalize_folder("\\Archive\\\\Projects\\"), "Archive/Projects");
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
    write_bytes(t.root / "outside.md", note_text("outside", "Outside", "secret"));
    const std::vector<std::string> ids = {"../outside", "a/b", "a\\b", "..", ".", ".hidden", std::string("a\0b", 3),
                                          ""};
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
        EXPECT_TRUE(note.path.empty());
    }
    EXPECT_TRUE(fs::exists(t.root / "outside.md"));
    EXPECT_EQ(t.file("keep.md"), note_text("keep", "Keep", "body"));
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files"), 0);
}

TEST(VaultNotes, WriteReadRoundTripAndNotFound) {
    TempVault t;
    Note note = Note::new_note("Fresh", "Hello [[Other]]\n");
    const std::string before = note.frontmatter.updated;
    EXPECT_EQ(t.vault.write_note(note), 0u);
    EXPECT_EQ(note.path, t.root / "notes" / (note.frontmatter.id + ".md"));
    EXPECT_GE(note.frontmatter.updated, before);
    Note back = t.vault.read_note(note.frontmatter.id);
    EXPECT_EQ(back, note);
    EXPECT_EQ(index::path_for_id(t.vault.conn, note.frontmatter.id), "notes/" + note.frontmatter.id + ".md");
    EXPECT_EQ(index::indexed_title(t.vault.conn, note.frontmatter.id), "Fresh");

    EXPECT_EQ(error_of([&] { t.vault.read_note("missing1"); }), "note not found: missing1");
}

TEST(VaultNotes, NotePathFallsBackToSearchThenRoot) {
    TempVault t;
    t.add("n1", "One", "x", "a");
    fs::rename(t.root / "notes" / "a", t.root / "notes" / "b");  // the indexed path is now stale
    t.put("c/d/n1.md", note_text("n1", "Deeper", ""));
    t.put("n1.md", note_text("n1", "Top", ""));
    EXPECT_EQ(t.vault.note_path("n1"), t.root / "notes" / "n1.md");  // direct entry before subfolders
    fs::remove(t.root / "notes" / "n1.md");
    auto found = t.vault.note_path("n1");
    EXPECT_TRUE(found == t.root / "notes" / "b" / "n1.md" || found == t.root / "notes" / "c" / "d" / "n1.md");
    EXPECT_EQ(t.vault.note_path("nobody"), t.root / "notes" / "nobody.md");
}

TEST(VaultNotes, FolderLinkLoopDoesNotRecurseForever) {
    TempVault t;
    fs::create_directories(t.root / "notes" / "a");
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
    EXPECT_EQ(t.vault.list_note_ids(), (std::vector<std::string>{"h", "w", "x"}));
}
