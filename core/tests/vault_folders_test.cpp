// Folder operations on temporary vaults: list, create, delete, rename and the note-by-note
// fallback of the rename.
#include "quillery_core/vault_folders.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::note_text;
using quillery_test::error_of;
using quillery_test::TempVault;
using quillery_test::write_bytes;

namespace {

std::string indexed_path(const Vault& v, const std::string& id) {
    return index::path_for_id(v.conn, id).value_or("<none>");
}

// Every entry under `dir`, relative and sorted, folders marked with a trailing "/".
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

std::error_code cross_device(const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
}

}  // namespace

TEST(VaultFolderOps, CreateNormalisesAndRefusesEmptyNames) {
    TempVault t;
    EXPECT_EQ(error_of([&] { t.vault.create_folder("/./\\..//"); }), "folder name required");
    EXPECT_EQ(t.vault.create_folder("Archive\\Projects"), "Archive/Projects");
    EXPECT_TRUE(fs::is_directory(t.root / "notes/Archive/Projects"));
    EXPECT_EQ(t.vault.create_folder("Archive/Projects/"), "Archive/Projects");  // existing: fine
    EXPECT_EQ(t.vault.folder_abs("a\\./b"), t.root / "notes" / "a" / "b");
    EXPECT_EQ(t.vault.folder_abs(""), t.root / "notes");

    const std::string nul_error = "invalid folder name: it contains a NUL character";
    EXPECT_EQ(error_of([&] { t.vault.create_folder(std::string("x\0y", 3)); }), nul_error);
    EXPECT_FALSE(fs::exists(t.root / "notes/x"));
    EXPECT_EQ(error_of([&] { t.vault.delete_folder(std::string("Archive\0", 8)); }), nul_error);
    EXPECT_EQ(error_of([&] { t.vault.rename_folder(std::string("Archive\0", 8), "B"); }), nul_error);
    EXPECT_TRUE(fs::is_directory(t.root / "notes/Archive/Projects"));

    write_bytes(t.root / "notes/file", "x");
    EXPECT_EQ(error_of([&] { t.vault.create_folder("file/sub"); }).rfind("IO error: ", 0), 0u);
}

TEST(VaultFolderOps, ListWalksEachRealFolderOnce) {
    TempVault t;
    fs::remove_all(t.root / "notes");
    EXPECT_TRUE(t.vault.list_folders().empty());

    fs::create_directories(t.root / "notes/a/b");
    fs::create_directories(t.root / "notes/.hidden");
    write_bytes(t.root / "notes/a/x.md", "x");
    EXPECT_EQ(t.vault.list_folders(), (std::vector<std::string>{".hidden", "a", "a/b"}));

    // A link back up the tree and a second name for a listed folder add nothing; a link to a
    // folder outside is listed with what is below it.
    fs::create_directory_symlink("..", t.root / "notes/a/b/up");
    fs::create_directory_symlink(t.root / "notes/a", t.root / "notes/0-again");
    fs::create_directories(t.home.path() / "outside/x");
    fs::create_directory_symlink(t.home.path() / "outside", t.root / "notes/ext");
    EXPECT_EQ(t.vault.list_folders(), (std::vector<std::string>{".hidden", "a", "a/b", "ext", "ext/x"}));

    // Links whose targets cannot be followed are no folders; they do not spoil the listing.
    fs::create_directory_symlink("self", t.root / "notes/self");
    fs::create_directory_symlink("a/x.md/inside", t.root / "notes/through-file");
    fs::create_directory_symlink("missing", t.root / "notes/dangling");
    EXPECT_EQ(t.vault.list_folders(), (std::vector<std::string>{".hidden", "a", "a/b", "ext", "ext/x"}));
}

TEST(VaultFolderOps, DeleteRemovesFoldersWithoutNotesOnly) {
    TempVault t;
    EXPECT_EQ(error_of([&] { t.vault.delete_folder("./"); }), "folder required");
    EXPECT_EQ(error_of([&] { t.vault.delete_folder("no\\where"); }), "folder not found: no/where");

    write_bytes(t.root / "notes/media/pic.png", "png");
    fs::create_directories(t.root / "notes/media/empty");
    t.vault.delete_folder("media");
    EXPECT_FALSE(fs::exists(t.root / "notes/media"));

    // An indexed note below the folder keeps it.
    t.add("n1", "One", "body", "proj/sub");
    write_bytes(t.root / "notes/proj/pic.png", "png");
    EXPECT_EQ(error_of([&] { t.vault.delete_folder("proj"); }), "folder is not empty (contains notes)");
    EXPECT_TRUE(t.has("proj/sub/n1.md"));
    EXPECT_TRUE(t.has("proj/pic.png"));

    // So does a note file that the index does not know (not indexed yet, or indexed elsewhere).
    t.put("inbox/fresh.md", note_text("fresh", "Fresh", "new"));
    EXPECT_EQ(error_of([&] { t.vault.delete_folder("inbox"); }), "folder is not empty (contains notes)");
    EXPECT_TRUE(t.has("inbox/fresh.md"));
    t.add("n2", "Two", "body", "elsewhere");
    t.put("stale/n2.md", note_text("n2", "Two", "older copy"));
    EXPECT_EQ(error_of([&] { t.vault.delete_folder("stale"); }), "folder is not empty (contains notes)");
    EXPECT_TRUE(t.has("stale/n2.md"));
}

TEST(VaultFolderOps, RenameChecksFailBeforeAnythingChanges) {
    TempVault t;
    t.add("n1", "One", "body", "a/b");
    fs::create_directories(t.root / "notes/ab");
    const auto before = tree(t.root / "notes");
    struct Case {
        const char* from;
        const char* to;
        const char* error;
    } cases[] = {
        {"/", "x", "source folder required"},
        {"a", "./", "destination folder required"},
        {"a", "a/b/c", "cannot move a folder into itself"},
        {"a/b", "a", "folder already exists: a"},
        {"missing\\x", "y", "folder not found: missing/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { t.vault.rename_folder(c.from, c.to); }), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(t.vault.rename_folder("a/", "a"), "a");

    // A linked folder on the way to the destination can lead back into the source.
    fs::create_directory_symlink(t.root / "notes/a", t.root / "notes/link");
    EXPECT_EQ(error_of([&] { t.vault.rename_folder("a", "link/inside"); }), "cannot move a folder into itself");
    fs::remove(t.root / "notes/link");
    EXPECT_EQ(tree(t.root / "notes"), before);

    // ab is not a parent of a/b.
    fs::remove_all(t.root / "notes/a/b");
    EXPECT_EQ(t.vault.rename_folder("ab", "a/b"), "a/b");
}

TEST(VaultFolderOps, RenameMovesTheFolderInOneStepAndReindexes) {
    TempVault t;
    t.add("p1", "Plan", "see [[Sub note]]", "Projects");
    t.add("p2", "Sub note", "body", "Projects/sub");
    t.add("o1", "Other", "body", "Other");
    write_bytes(t.root / "notes/Projects/pic.png", "png");
    const std::string p1_bytes = t.file("Projects/p1.md");
    const std::string p2_bytes = t.file("Projects/sub/p2.md");

    EXPECT_EQ(t.vault.rename_folder("Projects", "Archive\\Projects"), "Archive/Projects");
    EXPECT_FALSE(fs::exists(t.root / "notes/Projects"));
    EXPECT_EQ(t.file("Archive/Projects/p1.md"), p1_bytes);
    EXPECT_EQ(t.file("Archive/Projects/sub/p2.md"), p2_bytes);
    EXPECT_TRUE(t.has("Archive/Projects/pic.png"));
    EXPECT_EQ(indexed_path(t.vault, "p1"), "notes/Archive/Projects/p1.md");
    EXPECT_EQ(indexed_path(t.vault, "p2"), "notes/Archive/Projects/sub/p2.md");
    EXPECT_EQ(indexed_path(t.vault, "o1"), "notes/Other/o1.md");

    // A stray copy of a carried note elsewhere is not taken for the note that moved.
    t.put("p1.md", note_text("p1", "Stray copy", "old"));
    EXPECT_EQ(t.vault.rename_folder("Archive/Projects", "Done"), "Done");
    EXPECT_EQ(indexed_path(t.vault, "p1"), "notes/Done/p1.md");
    EXPECT_EQ(index::indexed_title(t.vault.conn, "p1"), "Plan");
}

TEST(VaultFolderOps, FallbackMovesNoteByNoteAndRemovesOnlyWhatMoved) {
    TempVault t;
    index::index_note(t.vault, Note::read(t.put("Projects/p1.md", note_text("p1", "Plan", "body"))));
    t.add("p2", "Deep", "body", "Projects/a");
    fs::create_directories(t.root / "notes/Projects/empty/inner");

    EXPECT_EQ(rename_folder_with(t.vault, "Projects", "Archive/2024", cross_device), "Archive/2024");
    EXPECT_EQ(indexed_path(t.vault, "p1"), "notes/Archive/2024/p1.md");
    EXPECT_EQ(indexed_path(t.vault, "p2"), "notes/Archive/2024/a/p2.md");
    Note moved = Note::read(t.root / "notes/Archive/2024/p1.md");
    EXPECT_EQ(moved.frontmatter.title, "Plan");
    EXPECT_NE(moved.frontmatter.updated, "2025-01-01T00:00:00+00:00");  // rewritten at its new place
    EXPECT_TRUE(fs::is_directory(t.root / "notes/Archive/2024/empty/inner"));
    EXPECT_FALSE(fs::exists(t.root / "notes/Projects"));

    // Files that the index does not place in the folder are not moved, so they are not removed:
    // the source keeps them and nothing else.
    t.add("q1", "Q", "body", "Src/sub");
    write_bytes(t.root / "notes/Src/pic.png", "png");
    t.put("Src/loose.md", "no front matter");
    fs::create_directories(t.root / "notes/Src/empty");
    EXPECT_EQ(rename_folder_with(t.vault, "Src", "Dst", cross_device), "Dst");
    EXPECT_EQ(indexed_path(t.vault, "q1"), "notes/Dst/sub/q1.md");
    EXPECT_EQ(tree(t.root / "notes/Src"), (std::vector<std::string>{"loose.md", "pic.png"}));
    EXPECT_TRUE(fs::is_directory(t.root / "notes/Dst/empty"));
}
