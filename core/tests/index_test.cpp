/*
 * Exercises the SQLite index a vault keeps over its notes: its schema and upgrade, the indexing of
 * single notes, whole rebuilds and the queries that read the rows back. A typical test fills a
 * TempVault either with rows alone, through index_only, or with real files, through put, add and a
 * rebuild, and then compares results read through the index functions or through plain SQL. Where
 * a fast path has a slower equivalent, such as ranked_join, sqlite_snippet or resolve_title_to_id,
 * the two answers are compared. The order of indexing matters in many tests, because a title link
 * is resolved when its source note is indexed, not when the target appears later.
 */
#include "quillery_core/index.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "ranked_search.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::note_text;
using quillery_test::error_of;
using quillery_test::count;
using quillery_test::TempVault;

namespace {

// Gives the first column of each result row as text. A null becomes the word NULL, so expected
// lists can name it, but a stored text of that same word would look no different.
std::vector<std::string> column(const Vault& v, const std::string& sql) {
    SQLite::Statement st(v.conn, sql);
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString());
    return out;
}

// Indexes a note with a chosen updated time without writing its file.
void index_only(TempVault& t, const std::string& id, const std::string& title, const std::string& body,
                const std::string& updated = "2025-01-01T00:00:00+00:00", const std::string& folder = "") {
    // The path is made from the folder and the id, so the row belongs to a file named after its id
    // even though no such file exists. Notes indexed with the default time tie on updated_at,
    // which is why tests of date order pass their own.
    Note note;
    note.frontmatter.id = id;
    note.frontmatter.title = title;
    note.frontmatter.updated = updated;
    note.body = body;
    note.path = t.vault.note_path_in_folder(folder, id);
    index::index_note(t.vault, note);
}

// The search's rows as the join ranked by bm25 gives them, with snippet()'s excerpt.
std::vector<NoteHit> ranked_join(const Vault& v, const std::string& match, int64_t limit) {
    // Column 2 of notes_fts is the body (note_id is 0 and title is 1), so a match in the title
    // alone gives an excerpt without marks. The order comes from bm25 only; rows of equal rank
    // keep the order in which SQLite yields them, and fts_search has to reproduce that too.
    SQLite::Statement st(v.conn,
                         "SELECT nf.id, nf.title, nf.path, nf.updated_at, snippet(notes_fts, 2, '**', '**', '…', 32) "
                         "FROM notes_fts f JOIN note_files nf ON nf.id = f.note_id WHERE notes_fts MATCH ?1 AND "
                         "nf.deleted_at IS NULL ORDER BY bm25(notes_fts) LIMIT ?2");
    st.bind(1, match);
    // SQLite reads a negative limit as no limit, which the comparison tests use with -1.
    st.bind(2, limit);
    std::vector<NoteHit> out;
    while (st.executeStep()) {
        out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                       st.getColumn(3).getString(),
                       st.getColumn(4).isNull() ? std::nullopt : std::optional<std::string>(st.getColumn(4).getString())});
    }
    return out;
}

// Flattens hits into one line each, so a failed comparison prints readable rows. The updated time
// is left out, so comparisons made through this helper do not cover it.
std::vector<std::string> hit_rows(const std::vector<NoteHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.id + " | " + h.title + " | " + h.path + " | " + h.snippet.value_or("<none>"));
    return out;
}

// Keeps the first half of each pair, the source note's id in a backlink list, and preserves the
// order so that tests can check the sorting as well.
std::vector<std::string> ids_of(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.first);
    return out;
}

}  // namespace

namespace quillery_core {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. In the anonymous namespace above it would not be found for these types, and
// failures would show raw bytes.
void PrintTo(const OutgoingLink& l, std::ostream* os) {
    *os << "{" << l.target_id.value_or("none") << ", " << l.target_title.value_or("none") << ", " << l.link_type
        << ", " << l.unresolved << "}";
}
void PrintTo(const UnresolvedLinkRow& r, std::ostream* os) {
    *os << "{" << r.source_id << ", " << r.source_title << ", " << r.source_path << ", " << r.target_title << "}";
}
}  // namespace quillery_core

// Pins the schema text itself, then what SQLite has stored after opening and after a rebuild. An
// edit to the schema therefore has to be made here as well, by hand.
TEST(IndexSchema, StoredTextMatchesByteForByte) {
    // Written out line by line from the published format.
    const std::string expected =
        "-- Ulvo Quillery hybrid vault index (regeneratable from notes/*.md)\n\n"
        "CREATE TABLE IF NOT EXISTS note_files (\n"
        "  id TEXT NOT NULL PRIMARY KEY,\n  path TEXT NOT NULL UNIQUE,\n  title TEXT NOT NULL,\n"
        "  tags_json TEXT NOT NULL DEFAULT '[]',\n  metas_json TEXT NOT NULL DEFAULT '{}',\n"
        "  workspace_id TEXT,\n  updated_at TEXT NOT NULL,\n  deleted_at TEXT\n);\n\n"
        "CREATE INDEX IF NOT EXISTS idx_note_files_deleted ON note_files (deleted_at);\n"
        "CREATE INDEX IF NOT EXISTS idx_note_files_updated ON note_files (updated_at DESC);\n\n"
        "-- FTS maintained by indexer (not external-content triggers)\n"
        "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(\n"
        "  note_id UNINDEXED,\n  title,\n  body,\n  tokenize='unicode61',\n  prefix='1 2'\n);\n\n"
        "CREATE TABLE IF NOT EXISTS links (\n"
        "  id TEXT NOT NULL PRIMARY KEY,\n"
        "  source_id TEXT NOT NULL REFERENCES note_files (id) ON DELETE CASCADE,\n"
        "  target_id TEXT,\n  target_title TEXT,\n  link_type TEXT NOT NULL,\n"
        "  unresolved INTEGER NOT NULL DEFAULT 0\n);\n\n"
        "CREATE INDEX IF NOT EXISTS idx_links_source ON links (source_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_links_target ON links (target_id);\n\n"
        "CREATE TABLE IF NOT EXISTS app_state (\n  key TEXT NOT NULL PRIMARY KEY,\n  value TEXT NOT NULL\n);\n";
    EXPECT_EQ(std::string(index::SCHEMA_SQL), expected);
    EXPECT_EQ(std::string(index::PRAGMAS_SQL), "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");

    // SQLite keeps each statement from "CREATE" to before ";", without "IF NOT EXISTS ".
    std::vector<std::string> statements;
    // Cuts the script into statements by searching for "CREATE " and the next semicolon. SQL
    // comments fall between two statements and are skipped. This relies on no statement holding a
    // semicolon inside it and on each one having the IF NOT EXISTS clause, since erasing at npos
    // would throw.
    size_t pos = 0;
    while ((pos = expected.find("CREATE ", pos)) != std::string::npos) {
        size_t end = expected.find(';', pos);
        std::string stmt = expected.substr(pos, end - pos);
        // The clause with its trailing space is 14 characters, so "CREATE TABLE IF NOT EXISTS
        // links (" becomes "CREATE TABLE links (", the form sqlite_master holds.
        stmt.erase(stmt.find("IF NOT EXISTS "), 14);
        statements.push_back(stmt);
        pos = end;
    }
    TempVault t;
    Vault again = Vault::open(t.root);  // a second open runs both batches again without change
    // Automatic indexes of primary keys have a null sql and are skipped, as are the tables FTS5
    // makes for itself, whose names begin with notes_fts_. The underscores are escaped because
    // LIKE would otherwise take them for any character. Ordering by rowid gives the order of
    // creation, which matches the script.
    auto stored = column(again,
                         "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'notes\\_fts\\_%' "
                         "ESCAPE '\\' ORDER BY rowid");
    EXPECT_EQ(stored, statements);
    EXPECT_EQ(column(again, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

    // A rebuild re-creates its tables from the same text.
    again.rebuild_index();
    // Re-created tables may take other places in sqlite_master, so this time both sides are sorted
    // by their text instead of by creation.
    auto after = column(again, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                               "'notes\\_fts\\_%' ESCAPE '\\' ORDER BY sql");
    std::sort(statements.begin(), statements.end());
    EXPECT_EQ(after, statements);
    // Both settings belong to a connection and are not stored in the file, so they are read from
    // the connection that did the rebuild, where they must still hold.
    EXPECT_EQ(count(again, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(again, "PRAGMA synchronous"), 1);  // NORMAL
}

// An index without prefix indexes and with user_version 0 is upgraded on open. Rowids, texts and
// search results must come through unchanged.
TEST(IndexSchema, AnOlderIndexIsUpgradedWithItsRowsInPlace) {
    TempVault t;
    index_only(t, "first001", "Kiwi", "kiwi kiwi bird");
    index_only(t, "second01", "Other", "a kiwi and a kea");
    index_only(t, "third001", "Third", "kea only");
    // The full-text table as indexes before the prefix indexes had it, rows at chosen rowids.
    t.vault.conn.exec("DROP TABLE notes_fts; CREATE VIRTUAL TABLE notes_fts USING fts5(note_id UNINDEXED, title, "
                      "body, tokenize='unicode61'); INSERT INTO notes_fts (rowid, note_id, title, body) VALUES "
                      "(7, 'second01', 'Other', 'a kiwi and a kea'), (3, 'first001', 'Kiwi', 'kiwi kiwi bird'), "
                      "(11, 'third001', 'Third', 'kea only'); PRAGMA user_version = 0");
    // The rowid is part of each compared line, so an upgrade that renumbered the rows would fail
    // here even with all texts intact. The rows were inserted out of order, as 7, 3 and 11, with
    // gaps between them.
    const auto rows_sql = "SELECT rowid || ' ' || note_id || ' ' || title || ' ' || body FROM notes_fts ORDER BY rowid";
    const auto rows = column(t.vault, rows_sql);
    // Taken before the upgrade as the reference. The prefix k matches kiwi in two notes and kea in
    // two, one note having both, which makes three rows.
    const auto kiwi = hit_rows(ranked_join(t.vault, "\"k\"*", 10));
    ASSERT_EQ(kiwi.size(), 3u);

    // Opening is what triggers the upgrade; the connection in t.vault stays open throughout and is
    // used again below.
    Vault upgraded = Vault::open(t.root);
    EXPECT_EQ(count(upgraded, "PRAGMA user_version"), index::INDEX_VERSION);
    const auto sql = column(upgraded, "SELECT sql FROM sqlite_master WHERE name = 'notes_fts'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0].find("prefix='1 2'"), std::string::npos) << sql[0];
    EXPECT_EQ(column(upgraded, rows_sql), rows);
    // No table whose name begins with notes_fts_next may be left once the upgrade has finished.
    EXPECT_EQ(count(upgraded, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'notes_fts_next%'"), 0);
    EXPECT_EQ(hit_rows(index::fts_search(upgraded.conn, "\"k\"*", 10)), kiwi);

    // Once upgraded, an open changes nothing; writes keep the prefix indexes in step.
    Vault again = Vault::open(t.root);
    EXPECT_EQ(column(again, rows_sql), rows);
    // Written through the first connection, opened before the upgrade, and read through the latest
    // one. The prefix ki now matches kiwi in two notes and kiwano in the new one, hence three
    // hits.
    index_only(t, "fourth01", "Fourth", "kiwano");
    EXPECT_EQ(hit_rows(index::fts_search(again.conn, "\"ki\"*", 10)), hit_rows(ranked_join(again, "\"ki\"*", 10)));
    EXPECT_EQ(index::fts_search(again.conn, "\"ki\"*", 10).size(), 3u);
    EXPECT_EQ(column(again, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    again.conn.exec("INSERT INTO notes_fts (notes_fts) VALUES ('integrity-check')");
}

// Compares the size and the search results of an upgraded index with those of an index built fresh
// from the same notes.
TEST(IndexSchema, AnUpgradedIndexGivesTheOldTablesSpaceBack) {
    TempVault t;
    // Notes enough that the full-text table is most of the file.
    const char* syllables[] = {"ka", "lo", "mi", "ren", "sa", "to", "vel", "qu", "dor", "fin", "ga", "hul"};
    // A small linear congruential generator with a fixed seed, so the words are the same on each
    // run. Unsigned arithmetic wraps by definition, and the shift takes the upper bits, which vary
    // better than the low ones.
    uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 300; ++i) {
        std::string body;
        for (int w = 0; w < 300; ++w)
            body += std::string(syllables[next() % 12]) + syllables[next() % 12] + std::to_string(next() % 50) + " ";
        char id[16];
        std::snprintf(id, sizeof id, "note%04d", i);
        t.add(id, "Note " + std::to_string(i), body);
    }
    const std::vector<std::string> queries = {"\"ka\"*", "\"lo\"* AND \"mi\"*", "\"renka7\"", "\"s\"*"};
    std::vector<std::vector<std::string>> hits;
    // Search results of the fresh index, kept for comparison after the upgrade.
    for (const auto& q : queries) hits.push_back(hit_rows(index::fts_search(t.vault.conn, q, 50)));
    // This local path does not hide the namespace in index::SCHEMA_SQL below, because the lookup
    // of a name before :: considers only namespaces and types.
    const fs::path index = t.root / ".ulvo-quillery" / "index.db";
    { Vault closed = std::move(t.vault); }  // the last connection folds the log into the file
    // The size is read only after the connection has closed, since pages still in the write-ahead
    // log would be missing from it. From here on t.vault has been moved from, so the test works
    // with t.root alone.
    const auto fresh_size = fs::file_size(index);

    // The same rows in an index made with the published schema, before the prefix indexes.
    std::string published = index::SCHEMA_SQL;
    // Cuts the prefix option, with the comma before it, out of the current schema, which leaves
    // the remaining text of the table as it was.
    published.erase(published.find(",\n  prefix='1 2'"), std::string(",\n  prefix='1 2'").size());
    const fs::path old = t.root / "old.db";
    {
        SQLite::Database db(old.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(index::PRAGMAS_SQL);
        db.exec(published);
        // note_files is filled before links because links.source_id refers to it and foreign keys
        // are on. The rowids of the full-text rows are copied too, so ties in rank keep their
        // order. app_state is not copied and stays empty.
        db.exec("ATTACH '" + index.string() + "' AS fresh; INSERT INTO note_files SELECT * FROM fresh.note_files; "
                "INSERT INTO notes_fts (rowid, note_id, title, body) SELECT rowid, note_id, title, body FROM "
                "fresh.notes_fts; INSERT INTO links SELECT * FROM fresh.links; DETACH fresh");
    }
    // The rename replaces the index only after the inner scope has closed the new database, so no
    // open connection or pending log is left behind by it.
    fs::rename(old, index);

    {
        // The inner scope closes the upgraded vault before its file is measured, for the same
        // reason as above.
        Vault upgraded = Vault::open(t.root);
        EXPECT_EQ(count(upgraded, "PRAGMA user_version"), index::INDEX_VERSION);
        // The upgrade must leave no rows of its own in app_state.
        EXPECT_EQ(count(upgraded, "SELECT count(*) FROM app_state"), 0);
        for (size_t i = 0; i < queries.size(); ++i) {
            EXPECT_EQ(hit_rows(index::fts_search(upgraded.conn, queries[i], 50)), hits[i]) << queries[i];
            // Without this check two empty results would count as agreement.
            EXPECT_FALSE(hits[i].empty()) << queries[i];
        }
    }
    const auto upgraded_size = fs::file_size(index);
    // Allows a tenth more than the fresh index: for a fresh file of 10,000,000 bytes the upgraded
    // one may have up to 11,000,000. Space still held by the dropped table would push the file
    // past that.
    EXPECT_LE(upgraded_size, fresh_size + fresh_size / 10) << fresh_size;
    Vault again = Vault::open(t.root);
    EXPECT_EQ(column(again, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Indexes one note holding each kind of link and checks its row, its links and the effect of
// indexing it a second time.
TEST(IndexNote, RowsAndLinkKinds) {
    TempVault t;
    // These two titles are equal once outer spaces are trimmed and ASCII case is folded, so
    // [[Twin]] names two notes and cannot be resolved.
    index_only(t, "twin0000a", "Twin", "");
    index_only(t, "twin0000b", "twin ", "");
    index_only(t, "target001", "Target", "");
    const std::string body = "[[Target]] [[ target ]] [[Twin]] [[Self]] [[Nowhere]] ulvo-quillery://missing001 "
                             "ulvo-quillery://self0001";
    Note self;
    self.frontmatter = {"self0001", "Self", {"b", "a"}, {{"z", "1"}, {"due", "x"}}, "ws", std::nullopt, "U", {}};
    self.body = body;
    self.path = t.vault.note_path_in_folder("Sub", "self0001");
    index::index_note(t.vault, self);

    SQLite::Statement row(t.vault.conn,
                          "SELECT path, title, tags_json, metas_json, workspace_id, updated_at, deleted_at "
                          "FROM note_files WHERE id = 'self0001'");
    ASSERT_TRUE(row.executeStep());
    // The stored path is relative to the vault root and uses forward slashes.
    EXPECT_EQ(row.getColumn(0).getString(), "notes/Sub/self0001.md");
    // Tags keep the order the note gives them, b before a, while metas are written sorted by key,
    // due before z.
    EXPECT_EQ(row.getColumn(2).getString(), "[\"b\",\"a\"]");
    EXPECT_EQ(row.getColumn(3).getString(), "{\"due\":\"x\",\"z\":\"1\"}");
    EXPECT_EQ(row.getColumn(4).getString(), "ws");
    EXPECT_EQ(row.getColumn(5).getString(), "U");
    EXPECT_TRUE(row.getColumn(6).isNull());

    // The self link (by title and by id) is dropped; the ambiguous title and the missing title are
    // unresolved; the id link to a missing note is kept as resolved.
    auto links = index::list_outgoing_links(t.vault.conn, "self0001");
    // Rows come ordered by target title in byte order, with the null title first, so Twin stands
    // before target because capitals sort below small letters. [[ target ]] is stored trimmed, as
    // a row of its own beside Target.
    std::vector<OutgoingLink> expected = {
        {"missing001", std::nullopt, "markdown", false},
        {std::nullopt, "Nowhere", "markdown", true},
        {"target001", "Target", "markdown", false},
        {std::nullopt, "Twin", "markdown", true},
        {"target001", "target", "markdown", false},  // titles are de-duplicated exactly
    };
    EXPECT_EQ(links, expected);

    // Indexing again keeps one row of each kind, with new link row ids.
    auto first_ids = column(t.vault, "SELECT id FROM links ORDER BY id");
    index::index_note(t.vault, self);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files WHERE id = 'self0001'"), 1);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM notes_fts WHERE note_id = 'self0001'"), 1);
    EXPECT_EQ(index::list_outgoing_links(t.vault.conn, "self0001"), expected);
    // Reindexing deletes and inserts the link rows instead of updating them, so none of the
    // earlier row ids may appear again.
    for (const auto& id : column(t.vault, "SELECT id FROM links"))
        EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), id), 0);
}

// Fixes what counts as the same title: outer spaces are dropped and ASCII letters are folded,
// nothing more.
TEST(IndexNote, TitleResolutionAndLookups) {
    TempVault t;
    index_only(t, "blank001", "  ", "");
    index_only(t, "umlaut01", "Äpfel", "");
    // A title of two spaces trims to the empty string, so the empty title finds this note for as
    // long as it is the only blank one.
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, ""), "blank001");
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, "  äpfel"), std::nullopt);  // only ASCII folds
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, " Äpfel  "), "umlaut01");
    // A tab is not among the trimmed characters, so this title differs from the stored one.
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, "\tÄpfel"), std::nullopt);
    index_only(t, "blank002", "", "");
    // A second blank title makes the empty title ambiguous, and an ambiguous title gives no id
    // instead of the first match.
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, ""), std::nullopt);
    // The two lookups must agree on found, missing and ambiguous titles alike.
    for (const char* title : {"", "  äpfel", " Äpfel  ", "\tÄpfel", "äpfel", "nothing"})
        EXPECT_EQ(index::lookup_title_to_id(t.vault.conn, title), index::resolve_title_to_id(t.vault.conn, title)) << title;
    EXPECT_EQ(index::id_for_path(t.vault.conn, "notes/umlaut01.md"), "umlaut01");
    EXPECT_EQ(index::id_for_path(t.vault.conn, "notes/none.md"), std::nullopt);
}

// The path column is unique, so a note indexed at a path that another id holds has to displace
// that row together with its full-text row and links.
TEST(IndexNote, StaleRowAtTheSamePathIsReplaced) {
    TempVault t;
    // A file without front matter reads with a new id every time.
    auto path = t.put("plain.md", "just text [[Other]]");
    index::index_note(t.vault, Note::read(path));
    // Reads the same file again, which yields a different id, so the index sees a second note at
    // the path of the first.
    Note second = Note::read(path);
    index::index_note(t.vault, second);
    EXPECT_EQ(column(t.vault, "SELECT id FROM note_files"), std::vector<std::string>{second.frontmatter.id});
    EXPECT_EQ(column(t.vault, "SELECT note_id FROM notes_fts"), std::vector<std::string>{second.frontmatter.id});
    EXPECT_EQ(column(t.vault, "SELECT source_id FROM links"), std::vector<std::string>{second.frontmatter.id});

    // A new note at the path of a soft-deleted one.
    t.add("gone0001", "Gone", "");
    t.vault.delete_note("gone0001");
    Note other;
    other.frontmatter.id = "new00001";
    other.frontmatter.title = "New";
    // The path is set by hand to the deleted note's file, so the id new00001 does not match the
    // file name. The soft-deleted row still occupies the unique path and must go before the new
    // one can be stored.
    other.path = t.root / "notes" / "gone0001.md";
    t.vault.write_note(other);
    EXPECT_EQ(index::id_for_path(t.vault.conn, "notes/gone0001.md"), "new00001");
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files WHERE id = 'gone0001'"), 0);
}

// A soft-deleted note keeps its row but is not found by search; indexing it again clears the
// deletion mark and makes its words searchable.
TEST(IndexNote, SoftDeletedNoteComesBack) {
    TempVault t;
    Note note = t.add("back0001", "Back", "words here");
    t.vault.delete_note("back0001");
    EXPECT_EQ(index::fts_search(t.vault.conn, "words", 10).size(), 0u);
    index::index_note(t.vault, note);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(index::fts_search(t.vault.conn, "words", 10).size(), 1u);
}

// Links are resolved with all notes known. a.md links to a title whose file lies in a subfolder,
// and that file links back under a different case, so neither order of reading alone would resolve
// both.
TEST(IndexRebuild, ResolvesLinksAgainstTheWholeVault) {
    TempVault t;
    t.put("a.md", note_text("a", "Alpha", "see [[Zed]] and [[Nobody]]"));
    t.put("sub/z.md", note_text("z", "Zed", "back to [[alpha]]"));
    t.put("plain.md", "no front matter");
    // A row without a file behind it has to disappear in the rebuild.
    index_only(t, "old00001", "Leftover", "");
    t.vault.rebuild_index();
    // The note without front matter gets an id that cannot be known beforehand, so it is left out
    // by its path and the others are compared by id.
    EXPECT_EQ(column(t.vault, "SELECT id FROM note_files WHERE id != (SELECT id FROM note_files WHERE path = "
                              "'notes/plain.md') ORDER BY id"),
              (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(index::path_for_id(t.vault.conn, "z"), "notes/sub/z.md");
    // Ordered by target title, Nobody comes before Zed, so the null comes first.
    EXPECT_EQ(column(t.vault, "SELECT target_id FROM links WHERE source_id = 'a' ORDER BY target_title"),
              (std::vector<std::string>{"NULL", "z"}));
    EXPECT_EQ(index::count_unresolved_links(t.vault.conn), 1);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM notes_fts"), 3);
}

// A rebuild carries on past files it cannot read and reports how many there were, along with the
// first error. Each round puts one bad file between good ones and checks both the reporting and
// the throwing form.
TEST(IndexRebuild, UnreadableNotesArePassedOverAndTheFirstReported) {
    TempVault t;
    t.put("a.md", note_text("a", "Alpha", "body [[Bee]]"));
    t.put("z.md", note_text("z", "Zed", "body"));

    // Each bad file sorts between the two good ones: both are indexed all the same, with their
    // link resolved, and the bad file's error names it.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"m.md", "---\ntitle: x\n"},                                // unclosed front matter
        {"m.md", std::string("---\nid: m\ntitle: caf\xe9\n---\n")},  // Latin-1, not UTF-8
        {"m.md", note_text("../escape", "Escape", "")},            // unsafe id
    };
    // One expected message for each entry of bad, in the same order. In the second case the byte
    // E9 would begin a longer UTF-8 sequence but is followed by a line break, so the text cannot
    // be decoded.
    const std::vector<std::string> errors = {"unclosed frontmatter", "IO error: stream did not contain valid UTF-8",
                                             "unsafe note id"};
    for (size_t i = 0; i < bad.size(); ++i) {
        auto path = t.put(bad[i].first, bad[i].second);
        t.put("b.md", note_text("b", "Bee", "body"));
        index::RebuildReport report = index::rebuild_readable(t.vault);
        EXPECT_EQ(report.unreadable, 1u) << i;
        try {
            // The report carries the error as an exception pointer, so rethrowing it is the way to
            // reach its type and the path and count it holds.
            std::rethrow_exception(report.first_error);
        } catch (const QuilleryError& e) {
            EXPECT_NE(std::string(e.what()).find(errors[i]), std::string::npos) << i << e.what();
            EXPECT_EQ(e.note_file(), "notes/m.md");
            EXPECT_EQ(e.unreadable_notes(), 1u);
        }
        EXPECT_EQ(column(t.vault, "SELECT id FROM note_files ORDER BY id"), (std::vector<std::string>{"a", "b", "z"}));
        // b.md is read before the bad file and holds the target of the link in a.md, so a resolved
        // link shows that linking still took place after the failure.
        EXPECT_EQ(column(t.vault, "SELECT target_id FROM links WHERE source_id = 'a'"), std::vector<std::string>{"b"});
        EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM notes_fts"), 3);
        EXPECT_EQ(quillery_test::read_bytes(path), bad[i].second);  // never touched
        // The throwing form indexes the same and then reports the note.
        EXPECT_NE(error_of([&] { t.vault.rebuild_index(); }).find(errors[i]), std::string::npos) << i;
        EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files"), 3);
        // Removed before the next round, so each round has exactly one unreadable note.
        fs::remove(path);
    }
    t.put("n.md", "---\ntitle: x\n");
    t.put("o.md", "---\ntitle: y\n");
    // Two bad files are both counted, though only the first error is kept.
    index::RebuildReport two = index::rebuild_readable(t.vault);
    EXPECT_EQ(two.unreadable, 2u);
    fs::remove(t.root / "notes" / "n.md");
    fs::remove(t.root / "notes" / "o.md");
    EXPECT_EQ(index::rebuild_readable(t.vault).unreadable, 0u);
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM note_files"), 3);
}

// A rebuild that cannot write must leave the earlier rows as they were.
TEST(IndexRebuild, ADatabaseFailureLeavesThePreviousIndex) {
    TempVault t;
    t.put("a.md", note_text("a", "Alpha", "body"));
    t.vault.rebuild_index();
    // Another connection holds the write lock past the busy wait.
    SQLite::Database other((t.root / ".ulvo-quillery" / "index.db").string(), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. SQLite allows one
    // writer at a time, so the rebuild cannot get the lock until the rollback.
    other.exec("BEGIN IMMEDIATE");
    t.put("b.md", note_text("b", "Bee", "body"));
    // Cuts the wait for the lock to 50 milliseconds, so the failure comes quickly.
    t.vault.conn.exec("PRAGMA busy_timeout=50");
    EXPECT_NE(error_of([&] { t.vault.rebuild_index(); }).find("database error"), std::string::npos);
    other.exec("ROLLBACK");
    // b.md was on disk when the rebuild ran, so its absence here shows that nothing of the failed
    // rebuild was kept.
    EXPECT_EQ(column(t.vault, "SELECT id FROM note_files"), std::vector<std::string>{"a"});
}

// The stored JSON is read strictly: if any part of it is malformed or not a string, the note has
// no tags at all instead of the ones that could be read. For example, a followed by the number 1
// gives an empty list, not a.
TEST(IndexQueries, TagsOfTheNoteListAsTheJsonReads) {
    TempVault t;
    index_only(t, "n1", "One", "");
    // Each stored text, and the tags the note list shows for it (none for what is no array of
    // strings).
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"(["a","b"])", {"a", "b"}},
        {R"([])", {}},
        {R"( [ "a" , "b c" ] )", {"a", "b c"}},
        {"[\n\t\"x\"\r]", {"x"}},
        {R"([""])", {""}},
        {R"(["a\"b"])", {"a\"b"}},
        {R"(["\u00e9t\u00e9"])", {"\u00e9t\u00e9"}},
        {"[\"\u00e9t\u00e9\"]", {"\u00e9t\u00e9"}},
        {"[\"\xff\"]", {}},
        {"[\"a\tb\"]", {}},
        {R"(["a",])", {}},
        {R"(["a" "b"])", {}},
        {R"(["a"] x)", {}},
        {R"(["a")", {}},
        {R"(["a",1])", {}},
        {R"({"a":1})", {}},
        {R"("a")", {}},
        {"", {}},
    };
    for (const auto& [stored, tags] : cases) {
        SQLite::Statement set(t.vault.conn, "UPDATE note_files SET tags_json = ?1 WHERE id = 'n1'");
        set.bind(1, stored);
        set.exec();
        const auto rows = index::list_note_summaries(t.vault.conn, NoteSort::Updated);
        // Unreadable tags must not cost the note its place in the list.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].tags, tags) << stored;
    }
}

// Checks the order of the note list, the recent notes and the graph nodes, and that the deleted
// note is absent from all of them although it has the latest time.
TEST(IndexQueries, SortsAndNodes) {
    TempVault t;
    index_only(t, "n1", "Banana", "", "2025-01-02T00:00:00+00:00", "Fruit/Yellow");
    index_only(t, "n2", "Apple", "", "2025-01-03T00:00:00+00:00");
    index_only(t, "n3", "apricot", "", "2025-01-01T00:00:00+00:00");
    index_only(t, "n4", "Gone", "", "2025-01-04T00:00:00+00:00");
    t.vault.delete_note("n4");
    // Valid JSON, but an array of a number instead of strings, so the note is listed without tags.
    SQLite::Statement bad(t.vault.conn, "UPDATE note_files SET tags_json = '[1]' WHERE id = 'n2'");
    bad.exec();
    SQLite::Statement good(t.vault.conn, "UPDATE note_files SET tags_json = '[\"x\",\"y\"]' WHERE id = 'n1'");
    good.exec();

    // A generic lambda, since summaries, nodes and recent notes are different types that share an
    // id field.
    auto ids = [](const auto& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(index::list_note_summaries(t.vault.conn, NoteSort::Updated)),
              (std::vector<std::string>{"n2", "n1", "n3"}));
    auto by_title = list_note_summaries_from_vault(t.vault, NoteSort::Title);
    // Sorting by title ignores case, giving Apple, apricot, Banana. The graph nodes below sort by
    // bytes, giving Apple, Banana, apricot.
    EXPECT_EQ(ids(by_title), (std::vector<std::string>{"n2", "n3", "n1"}));
    EXPECT_TRUE(by_title[0].tags.empty());
    EXPECT_EQ(by_title[2].tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(by_title[2].path, "notes/Fruit/Yellow/n1.md");

    auto nodes = graph_nodes_from_vault(t.vault);  // byte order: capitals first
    EXPECT_EQ(ids(nodes), (std::vector<std::string>{"n2", "n1", "n3"}));
    // The folder is the part of the path between notes/ and the file name, and empty for a note
    // directly in notes/.
    EXPECT_EQ(nodes[1].folder, "Fruit/Yellow");
    EXPECT_EQ(nodes[0].folder, "");

    EXPECT_EQ(ids(index::recent_notes(t.vault.conn, 2)), (std::vector<std::string>{"n2", "n1"}));
    EXPECT_TRUE(index::recent_notes(t.vault.conn, 0).empty());
}

// Covers which notes a search finds, the marks in the excerpt, the limit, and the error for a
// query that FTS5 cannot parse.
TEST(IndexQueries, FullTextSearch) {
    TempVault t;
    index_only(t, "s1", "Kiwi", "Nothing about the fruit here, only a long story about other words entirely.");
    index_only(t, "s2", "Other", "Start. The kiwi bird lives in a place far away.");
    index_only(t, "s3", "Third", "kiwi kiwi kiwi");
    index_only(t, "s4", "Fourth", "kiwi once");
    t.vault.delete_note("s4");

    auto hits = index::fts_search(t.vault.conn, "\"kiwi\"*", 10);
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& h : hits) EXPECT_NE(h.id, "s4");
    for (const auto& h : hits) {
        ASSERT_TRUE(h.snippet);
        if (h.id == "s1") {
            EXPECT_EQ(h.snippet->find("**"), std::string::npos);  // title-only match
        } else if (h.id == "s3") {
            // snippet() marks each match on its own, even when matches stand side by side.
            EXPECT_EQ(*h.snippet, "**kiwi** **kiwi** **kiwi**");
        } else {
            EXPECT_EQ(h.path, "notes/s2.md");
        }
    }
    EXPECT_EQ(index::fts_search(t.vault.conn, "kiwi", 1).size(), 1u);
    try {
        // The match text is handed to FTS5 as a query expression, so an unclosed quote is a syntax
        // error. It has to surface as a database error and not as an empty result.
        index::fts_search(t.vault.conn, "\"unbalanced", 5);
        FAIL();
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Db);
    }

    // The match is the 53rd word, after 26 single and 26 double letters. An excerpt holds 32
    // tokens, so it has to begin with an ellipsis to reach that far.
    index_only(t, "s5", "Long", "a b c d e f g h i j k l m n o p q r s t u v w x y z aa bb cc dd ee ff gg hh ii "
                                "jj kk ll mm nn oo pp qq rr ss tt uu vv ww xx yy zz target ends");
    auto cut = index::fts_search(t.vault.conn, "target", 5);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].snippet->rfind("…", 0), 0u);
    EXPECT_NE(cut[0].snippet->find("**target**"), std::string::npos);
}

// Compares fts_search with ranked_join for many queries and limits, including the order among rows
// of equal rank.
TEST(IndexQueries, FullTextSearchGivesTheRankedJoinRowForRow) {
    TempVault t;
    // Few words, so that many notes score the same and their order among each other shows.
    const char* words[] = {"ka", "kalo", "kami", "lo", "lomi", "mi", "tor"};
    // The output of mt19937 is fixed by the C++ standard, and plain remainders are used instead of
    // distributions, which are not, so the notes are the same on each platform.
    std::mt19937 rng(5);
    for (int i = 0; i < 240; ++i) {
        std::string body;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int w = 0; w < n; ++w) body += std::string(words[rng() % 7]) + " ";
        index_only(t, "note" + std::to_string(1000 + i), "Title " + std::to_string(i % 9), body);
    }
    // The best-ranked rows have no live note: soft-deleted behind the full-text row's back, or no
    // note row at all. The join passes over them.
    for (int i = 0; i < 30; ++i) index_only(t, "dead" + std::to_string(1000 + i), "Dead", "ka ka ka kalo lo");
    // Only note_files is changed here, so the full-text rows of these 30 notes still match and
    // rank high. A search that applied its limit before passing over them would return too few
    // rows.
    t.vault.conn.exec("UPDATE note_files SET deleted_at = '2025-01-01 00:00:00' WHERE id LIKE 'dead%'");
    // Neither row can join: no note has the id nowhere, and a null id equals nothing.
    t.vault.conn.exec("INSERT INTO notes_fts (note_id, title, body) VALUES ('nowhere', 'Gone', 'ka ka ka ka'), "
                      "(NULL, 'Null', 'ka ka ka ka lo')");
    t.vault.delete_note("note1003");

    for (const std::string match : {"\"k\"*", "\"ka\"*", "\"kal\"*", "\"ka\"* AND \"lo\"*", "\"tor\"*", "\"t\"*",
                                    "\"title\"*", "\"zz\"*"}) {
        // The limits lie on both sides of the 30 dead notes and go past the number of live ones;
        // -1 asks for all rows.
        for (int64_t limit : {1, 2, 7, 20, 45, 200, 1000, -1}) {
            EXPECT_EQ(hit_rows(index::fts_search(t.vault.conn, match, limit)), hit_rows(ranked_join(t.vault, match, limit)))
                << match << " limit " << limit;
        }
    }
    EXPECT_TRUE(index::fts_search(t.vault.conn, "\"ka\"*", 0).empty());
}

// quillery_rank must equal bm25 exactly, not nearly, because the smallest difference could swap
// two rows that bm25 counts as equal.
TEST(IndexQueries, SearchRankIsBm25ToTheLastBit) {
    TempVault t;
    // Lengths whose size records need one, two and three bytes a column; matches in the title
    // only, the body only, both; phrases of two words.
    std::mt19937 rng(11);
    const char* words[] = {"kiwi", "kea", "kiwano", "moa", "tui", "weka"};
    for (int i = 0; i < 60; ++i) {
        // Each word is one token, so the bodies have 1 to 20, 840 to 1543 and 25440 to 29449
        // tokens. A varint holds up to 127 in one byte and up to 16383 in two, so the three groups
        // need one, two and three bytes.
        const int n = i < 20 ? 1 + i : i < 40 ? 100 + 37 * i : 17000 + 211 * i;
        std::string body;
        // A full stop follows each thirteenth word, so the bodies have sentences as well as words.
        for (int w = 0; w < n; ++w) body += std::string(words[rng() % 6]) + (w % 13 == 12 ? ". " : " ");
        index_only(t, "rank" + std::to_string(1000 + i), i % 4 ? "Kiwi and moa" : "Other", body);
    }
    for (const std::string match : {"\"k\"*", "\"kiwi\"*", "\"ki\"* AND \"mo\"*", "\"kea moa\"", "\"kiwi\" OR \"tui\"*",
                                    "\"other\"*", "\"weka\"* AND \"kiwano\"*"}) {
        // The function is called in both of its forms: with the size record joined from FTS5's
        // docsize table, and without it. Both must give the same value as bm25.
        SQLite::Statement st(t.vault.conn,
                             "SELECT bm25(notes_fts), quillery_rank(notes_fts, d.sz), quillery_rank(notes_fts) FROM "
                             "notes_fts f LEFT JOIN notes_fts_docsize d ON d.id = f.rowid WHERE notes_fts MATCH ?1");
        st.bind(1, match);
        int rows = 0;
        while (st.executeStep()) {
            const double bm25 = st.getColumn(0).getDouble();
            const double joined = st.getColumn(1).getDouble();
            // Compares the bytes of the doubles, which is stricter than ==, since == treats 0.0
            // and -0.0 as equal.
            EXPECT_EQ(std::memcmp(&bm25, &joined, sizeof bm25), 0) << match << " row " << rows;
            const double own = st.getColumn(2).getDouble();
            EXPECT_EQ(std::memcmp(&bm25, &own, sizeof bm25), 0) << match << " row " << rows;
            ++rows;
        }
        // A query that matched nothing would pass the loop without comparing anything.
        EXPECT_GT(rows, 0) << match;
    }
}

// A size record holds one varint per column, and the function gives their sum, or nothing when the
// record does not hold exactly the expected number of columns.
TEST(IndexQueries, SizeRecordsReadAsFts5WritesThem) {
    struct Case {
        std::vector<unsigned char> bytes;
        int columns;
        std::optional<int> tokens;
    };
    // Each byte carries seven bits, highest group first, and a set top bit means that another byte
    // follows. So 81 00 is 1 * 128 + 0 = 128, and with the columns 0 and 5 the sum is 133. In the
    // same way 81 80 00 is 1 * 128 * 128 = 16384, and one more makes 16385.
    const Case cases[] = {
        {{0x00, 0x01, 0x02}, 3, 3},
        {{0x00, 0x81, 0x00, 0x05}, 3, 133},                 // 128 in two bytes
        {{0x00, 0x01, 0x81, 0x80, 0x00}, 3, 16385},         // 16384 in three bytes
        {{0x00, 0x8f, 0xff, 0xff, 0xff, 0x7f, 0x00}, 3, -1},  // 2^32 - 1, kept as FTS5's int keeps it
        // Two columns of 2^31 - 1: the sum wraps as FTS5's int sum does (a forged index file).
        {{0x87, 0xff, 0xff, 0xff, 0x7f, 0x87, 0xff, 0xff, 0xff, 0x7f}, 2, -2},
        {{0x00, 0x01}, 3, std::nullopt},                    // a column short
        {{0x00, 0x01, 0x02, 0x03}, 3, std::nullopt},        // a byte over
        {{0x00, 0x01, 0x81}, 3, std::nullopt},              // a varint cut off
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        // For the last case the length is 0 and data() may be null, so the bytes must not be read
        // there.
        EXPECT_EQ(ranked_search::size_record_tokens(c.bytes.data(), static_cast<int>(c.bytes.size()), c.columns), c.tokens)
            << c.bytes.size() << " bytes";
    }
}

// snippet() itself on one row, for comparison.
std::optional<std::string> sqlite_snippet(TempVault& t, const std::string& id, const std::string& match) {
    // Gives nothing when the note does not match, which differs from a matching note with an empty
    // excerpt.
    SQLite::Statement st(t.vault.conn,
                         "SELECT snippet(notes_fts, 2, '**', '**', '…', 32) FROM notes_fts WHERE notes_fts MATCH ?1 "
                         "AND note_id = ?2");
    st.bind(1, match);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getString();
}

// Below the bounds on matches and text size, a hit's excerpt must be exactly what snippet()
// returns for that row.
TEST(IndexQueries, ExcerptsOfOrdinaryNotesAreSnippetsOwn) {
    TempVault t;
    std::string many_lines;
    // At five tokens a line this makes 2000 tokens before the first match, far more than one
    // excerpt holds.
    for (int i = 0; i < 400; ++i) many_lines += "Line " + std::to_string(i) + " of the log. ";
    const std::vector<std::pair<std::string, std::string>> notes = {
        {"Kiwi", "kiwi"},
        {"Start", "Start. The kiwi bird lives in a place far away. Later, more kiwis."},
        {"Title only", "nothing about it"},
        {"Log", many_lines + " kiwi at the end, kiwi twice."},
        // 900 matches: still below the bound, still snippet()'s excerpt.
        {"Dense", [] { std::string b; for (int i = 0; i < 900; ++i) b += i % 50 ? "kiwi " : "kiwi. "; return b; }()},
        {"Unicode", "Ärger über Kiwis: „kiwi“ — ja, 🥝 kiwi!"},
    };
    // The entry called Title only is indexed under the title Kiwi title, so it matches by its
    // title while its body has no match to mark.
    for (size_t i = 0; i < notes.size(); ++i)
        index_only(t, "ord" + std::to_string(i), notes[i].first == "Title only" ? "Kiwi title" : notes[i].first,
                   notes[i].second);
    for (const std::string match : {"\"kiwi\"*", "\"kiwi\"* AND \"the\"*", "\"line\"* AND \"kiwi\"*"}) {
        for (const auto& hit : index::fts_search(t.vault.conn, match, 50)) {
            EXPECT_EQ(hit.snippet, sqlite_snippet(t, hit.id, match)) << hit.id << " " << match;
        }
    }
}

// Past the bounds the excerpt is a window around the first match, no longer snippet()'s own.
// Checked here are many matches, a large text, and a match at the very end of a large text.
TEST(IndexQueries, NotesWithTooManyMatchesOrTooMuchTextGetABoundedExcerpt) {
    TempVault t;
    // More matches than the bound: a window around the first one.
    std::string dense = "Opening words before any match. ";
    // The expected excerpt below holds 32 tokens: the five opening words and 27 times kiwi. Unlike
    // in snippet()'s excerpts, a run of adjacent matches is put inside one pair of marks.
    for (int i = 0; i < 1200; ++i) dense += "kiwi ";
    index_only(t, "dense001", "Dense", dense);
    // Over the size bound, its match some way in.
    std::string big;
    for (int i = 0; big.size() < 400 * 1024; ++i) big += "word" + std::to_string(i) + " ";
    big += "the kiwi is here, the end.";
    // Drops the closing phrase, so the huge0001 note has its only match where it is inserted
    // below.
    const std::string filler = big.substr(0, big.find("the kiwi"));
    // The cut at 102400 bytes falls exactly between two words. word0 to word9999 take 60 + 630 +
    // 7200 + 81000 = 88890 bytes, and the next 1351 words of 10 bytes each make up the rest. The
    // search for " a **kiwi** appears. word" relies on this, so changing the filler or the offset
    // can break it.
    index_only(t, "huge0001", "Huge", "Intro sentence. " + filler.substr(0, 100 * 1024) + "a kiwi appears. " +
                                          filler.substr(100 * 1024));
    // A 5 MB note whose only match is its last words.
    std::string far;
    for (int i = 0; far.size() < (5u << 20); ++i) far += "word" + std::to_string(i) + " ";
    far += "the kiwi is here, the end.";
    index_only(t, "huge0002", "Far", far);

    std::map<std::string, std::string> excerpt;
    for (const auto& hit : index::fts_search(t.vault.conn, "\"kiwi\"*", 10)) excerpt[hit.id] = hit.snippet.value_or("<none>");
    ASSERT_EQ(excerpt.size(), 3u);
    EXPECT_EQ(excerpt["dense001"],
              "Opening words before any match. **kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi "
              "kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi**…");
    const std::string& huge = excerpt["huge0001"];
    // The text goes on both before and after the window, so there is an ellipsis at each end.
    EXPECT_TRUE(huge.starts_with("…")) << huge;
    EXPECT_TRUE(huge.ends_with("…")) << huge;
    EXPECT_NE(huge.find(" a **kiwi** appears. word"), std::string::npos) << huge;
    const std::string& end = excerpt["huge0002"];
    EXPECT_TRUE(end.starts_with("…word")) << end;
    // The window reaches the last word, so no ellipsis follows it, and the closing full stop is
    // not part of the excerpt.
    EXPECT_TRUE(end.ends_with(" the **kiwi** is here, the end")) << end;

    // The same hits with and without excerpts.
    SQLite::Statement plain(t.vault.conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"kiwi\"*'");
    plain.executeStep();
    EXPECT_EQ(plain.getColumn(0).getInt(), 3);
}

// Follows links between notes indexed in a chosen order, one of them deleted afterwards.
TEST(IndexQueries, BacklinksOutgoingAndUnresolved) {
    TempVault t;
    // No note is called Later Note yet, so this link is stored as unresolved and stays so after
    // ccc00001 is indexed.
    index_only(t, "aaa00001", "Zeta", "[[Later Note]] [[missing b]] [[Missing A]]");
    index_only(t, "bbb00001", "alpha", "ulvo-quillery://ccc00001 [[later note]]");
    index_only(t, "ccc00001", "Later Note", "[[Zeta]]");  // created after the links to it
    index_only(t, "ddd00001", "Deleted", "ulvo-quillery://ccc00001 [[Nope]]");
    t.vault.delete_note("ddd00001");

    // Backlinks by id (bbb) and by the current title of an unresolved row (aaa), each once.
    EXPECT_EQ(ids_of(list_backlinks_from_vault(t.vault, "ccc00001")), (std::vector<std::string>{"bbb00001", "aaa00001"}));
    EXPECT_EQ(ids_of(index::list_backlinks(t.vault.conn, "aaa00001")), std::vector<std::string>{"ccc00001"});
    EXPECT_TRUE(index::list_backlinks(t.vault.conn, "nobody00").empty());

    auto unresolved = index::list_unresolved_links(t.vault.conn);
    // Sorted by source title and then by target title, both without regard to case. The links to
    // Later Note are still listed although the note exists by now, and the deleted note's [[Nope]]
    // is left out, which also makes the count 4.
    std::vector<UnresolvedLinkRow> expected = {
        {"bbb00001", "alpha", "notes/bbb00001.md", "later note"},
        {"aaa00001", "Zeta", "notes/aaa00001.md", "Later Note"},
        {"aaa00001", "Zeta", "notes/aaa00001.md", "Missing A"},
        {"aaa00001", "Zeta", "notes/aaa00001.md", "missing b"},
    };
    EXPECT_EQ(unresolved, expected);
    EXPECT_EQ(index::count_unresolved_links(t.vault.conn), 4);

    // The deleted note's rows still show as edges and as its own outgoing links.
    auto edges = graph_edges_from_vault(t.vault);
    EXPECT_NE(std::find(edges.begin(), edges.end(), GraphEdge{"ddd00001", "ccc00001"}), edges.end());
    EXPECT_EQ(list_outgoing_from_vault(t.vault, "ddd00001").size(), 2u);
}

// Finds the notes whose links may concern a given note: those that point to its id and those with
// an unresolved link carrying its title. A link already resolved to another note of the same title
// does not count.
TEST(IndexQueries, SourcesLinkingToANoteSkipOtherTargets) {
    TempVault t;
    index_only(t, "yyy00001", "Old", "");
    index_only(t, "zzz00001", "Z", "[[Old]]");         // resolved to yyy
    index_only(t, "xxx00001", "Old", "");              // a second note with the same title
    index_only(t, "www00001", "W", "[[ old ]]");       // ambiguous now: unresolved
    index_only(t, "vvv00001", "V", "ulvo-quillery://xxx00001 [[Old]]");
    index_only(t, "uuu00001", "U", "[[Old]]");
    t.vault.delete_note("uuu00001");
    // vvv00001 links by id as well as by title and is listed once. zzz00001 is missing because its
    // link went to yyy00001 while that was the only note called Old.
    EXPECT_EQ(index::source_ids_linking_to(t.vault.conn, "xxx00001", "Old"),
              (std::vector<std::string>{"vvv00001", "www00001"}));
    // For yyy00001 the resolved link of zzz00001 counts by its id, and the two unresolved ones
    // count by title, compared without regard to case.
    EXPECT_EQ(index::source_ids_linking_to(t.vault.conn, "yyy00001", "old"),
              (std::vector<std::string>{"vvv00001", "www00001", "zzz00001"}));
}

// Collects the meta keys of all notes into one sorted list in which keys that differ only in case
// appear once.
TEST(IndexQueries, MetaKeys) {
    TempVault t;
    Note a;
    a.frontmatter = {"m1", "A", {}, {{"Due", "1"}, {"ticket", "2"}}, std::nullopt, std::nullopt, "U", {}};
    a.path = t.root / "notes" / "m1.md";
    Note b = a;
    b.frontmatter.id = "m2";
    b.frontmatter.metas = {{"due", "3"}, {"review", "4"}};
    // The copy needs its own path as well as its own id, since indexing it at the same path would
    // replace the first note's row.
    b.path = t.root / "notes" / "m2.md";
    index::index_note(t.vault, a);
    index::index_note(t.vault, b);
    index_only(t, "m3", "C", "");
    // Metas that are no JSON must be passed over without failing the query for the other notes.
    SQLite::Statement bad(t.vault.conn, "UPDATE note_files SET metas_json = 'nope' WHERE id = 'm3'");
    bad.exec();
    auto keys = index::list_meta_keys(t.vault.conn);
    ASSERT_EQ(keys.size(), 3u);
    // Either spelling may stand for the merged key; the test leaves open which.
    EXPECT_TRUE(keys[0] == "Due" || keys[0] == "due");
    EXPECT_EQ(keys[1], "review");
    EXPECT_EQ(keys[2], "ticket");
}

// Edges are walked in both directions, the shortest chain wins, and no connection gives no value
// instead of an empty path.
TEST(IndexQueries, ShortestPath) {
    using E = std::vector<GraphEdge>;
    using P = std::vector<std::string>;
    // The second edge is walked against its direction, from b to c.
    EXPECT_EQ(index::shortest_path(E{{"a", "b"}, {"c", "b"}}, "a", "c"), (P{"a", "b", "c"}));
    // A note reaches itself even when there are no edges at all.
    EXPECT_EQ(index::shortest_path(E{}, "a", "a"), (P{"a"}));
    EXPECT_EQ(index::shortest_path(E{{"a", "b"}}, "a", "z"), std::nullopt);
    EXPECT_EQ(index::shortest_path(E{}, "a", "b"), std::nullopt);
    EXPECT_EQ(index::shortest_path(E{{"a", "b"}, {"c", "d"}}, "a", "d"), std::nullopt);
    // Ties go to the neighbour met first in edge order.
    EXPECT_EQ(index::shortest_path(E{{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, "a", "d"), (P{"a", "b", "d"}));
    EXPECT_EQ(index::shortest_path(E{{"a", "c"}, {"a", "b"}, {"b", "d"}, {"c", "d"}}, "a", "d"), (P{"a", "c", "d"}));
    // Of the edges at a, the one to b comes before the one from c in the list, so b is tried
    // first, although the edges of c and d appear earlier.
    EXPECT_EQ(index::shortest_path(E{{"d", "c"}, {"b", "d"}, {"a", "b"}, {"c", "a"}}, "a", "d"), (P{"a", "b", "d"}));
    // An edge from a note to itself must neither trap the search nor appear in the path.
    EXPECT_EQ(index::shortest_path(E{{"a", "a"}, {"a", "b"}}, "b", "a"), (P{"b", "a"}));
}

// Links resolved while indexing must get the same answer as a lookup of the same title on its own,
// also for titles made of characters that are special in search queries.
TEST(IndexNote, LinkResolutionAgreesWithTheTitleLookup) {
    TempVault t;
    const std::vector<std::string> titles = {"Plain Title", "quote \"inside\" it", "  spaced  ", "***",
                                             "Äpfel 1",     "x_y",                "tab\tin",    "dup"};
    for (size_t i = 0; i < titles.size(); ++i) index_only(t, "target0" + std::to_string(i), titles[i], "");
    // Equals dup after folding, so both spellings are ambiguous.
    index_only(t, "dupe0001", "DUP", "");
    const std::vector<std::string> links = {"plain title", "PLAIN TITLE ", "Plain", "Title", "quote \"inside\" it",
                                            "spaced", "***", "**", "äpfel 1", "Äpfel 1", "x y", "x_y",
                                            "tab\tin", "dup", "nothing here"};
    std::string body;
    for (const auto& l : links) body += "[[" + l + "]] ";
    index_only(t, "source01", "Source", body);
    for (const auto& link : index::list_outgoing_links(t.vault.conn, "source01")) {
        ASSERT_TRUE(link.target_title);
        EXPECT_EQ(link.target_id, index::resolve_title_to_id(t.vault.conn, *link.target_title)) << *link.target_title;
        EXPECT_EQ(link.unresolved, !link.target_id);
    }
    // Spellings that differ only in case keep a row each, and so do links without a target, so no
    // link is lost.
    EXPECT_EQ(index::list_outgoing_links(t.vault.conn, "source01").size(), links.size());
    // The window's lookup through the title index gives the scan's answer, also for a title that
    // no link can carry.
    std::vector<std::string> asked = links;
    // Adds blank titles, the source note's own title, fragments of titles and a title with a
    // trailing line break, which is not trimmed.
    asked.insert(asked.end(), {"", "  ", "Source", "source ", "Dup", "quote", "\"", "Äpfel", "spaced\n"});
    for (const auto& title : asked)
        EXPECT_EQ(index::lookup_title_to_id(t.vault.conn, title), index::resolve_title_to_id(t.vault.conn, title)) << title;
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, "plain title"), "target00");
    EXPECT_EQ(index::resolve_title_to_id(t.vault.conn, "***"), "target03");

    // A note with more titles than one lookup statement takes.
    for (int i = 0; i < 120; ++i) index_only(t, "topic" + std::to_string(1000 + i), "Topic " + std::to_string(i), "");
    index_only(t, "topicdup", "topic 7", "");
    std::string many;
    // Asks for topic 0 to topic 149, while only 0 to 119 exist. Topic 7 has a second note and is
    // ambiguous, so 120 - 1 = 119 links are resolved.
    for (int i = 0; i < 150; ++i) many += "[[topic " + std::to_string(i) + "]] ";
    index_only(t, "source02", "Many", many);
    int resolved = 0;
    for (const auto& link : index::list_outgoing_links(t.vault.conn, "source02")) {
        EXPECT_EQ(link.target_id, index::resolve_title_to_id(t.vault.conn, *link.target_title)) << *link.target_title;
        resolved += link.target_id ? 1 : 0;
    }
    EXPECT_EQ(resolved, 119);
}

// Three spellings of one title stand far apart in the body, with a hundred other titles between
// them, and each must find the note.
TEST(IndexNote, SpellingsOfOneTitleInDifferentLookupStatementsStillResolve) {
    TempVault t;
    index_only(t, "target01", "Target", "");
    std::string body = "[[Target]] ";
    for (int i = 0; i < 100; ++i) body += "[[other " + std::to_string(i) + "]] ";
    body += "[[target]] [[  TARGET ]]";
    index_only(t, "source01", "Source", body);
    int to_target = 0;
    for (const auto& link : index::list_outgoing_links(t.vault.conn, "source01")) {
        if (link.target_id == "target01") ++to_target;
        else EXPECT_EQ(link.target_id, std::nullopt) << *link.target_title;
    }
    // Target, target and TARGET are stored as separate rows. If an answer were given only to the
    // first spelling, this count would be 1.
    EXPECT_EQ(to_target, 3);
    EXPECT_EQ(index::list_unresolved_links(t.vault.conn).size(), 100u);
}

// Repeats the comparison with the title lookup on random spellings, mixing unique, ambiguous and
// missing titles.
TEST(IndexNote, LinkResolutionAgreesWithTheTitleLookupOnRandomTitles) {
    TempVault t;
    // Titles with one note, titles with two (ambiguous), and words that name no note.
    const std::vector<std::string> single = {"Target", "alpha beta", "Gamma-ray", "x_y z", "Äpfel 7", "say \"hi\""};
    const std::vector<std::string> doubled = {"Twin", "pair of words"};
    int n = 0;
    auto id = [&] { return "note" + std::to_string(1000 + n++); };
    for (const auto& title : single) index_only(t, id(), title, "");
    for (const auto& title : doubled) {
        // Two notes per title, the second with spaces around it, which trimming removes, so both
        // count as the same title.
        index_only(t, id(), title, "");
        index_only(t, id(), " " + title + " ", "");
    }
    for (int i = 0; i < 150; ++i) index_only(t, id(), "Filler " + std::to_string(i), "");

    std::mt19937 rng(15);
    auto respell = [&](std::string title) {
        for (char& c : title) {
            // Flipping bit 0x20 switches the case of an ASCII letter: T is 54 in hex and becomes
            // 74, which is t. The cast is needed because isalpha takes no negative values, and the
            // bytes of Ä would be negative where char is signed.
            if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c = static_cast<char>(c ^ 0x20);
        }
        // Adds up to two spaces on each side, which trimming must remove again.
        return std::string(rng() % 3, ' ') + title + std::string(rng() % 3, ' ');
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<std::string> titles;
        for (int i = 0; i < 260; ++i) {
            switch (rng() % 4) {
            case 0: titles.push_back(respell(single[rng() % single.size()])); break;
            case 1: titles.push_back(respell(doubled[rng() % doubled.size()])); break;
            // Only filler 0 to 149 exist, so about a quarter of these links name no note.
            case 2: titles.push_back(respell("filler " + std::to_string(rng() % 200))); break;
            default: titles.push_back("missing " + std::to_string(rng() % 1000)); break;
            }
        }
        std::string body;
        for (const auto& title : titles) body += "[[" + title + "]] ";
        const std::string source = "source0" + std::to_string(round);
        index_only(t, source, "Source " + std::to_string(round), body);
        const auto links = index::list_outgoing_links(t.vault.conn, source);
        // Repeated spellings share a row, so there may be fewer links than the 260 written; the
        // bound keeps the comparison from running on a handful.
        ASSERT_GT(links.size(), 200u);
        for (const auto& link : links) {
            ASSERT_TRUE(link.target_title);
            EXPECT_EQ(link.target_id, index::resolve_title_to_id(t.vault.conn, *link.target_title))
                << "round " << round << ": [[" << *link.target_title << "]]";
            EXPECT_EQ(link.unresolved, !link.target_id);
        }
    }
}

// Replacing a note's full-text row must find the old row by its note id even where the rowid has
// been changed.
TEST(IndexNote, FullTextRowIsReplacedWhereverItLies) {
    TempVault t;
    Note note = t.add("fts00001", "Title", "first words");
    // A full-text row written under some other rowid is still replaced, not doubled.
    SQLite::Statement move(t.vault.conn, "UPDATE notes_fts SET rowid = rowid + 1000 WHERE note_id = 'fts00001'");
    move.exec();
    note.body = "second words";
    t.vault.write_note(note);
    EXPECT_EQ(column(t.vault, "SELECT body FROM notes_fts WHERE note_id = 'fts00001'"),
              std::vector<std::string>{"second words"});
    // A second write checks that the row stored by the replacement can itself be found and
    // replaced.
    note.body = "third words";
    t.vault.write_note(note);
    EXPECT_EQ(column(t.vault, "SELECT body FROM notes_fts WHERE note_id = 'fts00001'"),
              std::vector<std::string>{"third words"});
    // Looks for words of both earlier bodies, so a leftover entry in the full-text index would
    // show even if the table held a single row.
    EXPECT_EQ(index::fts_search(t.vault.conn, "first OR second", 10).size(), 0u);
}

// A symbolic link whose target does not exist is not a note; a real file of the same name
// elsewhere in the vault is used in its place.
TEST(IndexRebuild, LinkThatLeadsNowhereIsPassedOver) {
    TempVault t;
    fs::create_symlink("missing.md", t.root / "notes" / "x.md");
    t.put("sub/x.md", note_text("x", "Deeper", "body"));
    t.vault.rebuild_index();
    EXPECT_EQ(index::path_for_id(t.vault.conn, "x"), "notes/sub/x.md");

    // With nothing else of that name the id has no file, as reading it would say.
    fs::create_symlink("missing.md", t.root / "notes" / "y.md");
    // The rebuild raises the same error as reading the note would, but only after the other notes
    // are indexed, as the last check shows.
    EXPECT_EQ(error_of([&] { t.vault.rebuild_index(); }), "note not found: y");
    EXPECT_EQ(error_of([&] { t.vault.read_note("y"); }), "note not found: y");
    EXPECT_EQ(index::path_for_id(t.vault.conn, "x"), "notes/sub/x.md");
}

// Both files are named differently from the id they share, so neither has a better claim and the
// later one in order wins.
TEST(IndexRebuild, TwoFilesWithOneIdKeepTheLaterOne) {
    TempVault t;
    t.put("a.md", note_text("same0001", "First", "alpha [[Second]]"));
    t.put("b.md", note_text("same0001", "Second", "beta"));
    t.vault.rebuild_index();
    EXPECT_EQ(column(t.vault, "SELECT path || ' ' || title FROM note_files"),
              std::vector<std::string>{"notes/b.md Second"});
    EXPECT_EQ(column(t.vault, "SELECT body FROM notes_fts"), std::vector<std::string>{"beta"});
    // The link stood in the file that lost, so it must go along with that file's row and text.
    EXPECT_EQ(count(t.vault, "SELECT COUNT(*) FROM links"), 0);
    EXPECT_EQ(count(t.vault, "PRAGMA cache_size"), -2000);  // the rebuild's larger cache is given back
}

// A file that is not named after its id (a copy, a note moved under another's name) never takes
// the row of its id from the file named after it, whichever sorts first; once that file is
// gone, it does, and the rebuild chooses the same way.
TEST(IndexOwnership, TheFileNamedAfterTheIdKeepsItsRow) {
    // One name sorts before ref/n1.md and the other after it, so the outcome cannot come from the
    // order in which files are read.
    for (const std::string copy : {"a-copy.md", "zz-copy.md"}) {
        SCOPED_TRACE(copy);
        TempVault t;
        const std::string text = note_text("n1", "One", "body");
        t.put("ref/n1.md", text);
        t.put(copy, text);
        t.vault.rebuild_index();
        EXPECT_EQ(index::path_for_id(t.vault.conn, "n1"), "notes/ref/n1.md");
        // index_note returns false when it leaves the row with the file named after the id.
        EXPECT_FALSE(index::index_note(t.vault, Note::read(t.root / "notes" / copy)));
        EXPECT_EQ(index::path_for_id(t.vault.conn, "n1"), "notes/ref/n1.md");

        fs::remove(t.root / "notes/ref/n1.md");
        // With that file gone the copy may take the row, so the same call now returns true.
        EXPECT_TRUE(index::index_note(t.vault, Note::read(t.root / "notes" / copy)));
        EXPECT_EQ(index::path_for_id(t.vault.conn, "n1"), "notes/" + copy);
        t.vault.rebuild_index();
        EXPECT_EQ(index::path_for_id(t.vault.conn, "n1"), "notes/" + copy);
    }
}

// A note written at a path whose row another note held: that note's row follows its own file
// when it has one, instead of being dropped.
TEST(IndexOwnership, AStaleRowAtAPathFollowsItsNotesOwnFile) {
    TempVault t;
    t.put("n2.md", note_text("n2", "Two", "two"));
    // The index still has n2 at the path where n1 is now written.
    t.vault.conn.exec("INSERT INTO note_files (id, path, title, updated_at) VALUES ('n2', 'notes/n1.md', 'Two', 'x')");
    t.add("n1", "One", "one");
    EXPECT_EQ(index::path_for_id(t.vault.conn, "n1"), "notes/n1.md");
    // The row was moved to the note's own file, which frees the unique path for n1 without losing
    // n2 from the index.
    EXPECT_EQ(index::path_for_id(t.vault.conn, "n2"), "notes/n2.md");
}
