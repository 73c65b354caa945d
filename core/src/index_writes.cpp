// The index's writes: one note's rows, the rebuild of the whole index from the note files, and
// the write lock a run holds while it writes notes.
#include "quillery_core/index.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "path_parts.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <optional>
#include <string_view>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "index_parts.hpp"

namespace fs = std::filesystem;

namespace quillery_core {

namespace index {

namespace {

constexpr const char* UPSERT_NOTE_SQL =
    "INSERT INTO note_files (id, path, title, tags_json, metas_json, workspace_id, updated_at, deleted_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) ON CONFLICT(id) DO UPDATE SET path=excluded.path, "
    "title=excluded.title, tags_json=excluded.tags_json, metas_json=excluded.metas_json, "
    "workspace_id=excluded.workspace_id, updated_at=excluded.updated_at, deleted_at=NULL";
constexpr const char* DELETE_FTS_SQL = "DELETE FROM notes_fts WHERE note_id = ?1";
constexpr const char* INSERT_FTS_SQL = "INSERT INTO notes_fts (note_id, title, body) VALUES (?1, ?2, ?3)";
constexpr const char* INSERT_KEYED_FTS_SQL =
    "INSERT INTO notes_fts (rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* DELETE_LINKS_SQL = "DELETE FROM links WHERE source_id = ?1";
constexpr const char* INSERT_LINK_SQL =
    "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// A note's body, bound where it lies: SQLite reads it during the statement's step, while the note
// is alive, and a long body is not copied twice more on its way in.
void bind_body(SQLite::Statement& st, int index, const Note& note) { st.bindNoCopy(index, note.body); }

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& text) {
    if (text) st.bind(index, *text);
    else st.bind(index);
}

std::string tags_json(const Note& note) {
    try {
        return nlohmann::ordered_json(note.frontmatter.tags).dump();
    } catch (const nlohmann::json::exception& e) {
        throw_json(e.what());
    }
}

std::string metas_json(const Note& note) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (const auto& [key, value] : note.frontmatter.metas) obj[key] = value;
    try {
        return obj.dump();
    } catch (const nlohmann::json::exception& e) {
        throw_json(e.what());
    }
}

void upsert_note_row(SQLite::Statement& st, const Note& note, const std::string& path, const std::string& tags,
                     const std::string& metas) {
    const auto& fm = note.frontmatter;
    st.reset();
    bind_text(st, 1, fm.id);
    bind_text(st, 2, path);
    bind_text(st, 3, fm.title);
    bind_text(st, 4, tags);
    bind_text(st, 5, metas);
    bind_opt(st, 6, fm.workspace_id);
    bind_text(st, 7, fm.updated);
    st.exec();
}

void exec_with_id(SQLite::Database& conn, const char* sql, std::string_view id) {
    SQLite::Statement st(conn, sql);
    bind_text(st, 1, id);
    st.exec();
}

// The full-text row of a note takes the rowid of its note_files row, so that replacing it is a
// rowid lookup rather than a scan of every body (note_id is not indexed by FTS5). Should that
// rowid be taken, the row gets a fresh one and later replacements fall back to the scan.
void insert_fts_row(SQLite::Database& conn, SQLite::Statement& keyed, const Note& note, int64_t rowid) {
    keyed.reset();
    keyed.bind(1, static_cast<int64_t>(rowid));
    bind_text(keyed, 2, note.frontmatter.id);
    bind_text(keyed, 3, note.frontmatter.title);
    bind_body(keyed, 4, note);
    try {
        keyed.exec();
        return;
    } catch (const SQLite::Exception& e) {
        if ((e.getErrorCode() & 0xff) != SQLITE_CONSTRAINT) throw;
    }
    keyed.reset();
    SQLite::Statement plain(conn, INSERT_FTS_SQL);
    bind_text(plain, 1, note.frontmatter.id);
    bind_text(plain, 2, note.frontmatter.title);
    bind_body(plain, 3, note);
    plain.exec();
}

int64_t note_rowid(SQLite::Database& conn, std::string_view id) {
    SQLite::Statement st(conn, "SELECT rowid FROM note_files WHERE id = ?1");
    bind_text(st, 1, id);
    if (!st.executeStep()) throw SQLite::Exception("note row missing after upsert", SQLITE_INTERNAL);
    return st.getColumn(0).getInt64();
}

// Replaces the full-text row of a note that is already indexed: the keyed row is updated in
// place (one statement, one commit); when it is not there (a row written under another rowid)
// every row of the id is deleted by a scan and the caller inserts anew. True when updated.
bool update_fts_row(SQLite::Database& conn, const Note& note, int64_t rowid, bool scan_if_missing) {
    SQLite::Statement keyed(conn, "UPDATE notes_fts SET title = ?1, body = ?2 WHERE rowid = ?3 AND note_id = ?4");
    bind_text(keyed, 1, note.frontmatter.title);
    bind_body(keyed, 2, note);
    keyed.bind(3, static_cast<int64_t>(rowid));
    bind_text(keyed, 4, note.frontmatter.id);
    if (keyed.exec() > 0) return true;
    if (scan_if_missing) exec_with_id(conn, DELETE_FTS_SQL, note.frontmatter.id);
    return false;
}

// The link rows of one note in as few statements as the variable limit allows, so that a save
// commits them at once instead of once per row.
void insert_link_rows_batched(SQLite::Database& conn, std::string_view source_id, const std::vector<ParsedLink>& links) {
    constexpr size_t per_statement = 500;
    for (size_t start = 0; start < links.size(); start += per_statement) {
        size_t end = std::min(links.size(), start + per_statement);
        std::string sql = "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved) VALUES ";
        for (size_t i = start; i < end; ++i) sql += i == start ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
        SQLite::Statement st(conn, sql);
        int n = 0;
        for (size_t i = start; i < end; ++i) {
            const auto& link = links[i];
            bind_text(st, ++n, new_id());
            bind_text(st, ++n, source_id);
            bind_opt(st, ++n, link.target_id);
            bind_opt(st, ++n, link.target_title);
            bind_text(st, ++n, link.link_type);
            st.bind(++n, link.unresolved ? 1 : 0);
        }
        st.exec();
    }
}

void insert_link_rows(SQLite::Statement& st, std::string_view source_id, const std::vector<ParsedLink>& links) {
    for (const auto& link : links) {
        st.reset();
        bind_text(st, 1, new_id());
        bind_text(st, 2, source_id);
        bind_opt(st, 3, link.target_id);
        bind_opt(st, 4, link.target_title);
        bind_text(st, 5, link.link_type);
        st.bind(6, link.unresolved ? 1 : 0);
        st.exec();
    }
}

void drop_self_links(std::vector<ParsedLink>& links, std::string_view own_id) {
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const ParsedLink& l) { return l.target_id && *l.target_id == own_id; }),
                links.end());
}

}  // namespace

bool file_named_after(const fs::path& path, std::string_view id) {
    const std::string name = path.filename().string();
    return name.size() == id.size() + 3 && name.starts_with(id) && name.ends_with(".md");
}

bool row_kept_by_named_file(const Vault& vault, const Note& note) {
    const std::string& id = note.frontmatter.id;
    if (file_named_after(note.path, id)) return false;
    const std::optional<std::string> rel = path_for_id(vault.conn, id);
    if (!rel || *rel == index_path_text(vault.root, note.path)) return false;
    struct stat st;
    return file_named_after(fs::path(*rel), id) && ::stat((vault.root / *rel).c_str(), &st) == 0;
}

namespace {

// The row of note `other` holds `path`, whose file now holds another note. When `other` has a
// file of its own elsewhere, its row follows it there; otherwise the row goes (as a rebuild
// would have none for it).
void move_or_drop_stale_row(Vault& vault, const std::string& other, const std::string& path) {
    try {
        if (std::optional<fs::path> own = find_note_file(vault.notes_dir(), other);
            own && index_path_text(vault.root, *own) != path) {
            const Note found = Note::read(*own);
            if (found.frontmatter.id == other && index_note(vault, found)) return;
        }
    } catch (const QuilleryError&) {
        // An unsafe id or a file that does not read: no file of its own to follow.
    }
    db([&] {
        exec_with_id(vault.conn, DELETE_FTS_SQL, other);
        exec_with_id(vault.conn, DELETE_LINKS_SQL, other);
        exec_with_id(vault.conn, "DELETE FROM note_files WHERE id = ?1", other);
    });
}

}  // namespace

bool index_note(Vault& vault, const Note& note) {
    const std::string& id = note.frontmatter.id;
    require_safe_id(id);
    if (row_kept_by_named_file(vault, note)) return false;
    const std::string path = index_path_text(vault.root, note.path);
    const std::string tags = tags_json(note);
    const std::string metas = metas_json(note);
    SQLite::Database& conn = vault.conn;

    // A file read without front matter gets a new id each time, a new note may take the path of
    // a soft-deleted one, and a note's file may have been moved over another's: the row that
    // holds this path under another id is stale.
    std::vector<std::string> stale = db([&] {
        std::vector<std::string> ids;
        SQLite::Statement st(conn, "SELECT id FROM note_files WHERE path = ?1 AND id != ?2");
        bind_text(st, 1, path);
        bind_text(st, 2, id);
        while (st.executeStep()) ids.push_back(st.getColumn(0).getString());
        return ids;
    });
    for (const auto& old : stale) move_or_drop_stale_row(vault, old, path);

    db([&] {
        // A note seen for the first time has no full-text row to replace, and a soft delete
        // removed the row of a deleted one.
        std::optional<bool> was_live;
        {
            SQLite::Statement st(conn, "SELECT deleted_at IS NULL FROM note_files WHERE id = ?1");
            bind_text(st, 1, id);
            if (st.executeStep()) was_live = st.getColumn(0).getInt() != 0;
        }
        SQLite::Statement upsert(conn, UPSERT_NOTE_SQL);
        upsert_note_row(upsert, note, path, tags, metas);
        const int64_t rowid = note_rowid(conn, id);
        if (!was_live || !update_fts_row(conn, note, rowid, *was_live)) {
            SQLite::Statement fts(conn, INSERT_KEYED_FTS_SQL);
            insert_fts_row(conn, fts, note, rowid);
        }
        exec_with_id(conn, DELETE_LINKS_SQL, id);
    });

    std::vector<ParsedLink> links = parse_links_from_body(note.body, id);
    resolve_link_titles(conn, links);
    drop_self_links(links, id);
    db([&] { insert_link_rows_batched(conn, id, links); });
    return true;
}

void release_after_indexing(size_t body_bytes) {
    if (body_bytes >= kLongBody) malloc_trim(0);
}

bool is_indexed_as(Vault& vault, const Note& note) {
    const NoteFrontmatter& fm = note.frontmatter;
    if (!is_safe_id(fm.id)) return false;
    SQLite::Database& conn = vault.conn;
    const std::string path = index_path_text(vault.root, note.path);
    const std::string tags = tags_json(note);
    const std::string metas = metas_json(note);
    const bool rows_match = db([&] {
        SQLite::Statement row(conn,
                              "SELECT rowid, path, title, tags_json, metas_json, workspace_id, updated_at FROM "
                              "note_files WHERE id = ?1 AND deleted_at IS NULL");
        bind_text(row, 1, fm.id);
        if (!row.executeStep()) return false;
        if (row.getColumn(1).getString() != path || row.getColumn(2).getString() != fm.title ||
            row.getColumn(3).getString() != tags || row.getColumn(4).getString() != metas ||
            opt_text(row.getColumn(5)) != fm.workspace_id || row.getColumn(6).getString() != fm.updated)
            return false;
        // The full-text row lies under the note row's rowid (see insert_fts_row); one that does
        // not counts as out of step, and index_note puts it right.
        SQLite::Statement fts(conn, "SELECT title, body FROM notes_fts WHERE rowid = ?1 AND note_id = ?2");
        fts.bind(1, row.getColumn(0).getInt64());
        bind_text(fts, 2, fm.id);
        if (!fts.executeStep() || fts.getColumn(0).getString() != fm.title) return false;
        // Compared where SQLite holds it, without a copy of a long body.
        const SQLite::Column body = fts.getColumn(1);
        const char* text = body.getText();
        return std::string_view(text, static_cast<size_t>(body.getBytes())) == note.body;
    });
    if (!rows_match) return false;

    std::vector<ParsedLink> expected = parse_links_from_body(note.body, fm.id);
    resolve_link_titles(conn, expected);
    drop_self_links(expected, fm.id);
    using Row = std::tuple<std::optional<std::string>, std::optional<std::string>, bool>;
    std::vector<Row> want, have;
    for (const auto& link : expected) want.emplace_back(link.target_id, link.target_title, link.unresolved);
    db([&] {
        // The ticket import adds rows of other types beside these; they are not index_note's.
        SQLite::Statement st(conn,
                             "SELECT target_id, target_title, unresolved FROM links WHERE source_id = ?1 AND "
                             "link_type = 'markdown'");
        bind_text(st, 1, fm.id);
        while (st.executeStep())
            have.emplace_back(opt_text(st.getColumn(0)), opt_text(st.getColumn(1)), st.getColumn(2).getInt() != 0);
    });
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    return want == have;
}

void rebuild(Vault& vault) {
    RebuildReport report = rebuild_readable(vault);
    if (report.first_error) std::rethrow_exception(report.first_error);
}

RebuildReport rebuild_readable(Vault& vault) {
    RebuildReport report;
    SQLite::Database& conn = vault.conn;

    // A larger page cache for the length of the rebuild keeps the pages it is filling from being
    // spilled and read back again; a bounded one, so that its memory does not grow with the vault
    // (a 64 MB cache took two thirds of a 10,000-note rebuild's memory and gained no time). The
    // connection's own size comes back afterwards.
    const int64_t cache_size = db([&] { return conn.execAndGet("PRAGMA cache_size").getInt64(); });
    auto restore_cache = [&] {
        try {
            conn.exec("PRAGMA cache_size=" + std::to_string(cache_size));
        } catch (const SQLite::Exception&) {
            // A cache that stays large costs memory only until the connection closes.
        }
    };
    // Under a run's hold (WriteHold) the rebuild is a savepoint of its transaction: a failed
    // rebuild undoes only itself, and its rows are committed with the run's.
    const bool held = !sqlite3_get_autocommit(conn.getHandle());
    try {
        db([&] { conn.exec(held ? "PRAGMA cache_size=-8192; SAVEPOINT rebuild" : "PRAGMA cache_size=-8192; BEGIN IMMEDIATE"); });
        // Dropping and re-creating the tables empties them at once, where a DELETE would visit
        // every full-text row to take its words out of the index one by one. The schema batch
        // brings back exactly the same tables and indexes; children go first, so the foreign key
        // has nothing to check.
        db([&] {
            conn.exec("DROP TABLE notes_fts");
            conn.exec("DROP TABLE links");
            conn.exec("DROP TABLE note_files");
            conn.exec(SCHEMA_SQL);
        });

        // Each note's rows go in as its file is read, and nothing of a note stays in memory after
        // it: the rebuild's memory does not grow with the vault. Wiki links are written
        // unresolved and resolved afterwards, all at once, against the whole vault's titles (not
        // only those of the notes whose stems sort before their own).
        {
            SQLite::Statement upsert = db([&] { return SQLite::Statement(conn, UPSERT_NOTE_SQL); });
            SQLite::Statement fts = db([&] { return SQLite::Statement(conn, INSERT_KEYED_FTS_SQL); });
            SQLite::Statement insert_link = db([&] { return SQLite::Statement(conn, INSERT_LINK_SQL); });
            SQLite::Statement indexed = db([&] { return SQLite::Statement(conn, "SELECT path FROM note_files WHERE id = ?1"); });
            vault.for_each_note_file([&](const std::string& stem, const fs::path& file) {
                // One note that cannot be read must not cost the index every note after it: it is
                // passed over and reported, the others are indexed.
                Note note;
                std::string path, tags, metas;
                try {
                    // As Vault::read_note has it when no file of that name can be found.
                    if (struct stat st; ::stat(file.c_str(), &st) != 0) throw_message("note not found: " + stem);
                    note = Note::read(file);
                    require_safe_id(note.frontmatter.id);
                    path = index_path_text(vault.root, note.path);
                    tags = tags_json(note);
                    metas = metas_json(note);
                } catch (QuilleryError& e) {
                    // In a vault of thousands of notes the error alone does not say where to look.
                    if (e.note_file().empty()) e.set_note_file(index_path_text(vault.root, file));
                    if (!report.first_error) report.first_error = std::current_exception();
                    ++report.unreadable;
                    return;
                }
                const std::string& id = note.frontmatter.id;
                std::vector<ParsedLink> links = parse_links_from_body(note.body, id);
                drop_self_links(links, id);
                const bool named = file_named_after(note.path, id);
                db([&] {
                    // Two files with one front-matter id: the one named after the id keeps the row
                    // (a copy or a moved file under another name never takes it), else the later one.
                    indexed.reset();
                    bind_text(indexed, 1, id);
                    const bool fresh = !indexed.executeStep();
                    const bool held_by_named = !fresh && file_named_after(fs::path(indexed.getColumn(0).getString()), id);
                    indexed.reset();
                    if (held_by_named && !named) return;
                    upsert_note_row(upsert, note, path, tags, metas);
                    const int64_t rowid = fresh ? conn.getLastInsertRowid() : note_rowid(conn, id);
                    if (fresh || !update_fts_row(conn, note, rowid, true)) insert_fts_row(conn, fts, note, rowid);
                    if (!fresh) exec_with_id(conn, DELETE_LINKS_SQL, id);
                    insert_link_rows(insert_link, id, links);
                });
            });
        }

        // Title resolution as resolve_title_to_id does it (SQLite's lower and trim), against the
        // finished set of rows: a title held by exactly one note resolves to it; a link that
        // resolves to its own note is dropped.
        db([&] {
            conn.exec("CREATE TEMP TABLE rebuild_titles (title_key TEXT NOT NULL PRIMARY KEY, id TEXT NOT NULL, "
                      "holders INTEGER NOT NULL) WITHOUT ROWID");
            conn.exec("INSERT INTO rebuild_titles SELECT lower(trim(title)), min(id), count(*) FROM note_files "
                      "GROUP BY lower(trim(title))");
            conn.exec("UPDATE links SET target_id = t.id, unresolved = 0 FROM rebuild_titles t WHERE "
                      "links.target_title IS NOT NULL AND t.title_key = lower(trim(links.target_title)) AND "
                      "t.holders = 1");
            conn.exec("DELETE FROM links WHERE target_title IS NOT NULL AND target_id = source_id");
            conn.exec("DROP TABLE temp.rebuild_titles");
        });
        db([&] { conn.exec(held ? "RELEASE rebuild" : "COMMIT"); });
    } catch (...) {
        try {
            conn.exec(held ? "ROLLBACK TO rebuild; RELEASE rebuild" : "ROLLBACK");
        } catch (const SQLite::Exception&) {
            // The failed statement may have ended the transaction already.
        }
        restore_cache();
        throw;
    }
    restore_cache();
    if (report.first_error) {
        // The first error names how many notes were left out, for those who show it alone.
        try {
            std::rethrow_exception(report.first_error);
        } catch (QuilleryError& e) {
            e.set_unreadable_notes(report.unreadable);
        }
    }
    return report;
}

WriteHold::WriteHold(SQLite::Database& conn) : conn_(conn) {
    db([&] { conn_.exec("BEGIN IMMEDIATE"); });
}

WriteHold::~WriteHold() {
    // Only what a failed run wrote is left here: the caller commits on every other way out.
    if (sqlite3_get_autocommit(conn_.getHandle())) return;
    try {
        conn_.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
    }
}

void WriteHold::commit() {
    // A failed statement may have ended the transaction already; what followed it committed on
    // its own.
    if (sqlite3_get_autocommit(conn_.getHandle())) return;
    db([&] { conn_.exec("COMMIT"); });
}

}  // namespace index

}  // namespace quillery_core
