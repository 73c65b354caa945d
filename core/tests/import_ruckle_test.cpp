/*
 * Checks the import of tickets from an SQLite database into a vault. Each test fills a TicketDb
 * with rows, runs import_ruckle_db against a temporary vault, and compares the returned counts and
 * error lines with the note files and the index tables. Ticket rows come first and link rows after
 * them, since a link is stored only if its source is a note in the vault. The later tests cover
 * that the source database is not altered, that an unusable one leaves the vault alone, and that a
 * repeated run mends index rows that no longer match their note.
 */
#include "quillery_core/import_ruckle.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/note.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::read_bytes;
using quillery_test::TempVault;
using quillery_test::write_bytes;

namespace {

// The columns have no declared type, so SQLite stores each value as given. With a TEXT column the
// number 42 would turn into '42' and the wrong-type case below could not be built.
constexpr const char* TABLES_SQL =
    "CREATE TABLE quillery_entries (id, title, content, tags_json, metadata_json, workspace_id, created_at, "
    "updated_at, deleted_at);"
    "CREATE TABLE quillery_links (id, source_id, target_id, link_type);";

// A ticket database made by the test, with the two tables the import reads.
struct TicketDb {
    // Must stay above db: members are initialised in the order of declaration, and db is opened
    // from this path after p has been moved into it.
    fs::path path;
    SQLite::Database db;

    explicit TicketDb(fs::path p, bool links_table = true)
        : path(std::move(p)), db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        // Without the links table the database stands for a source that has entries only.
        db.exec(links_table ? TABLES_SQL
                            : "CREATE TABLE quillery_entries (id, title, content, tags_json, metadata_json, "
                              "workspace_id, created_at, updated_at, deleted_at);");
    }
    // Values are SQL literals so that a test can store NULL, numbers and blobs.
    void entry(const std::string& id, const std::string& title, const std::string& content,
               const std::string& updated, const std::string& tags = "NULL", const std::string& meta = "NULL",
               const std::string& created = "'2024-01-01T00:00:00+00:00'", const std::string& deleted = "NULL") {
        // The literals are pasted in unescaped, so callers bring their own quotes. The parameters
        // follow how often tests set them, not the column order: updated comes before tags here,
        // but after created in the row. The workspace is always NULL.
        db.exec("INSERT INTO quillery_entries VALUES (" + id + ", " + title + ", " + content + ", " + tags + ", " +
                meta + ", NULL, " + created + ", " + updated + ", " + deleted + ")");
    }
    void link(const std::string& id, const std::string& source, const std::string& target) {
        db.exec("INSERT INTO quillery_links VALUES (" + id + ", " + source + ", " + target + ", 'relates')");
    }
};

// Turns each result row into one string, such as "l1|new-00001|NULL", so whole results can be
// compared at once. Rows come in the order of the query, so use ORDER BY where several are
// expected.
std::vector<std::string> rows(const Vault& v, const std::string& sql) {
    SQLite::Statement st(v.conn, sql);
    std::vector<std::string> out;
    while (st.executeStep()) {
        std::string row;
        for (int i = 0; i < st.getColumnCount(); ++i) {
            if (i) row += "|";
            row += st.getColumn(i).isNull() ? "NULL" : st.getColumn(i).getString();
        }
        out.push_back(row);
    }
    return out;
}

// Returns the message of the Db error that the import throws. If nothing is thrown the marker text
// comes back, and the comparison in the caller fails with a readable value.
std::string db_error(const fs::path& path, Vault& vault) {
    try {
        import_ruckle_db(path, vault);
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Db);
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// One run over twelve entries that each take a different path: 3 are new, 2 replace an older note,
// 2 are skipped, 3 cannot be read as rows, 1 has an unusable id and 1 is deleted. The five links
// cover the same ground for their two ends.
TEST(ImportRuckle, EntriesLinksAndErrorLines) {
    TempVault t;
    // The vault holds an older and a newer copy of two entries, one of them in a folder.
    for (const auto& path :
         {t.put("Work/upd-00001.md",
                quillery_test::note_text("upd-00001", "Old title", "old body", "2024-02-01T00:00:00+00:00")),
          t.put("keep-00001.md",
                quillery_test::note_text("keep-00001", "Vault wins", "vault body", "2024-09-01T00:00:00+00:00"))}) {
        // Only these two notes are put in the index; the notes written below stay out of it so
        // that the import has to find them on disk.
        index::index_note(t.vault, Note::read(path));
    }
    t.put("broken-0001.md", "---\nid: [unclosed\n");
    // A note the index does not know yet is found in its folder all the same.
    t.put("Archive/Deep/arch-00001.md",
          quillery_test::note_text("arch-00001", "Archived", "old", "2024-02-01T00:00:00+00:00"));

    TicketDb db(t.home.path() / "ruckle.db");
    // The tag list is empty, so the tag checked later can only come from #auth in the title.
    db.entry("'new-00001'", "'Fix login #auth'", "'body one'", "'2024-03-01T00:00:00+00:00'", "'[]'",
             "'{\"ticket\":\"RUK-288\"}'", "'2024-01-02T00:00:00+00:00'");
    // The tag occurs twice and both copies are kept. The metadata value is a number and not a
    // string, so it leaves no meta.
    db.entry("'upd-00001'", "'New title'", "'new body'", "'2024-05-01T00:00:00+00:00'", "'[\"a\",\"a\"]'",
             "'{\"n\": 1}'");
    // A month older than the vault copy of 2024-09-01, so the vault copy stays.
    db.entry("'keep-00001'", "'Ticket loses'", "'ticket body'", "'2024-08-01T00:00:00+00:00'");
    // Dated later than everything else, which proves that this entry is skipped because the vault
    // note cannot be read and not because of its age.
    db.entry("'broken-0001'", "'B'", "'b'", "'2030-01-01T00:00:00+00:00'");
    db.entry("'null-00001'", "'N'", "NULL", "'2024-01-01T00:00:00+00:00'");
    db.entry("'num-000001'", "42", "'x'", "'2024-01-01T00:00:00+00:00'");
    // The bytes are "ca" and fe, a byte that UTF-8 never uses. CAST marks the blob as text without
    // checking it, which is how a bad string gets into the table.
    db.entry("'utf8-00001'", "'U'", "CAST(X'6361fe' AS TEXT)", "'2024-01-01T00:00:00+00:00'");
    // Tags that are no JSON and metadata that is no object do not cost the entry: it is imported
    // without them and without an error line.
    db.entry("'bad-tags01'", "'Tags'", "'t'", "'2024-01-01T00:00:00+00:00'", "'not json'", "'[1]'");
    // A deleted entry is passed over before any counting, so it shows up neither in the totals nor
    // in the errors.
    db.entry("'gone-00001'", "'Gone'", "'g'", "'2024-01-01T00:00:00+00:00'", "NULL", "NULL",
             "'2024-01-01T00:00:00+00:00'", "'2024-06-01'");
    // Used as a file name under notes, this id would climb two folders up and land beside the
    // vault; it has to be refused before a path is written.
    db.entry("'../../escape'", "'Evil'", "'e'", "'2024-01-01T00:00:00+00:00'");
    db.entry("'new-00002'", "'Second'", "'body two'", "'2024-03-01T00:00:00+00:00'", "'[\"x\"]'", "'  '",
             "'2024-01-03T00:00:00+00:00'");
    db.entry("'arch-00001'", "'Archived'", "'new'", "'2024-04-01T00:00:00+00:00'");
    db.link("'l1'", "'new-00001'", "'new-00002'");
    // The target is unknown but the source is a note, so the link is kept and marked unresolved.
    db.link("'l2'", "'new-00002'", "'missing-01'");
    // Here and in the next link the source is no note in the vault, so nothing is stored, counted
    // or reported.
    db.link("'l3'", "'missing-01'", "'new-00001'");
    db.link("'l4'", "'gone-00001'", "'new-00001'");
    // A NULL source is a row that cannot be read, which does give an error line.
    db.link("'l5'", "NULL", "'new-00001'");

    ImportReport r = import_ruckle_db(db.path, t.vault);
    EXPECT_EQ(r.imported, 3u);  // new-00001, new-00002, bad-tags01
    EXPECT_EQ(r.updated, 2u);  // upd-00001, arch-00001
    EXPECT_EQ(r.skipped, 2u);  // keep-00001 (not newer), broken-0001 (unreadable vault note)
    EXPECT_EQ(r.links, 2u);
    // Rows with equal created_at come in no set order.
    std::vector<std::string> errors = r.errors;
    // Sorted in byte order, the dots come first, then "broken", "link" and "row", so the positions
    // below are fixed.
    std::sort(errors.begin(), errors.end());
    // An ASSERT, because the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_TRUE(errors[0].starts_with("../../escape: unsafe note id ")) << errors[0];
    EXPECT_EQ(errors[1], "broken-0001: unclosed frontmatter");
    // Column positions in these messages count from 0, so source_id, the second column, has index
    // 1.
    EXPECT_EQ(errors[2], "link row: Invalid column type Null at index: 1, name: source_id");
    EXPECT_EQ(errors[3], "row read: Conversion error from type Text at index: 2, invalid utf-8 sequence");
    EXPECT_EQ(errors[4], "row read: Invalid column type Integer at index: 1, name: title");
    EXPECT_EQ(errors[5], "row read: Invalid column type Null at index: 2, name: content");
    // Looks at the unsorted list, as sorting has lost the order of the run.
    EXPECT_EQ(r.errors.back(), errors[2]);  // the links come after every entry
    EXPECT_FALSE(fs::exists(t.home.path() / "escape.md"));
    EXPECT_FALSE(fs::exists(t.root / "escape.md"));

    Note created = t.vault.read_note("new-00001");
    EXPECT_EQ(created.path, t.root / "notes" / "new-00001.md");
    EXPECT_EQ(created.frontmatter.title, "Fix login #auth");
    EXPECT_EQ(created.frontmatter.tags, std::vector<std::string>{"auth"});
    EXPECT_EQ(created.frontmatter.metas, (std::map<std::string, std::string>{{"ticket", "RUK-288"}}));
    EXPECT_EQ(created.frontmatter.created_at, "2024-01-02T00:00:00+00:00");
    EXPECT_EQ(created.frontmatter.updated, "2024-03-01T00:00:00+00:00");
    EXPECT_TRUE(created.frontmatter.extra.empty());
    EXPECT_EQ(created.body, "body one");

    Note replaced = t.vault.read_note("upd-00001");
    EXPECT_EQ(replaced.path, t.root / "notes" / "Work" / "upd-00001.md");  // replaced where it lives
    EXPECT_EQ(replaced.frontmatter.title, "New title");
    EXPECT_EQ(replaced.frontmatter.tags, (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(replaced.frontmatter.metas.empty());
    EXPECT_EQ(replaced.body, "new body");

    // The new text starts right after the closing line with no blank line between, and the file is
    // still in its own folder.
    EXPECT_TRUE(read_bytes(t.root / "notes" / "Archive" / "Deep" / "arch-00001.md").ends_with("---\nnew"));
    // The replaced note must not also appear as a second copy at the top level.
    EXPECT_FALSE(t.has("arch-00001.md"));
    EXPECT_EQ(t.vault.read_note("keep-00001").body, "vault body");
    EXPECT_EQ(t.vault.read_note("bad-tags01").frontmatter.tags, std::vector<std::string>{});
    EXPECT_FALSE(t.has("gone-00001.md"));
    EXPECT_FALSE(t.has("null-00001.md"));
    // A note that could not be parsed keeps its exact bytes, so the user can still repair it.
    EXPECT_EQ(read_bytes(t.root / "notes" / "broken-0001.md"), "---\nid: [unclosed\n");

    // Asks for four ids and gets two rows, which shows that l3 and l4 were left out and not merely
    // left uncounted.
    EXPECT_EQ(rows(t.vault, "SELECT id, source_id, target_id, target_title, link_type, unresolved FROM links "
                            "WHERE id IN ('l1','l2','l3','l4') ORDER BY id"),
              (std::vector<std::string>{"l1|new-00001|new-00002|NULL|relates|0",
                                        "l2|new-00002|missing-01|NULL|relates|1"}));

    // Again: nothing is newer, the links are upserted once more.
    ImportReport again = import_ruckle_db(db.path, t.vault);
    EXPECT_EQ(again.imported + again.updated, 0u);
    // The five notes written by the first run now have equal dates and join the two that were
    // skipped before.
    EXPECT_EQ(again.skipped, 7u);
    EXPECT_EQ(again.links, 2u);
}

TEST(ImportRuckle, DatabaseIsOnlyRead) {
    TempVault t;
    fs::path path = t.home.path() / "ruckle.db";
    {
        // The inner block closes this connection before the bytes are read, so a later difference
        // can only come from the import.
        TicketDb db(path);
        db.entry("'note-00001'", "'One'", "'x'", "'2024-01-01T00:00:00+00:00'");
        // Sets the rollback journal, so a -wal file found afterwards could not have come from this
        // setup.
        db.db.exec("PRAGMA journal_mode=DELETE");
    }
    const std::string before = read_bytes(path);
    EXPECT_EQ(import_ruckle_db(path, t.vault).imported, 1u);
    EXPECT_EQ(read_bytes(path), before);
    // Opening a database for writing can leave such files beside it even when its own bytes stay
    // the same.
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-journal"));
}

TEST(ImportRuckle, BadDatabasesFailWithoutWriting) {
    TempVault t;
    t.add("keep", "Keep", "kept");
    // Taken before the failing imports, to compare with the note after them.
    const std::string kept = t.file("keep.md");

    fs::path missing = t.home.path() / "missing.db";
    // Only the start is compared; what follows is left open.
    EXPECT_TRUE(db_error(missing, t.vault).starts_with("database error: unable to open database file"));
    EXPECT_FALSE(fs::exists(missing));  // never created

    fs::path no_tables = t.home.path() / "empty.db";
    { SQLite::Database db(no_tables.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); db.exec("CREATE TABLE other (x)"); }
    EXPECT_EQ(db_error(no_tables, t.vault), "database error: no such table: quillery_entries");

    fs::path not_db = t.home.path() / "text.db";
    // Long enough to hold a database header, but the text does not begin with the one SQLite looks
    // for.
    write_bytes(not_db, std::string(600, 'x'));
    EXPECT_EQ(db_error(not_db, t.vault), "database error: file is not a database");

    // Checked once after all three failures: no note was added and the old one is unchanged.
    EXPECT_EQ(t.vault.list_note_ids(), std::vector<std::string>{"keep"});
    EXPECT_EQ(t.file("keep.md"), kept);

    // Entries without a links table: no links, no error line.
    TicketDb db(t.home.path() / "nolinks.db", false);
    // Having no links table is accepted, in contrast to having no entries table, which fails the
    // whole import above.
    db.entry("'note-00001'", "'One'", "'x'", "'2024-01-01T00:00:00+00:00'");
    ImportReport r = import_ruckle_db(db.path, t.vault);
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.links, 0u);
    EXPECT_TRUE(r.errors.empty());
}

TEST(ImportRuckle, ASkippedEntryWhoseIndexRowsAreOutOfStepIsIndexedAgain) {
    // What a run stopped between writing a note and indexing it leaves behind, one case each.
    const std::pair<const char*, const char*> damage[] = {
        {"no rows at all", "DELETE FROM notes_fts WHERE note_id = 'tick-0001'; "
                           "DELETE FROM links WHERE source_id = 'tick-0001'; "
                           "DELETE FROM note_files WHERE id = 'tick-0001'"},
        {"an older note row", "UPDATE note_files SET title = 'Old', updated_at = '2020-01-01T00:00:00+00:00' "
                              "WHERE id = 'tick-0001'"},
        {"soft-deleted", "UPDATE note_files SET deleted_at = datetime('now') WHERE id = 'tick-0001'"},
        {"no full-text row", "DELETE FROM notes_fts WHERE note_id = 'tick-0001'"},
        {"an older full-text row", "UPDATE notes_fts SET body = 'old words' WHERE note_id = 'tick-0001'"},
        {"no link rows", "DELETE FROM links WHERE source_id = 'tick-0001'"},
    };
    // Each case starts from a new vault and database, so one kind of damage cannot cover up
    // another.
    for (const auto& [what, sql] : damage) {
        TempVault t;
        TicketDb db(t.home.path() / "ruckle.db");
        // The body serves two checks: zebra is a word found only here, for the full-text search,
        // and [[Target]] yields the link row.
        db.entry("'tick-0001'", "'Runbook'", "'zebra steps, see [[Target]]'", "'2025-02-01T00:00:00+00:00'");
        db.entry("'tick-0002'", "'Target'", "'x'", "'2025-02-01T00:00:00+00:00'");
        ASSERT_EQ(import_ruckle_db(db.path, t.vault).imported, 2u);
        // Indexed after its target: the link of the first note is unresolved until indexed again.
        Note first = t.vault.read_note("tick-0001");
        index::index_note(t.vault, first);
        // The state to return to, taken after the second indexing so that the link in it is
        // already resolved.
        const auto good = rows(t.vault, "SELECT id, path, title, updated_at, deleted_at FROM note_files ORDER BY id");
        const auto good_links = rows(t.vault, "SELECT source_id, target_id, target_title, unresolved FROM links");
        // Without this, a false result after the damage could have had another cause.
        ASSERT_TRUE(index::is_indexed_as(t.vault, first)) << what;

        t.vault.conn.exec(sql);
        EXPECT_FALSE(index::is_indexed_as(t.vault, first)) << what;
        // The dates are equal, so both entries are skipped and no note is rewritten; the index has
        // to be put right all the same.
        ImportReport r = import_ruckle_db(db.path, t.vault);
        EXPECT_EQ(r.skipped, 2u) << what;
        EXPECT_EQ(r.imported + r.updated, 0u) << what;
        EXPECT_TRUE(r.errors.empty()) << what;
        EXPECT_TRUE(index::is_indexed_as(t.vault, first)) << what;
        // Compares both notes, so the repair must bring back the damaged row, including an empty
        // deleted_at, and leave the other as it was.
        EXPECT_EQ(rows(t.vault, "SELECT id, path, title, updated_at, deleted_at FROM note_files ORDER BY id"), good)
            << what;
        EXPECT_EQ(rows(t.vault, "SELECT source_id, target_id, target_title, unresolved FROM links"), good_links)
            << what;
        // Exactly one hit: the full-text row is back and was not added beside an old one.
        EXPECT_EQ(rows(t.vault, "SELECT note_id FROM notes_fts WHERE notes_fts MATCH 'zebra'"),
                  std::vector<std::string>{"tick-0001"})
            << what;
    }
}
