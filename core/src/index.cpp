#include "quillery_core/index.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "path_parts.hpp"
#include "ranked_search.hpp"
#include "search_excerpt.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace quillery_core {

namespace index {

const char* const PRAGMAS_SQL = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

const char* const SCHEMA_SQL =
    "-- Ulvo Quillery hybrid vault index (regeneratable from notes/*.md)\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS note_files (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  path TEXT NOT NULL UNIQUE,\n"
    "  title TEXT NOT NULL,\n"
    "  tags_json TEXT NOT NULL DEFAULT '[]',\n"
    "  metas_json TEXT NOT NULL DEFAULT '{}',\n"
    "  workspace_id TEXT,\n"
    "  updated_at TEXT NOT NULL,\n"
    "  deleted_at TEXT\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_note_files_deleted ON note_files (deleted_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_note_files_updated ON note_files (updated_at DESC);\n"
    "\n"
    "-- FTS maintained by indexer (not external-content triggers)\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(\n"
    "  note_id UNINDEXED,\n"
    "  title,\n"
    "  body,\n"
    "  tokenize='unicode61',\n"
    "  prefix='1 2'\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS links (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  source_id TEXT NOT NULL REFERENCES note_files (id) ON DELETE CASCADE,\n"
    "  target_id TEXT,\n"
    "  target_title TEXT,\n"
    "  link_type TEXT NOT NULL,\n"
    "  unresolved INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_links_source ON links (source_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_links_target ON links (target_id);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS app_state (\n"
    "  key TEXT NOT NULL PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n";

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

// Runs `fn`, turning SQLite's exceptions into Db errors with the extended result code.
template <typename Fn>
auto db(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

void bind_text(SQLite::Statement& st, int index, std::string_view text) { st.bind(index, std::string(text)); }

// A note's body, bound where it lies: SQLite reads it during the statement's step, while the note
// is alive, and a long body is not copied twice more on its way in.
void bind_body(SQLite::Statement& st, int index, const Note& note) { st.bindNoCopy(index, note.body); }

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& text) {
    if (text) st.bind(index, *text);
    else st.bind(index);
}

std::optional<std::string> opt_text(const SQLite::Column& col) {
    if (col.isNull()) return std::nullopt;
    return col.getString();
}

std::optional<std::string> single_text(const SQLite::Database& conn, const char* sql, std::string_view arg) {
    return db([&]() -> std::optional<std::string> {
        SQLite::Statement st(conn, sql);
        bind_text(st, 1, arg);
        if (!st.executeStep()) return std::nullopt;
        return st.getColumn(0).getString();
    });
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

// The tags the index writes, an array of plain ASCII strings (["a","b"]), read without the JSON
// parser: the note list reads one per note. Anything else (escapes, other bytes, other values)
// is none, and goes to the parser.
std::optional<std::vector<std::string>> plain_tags(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && space(text[i])) ++i;
    };
    std::vector<std::string> out;
    skip();
    if (i == text.size() || text[i++] != '[') return std::nullopt;
    skip();
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        for (;;) {
            if (i == text.size() || text[i++] != '"') return std::nullopt;
            const size_t start = i;
            while (i < text.size() && text[i] != '"') {
                const auto c = static_cast<unsigned char>(text[i]);
                if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
                ++i;
            }
            if (i == text.size()) return std::nullopt;
            out.emplace_back(text.substr(start, i - start));
            ++i;
            skip();
            if (i == text.size()) return std::nullopt;
            if (text[i] == ']') {
                ++i;
                break;
            }
            if (text[i++] != ',') return std::nullopt;
            skip();
        }
    }
    skip();
    if (i != text.size()) return std::nullopt;
    return out;
}

std::vector<std::string> read_tags(const std::string& text) {
    if (std::optional<std::vector<std::string>> plain = plain_tags(text)) return std::move(*plain);
    auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!doc.is_array()) return out;
    for (const auto& item : doc) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// SQLite's lower(trim(x)) without a Unicode extension: spaces stripped, A-Z folded.
std::string sql_title_key(std::string_view title) {
    size_t start = title.find_first_not_of(' ');
    if (start == std::string_view::npos) return "";
    size_t end = title.find_last_not_of(' ');
    return ascii_lower(title.substr(start, end - start + 1));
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

// resolve_title_to_id for the title of every row that has one. The candidates come from the
// full-text index of titles: every title equal under trim/lower holds the same tokens, and the
// final test is the same comparison, so the answers are the same without scanning every row.
// One statement asks for all titles with a token at once; a title without one (nothing for the
// index to look for) is looked up on its own.
void resolve_link_titles(const SQLite::Database& conn, std::vector<ParsedLink>& links) {
    auto has_token = [](std::string_view title) {
        return std::any_of(title.begin(), title.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    std::vector<std::string> wanted;  // distinct titles with a token
    std::unordered_set<std::string> seen;
    for (const auto& link : links) {
        if (link.target_title && has_token(*link.target_title) && seen.insert(*link.target_title).second)
            wanted.push_back(*link.target_title);
    }

    // Live notes per trim/lower key among the candidates: the first id, and whether a second,
    // different one was seen. Two spellings of one key in different statements return the same
    // note once each, which must not count as two notes.
    std::unordered_map<std::string, std::pair<std::string, bool>> found;
    constexpr size_t per_statement = 100;
    for (size_t start = 0; start < wanted.size(); start += per_statement) {
        const size_t end = std::min(wanted.size(), start + per_statement);
        std::string match;
        std::string keys;
        for (size_t i = start; i < end; ++i) {
            if (!match.empty()) match += " OR ";
            match += "title : \"";
            for (char c : wanted[i]) {
                if (c == '"') match += '"';
                // FTS5 reads its query only up to a NUL; the tokenizer splits there anyway.
                match += c == '\0' ? ' ' : c;
            }
            match += '"';
            keys += i == start ? "lower(trim(?" : ", lower(trim(?";
            keys += std::to_string(i - start + 2) + "))";
        }
        db([&] {
            SQLite::Statement st(conn,
                                 "SELECT DISTINCT nf.id, nf.title FROM notes_fts f JOIN note_files nf ON nf.id = "
                                 "f.note_id WHERE notes_fts MATCH ?1 AND nf.deleted_at IS NULL AND "
                                 "lower(trim(nf.title)) IN (" +
                                     keys + ")");
            bind_text(st, 1, match);
            for (size_t i = start; i < end; ++i) bind_text(st, static_cast<int>(i - start + 2), wanted[i]);
            while (st.executeStep()) {
                std::string note_id = st.getColumn(0).getString();
                auto [it, fresh] = found.emplace(sql_title_key(st.getColumn(1).getString()),
                                                 std::make_pair(note_id, false));
                if (!fresh && it->second.first != note_id) it->second.second = true;
            }
        });
    }

    std::unordered_map<std::string, std::optional<std::string>> alone;  // titles without a token
    for (auto& link : links) {
        if (!link.target_title) continue;
        std::optional<std::string> target;
        if (has_token(*link.target_title)) {
            auto hit = found.find(sql_title_key(*link.target_title));
            if (hit != found.end() && !hit->second.second) target = hit->second.first;
        } else {
            auto [it, fresh] = alone.try_emplace(*link.target_title);
            if (fresh) it->second = resolve_title_to_id(conn, *link.target_title);
            target = it->second;
        }
        if (target) {
            link.target_id = std::move(target);
            link.unresolved = false;
        }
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
    try {
        db([&] { conn.exec("PRAGMA cache_size=-8192; BEGIN IMMEDIATE"); });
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
        db([&] { conn.exec("COMMIT"); });
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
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

namespace {

int user_version(SQLite::Database& conn) { return conn.execAndGet("PRAGMA user_version").getInt(); }

// The app_state key an upgrade leaves until the space it freed is given back.
constexpr const char* kSpaceDueKey = "index.space_to_give_back";

// The notes_fts statement of the schema batch, under another table name.
std::string fts_definition(const std::string& table) {
    const std::string schema = SCHEMA_SQL;
    const std::string head = "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts ";
    const size_t from = schema.find(head);
    const size_t to = schema.find(");", from);
    return "CREATE VIRTUAL TABLE " + table + " " + schema.substr(from + head.size(), to + 1 - from - head.size());
}

// Brings the index up to INDEX_VERSION; the caller holds the write transaction.
void upgrade_schema(SQLite::Database& conn) {
    SQLite::Statement st(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notes_fts'");
    if (st.executeStep() && st.getColumn(0).getString().find("prefix=") == std::string::npos) {
        st.reset();
        // The rows move with their rowids: ties in rank keep their order.
        conn.exec(fts_definition("notes_fts_next"));
        conn.exec("INSERT INTO notes_fts_next (rowid, note_id, title, body) "
                  "SELECT rowid, note_id, title, body FROM notes_fts");
        conn.exec("DROP TABLE notes_fts");
        conn.exec("ALTER TABLE notes_fts_next RENAME TO notes_fts");
        // The old table's pages are free now, but stay in the file until it is written anew.
        conn.exec(SCHEMA_SQL);
        conn.exec(std::string("INSERT OR REPLACE INTO app_state (key, value) VALUES ('") + kSpaceDueKey + "', '1')");
    }
    conn.exec(SCHEMA_SQL);
    conn.exec("PRAGMA user_version = " + std::to_string(INDEX_VERSION));
}

// Gives the free pages an upgrade left back to the file system, after the upgrade committed: the
// index is whole and upgraded before and after, and a kill during it (VACUUM is one transaction)
// leaves it as it was. When it cannot run now (another connection is writing), the next open
// tries again.
void give_back_space_if_due(SQLite::Database& conn) {
    {
        SQLite::Statement due(conn, std::string("SELECT 1 FROM app_state WHERE key = '") + kSpaceDueKey + "'");
        if (!due.executeStep()) return;
    }
    try {
        conn.exec("VACUUM");
        conn.exec(std::string("DELETE FROM app_state WHERE key = '") + kSpaceDueKey + "'");
        // The file was written anew through the log: back into the file, and the log emptied.
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const SQLite::Exception& e) {
        const int code = e.getErrorCode() & 0xff;
        if (code != SQLITE_BUSY && code != SQLITE_LOCKED && code != SQLITE_READONLY && code != SQLITE_FULL) throw;
    }
}

}  // namespace

void open_schema(SQLite::Database& conn) {
    db([&] {
        if (user_version(conn) >= INDEX_VERSION) {
            conn.exec(SCHEMA_SQL);
            give_back_space_if_due(conn);
            return;
        }
        try {
            conn.exec("BEGIN IMMEDIATE");
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xff;
            if (code != SQLITE_BUSY && code != SQLITE_LOCKED && code != SQLITE_READONLY) throw;
            // Another connection is writing, or this one may not: the index serves as it is.
            conn.exec(SCHEMA_SQL);
            return;
        }
        try {
            // Another connection may have upgraded it between the check and the lock.
            if (user_version(conn) < INDEX_VERSION) upgrade_schema(conn);
            else conn.exec(SCHEMA_SQL);
            conn.exec("COMMIT");
        } catch (...) {
            try {
                conn.exec("ROLLBACK");
            } catch (const SQLite::Exception&) {
                // The failed statement may have ended the transaction already.
            }
            throw;
        }
        give_back_space_if_due(conn);
    });
}

std::optional<std::string> id_for_path(const SQLite::Database& conn, std::string_view path) {
    return single_text(conn, "SELECT id FROM note_files WHERE path = ?1 AND deleted_at IS NULL LIMIT 1", path);
}

std::optional<std::string> path_for_id(const SQLite::Database& conn, std::string_view id) {
    return single_text(conn, "SELECT path FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id);
}

std::optional<std::string> indexed_title(const SQLite::Database& conn, std::string_view id) {
    return single_text(conn, "SELECT title FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id);
}

std::optional<std::string> resolve_title_to_id(const SQLite::Database& conn, std::string_view title) {
    return db([&]() -> std::optional<std::string> {
        SQLite::Statement st(conn,
                             "SELECT id FROM note_files WHERE deleted_at IS NULL AND lower(trim(title)) = "
                             "lower(trim(?1)) LIMIT 2");
        bind_text(st, 1, title);
        std::vector<std::string> ids;
        while (st.executeStep()) ids.push_back(st.getColumn(0).getString());
        if (ids.size() != 1) return std::nullopt;
        return ids.front();
    });
}

std::optional<std::string> lookup_title_to_id(const SQLite::Database& conn, std::string_view title) {
    std::vector<ParsedLink> one(1);
    one.front().target_title = std::string(title);
    resolve_link_titles(conn, one);
    return one.front().target_id;
}

std::vector<std::string> source_ids_linking_to(const SQLite::Database& conn, std::string_view id,
                                               std::string_view title) {
    // The title arm takes only rows that point nowhere or at this note: a [[Title]] that resolved
    // to another note of the same title is that note's link, not this one's.
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT DISTINCT l.source_id FROM links l JOIN note_files nf ON nf.id = l.source_id "
                             "WHERE nf.deleted_at IS NULL AND l.source_id != ?1 AND (l.target_id = ?1 OR "
                             "((l.target_id IS NULL OR l.target_id = ?1) AND "
                             "lower(trim(COALESCE(l.target_title, ''))) = lower(trim(?2)))) "
                             "ORDER BY l.source_id");
        bind_text(st, 1, id);
        bind_text(st, 2, title);
        std::vector<std::string> out;
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    });
}

std::vector<NoteHit> fts_search(const SQLite::Database& conn, std::string_view match, int64_t limit) {
    // The rows and the order of the join ranked by bm25 (see ranked_search.hpp), at the cost of
    // ranking the matches alone.
    return db([&] {
        std::vector<NoteHit> out;
        for (auto& ranked : ranked_search::ranked_hits(conn, std::string(match), limit, "1", {}))
            out.push_back(std::move(ranked.hit));
        return out;
    });
}

std::vector<NoteHit> recent_notes(const SQLite::Database& conn, int64_t limit) {
    // The "+" keeps the planner off idx_note_files_deleted (which would sort every live row)
    // and on idx_note_files_updated, which yields the newest rows first and stops at the limit.
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT id, title, path, updated_at FROM note_files WHERE +deleted_at IS NULL "
                             "ORDER BY updated_at DESC LIMIT ?1");
        st.bind(1, static_cast<int64_t>(limit));
        std::vector<NoteHit> out;
        while (st.executeStep()) {
            out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                           st.getColumn(3).getString(), std::nullopt});
        }
        return out;
    });
}

std::vector<NoteSummary> list_note_summaries(const SQLite::Database& conn, NoteSort sort) {
    return db([&] {
        std::string sql = "SELECT id, title, updated_at, tags_json, path FROM note_files WHERE deleted_at IS NULL "
                          "ORDER BY ";
        sql += note_sort_order_by(sort);
        std::vector<NoteSummary> out;
        {
            // Room for every row at once: growing the list row by row moves it again and again
            // into fresh memory, which costs more than the read itself in a large vault. Only a
            // hint: a note written between the two statements merely grows the list.
            SQLite::Statement count(conn, "SELECT COUNT(*) FROM note_files WHERE deleted_at IS NULL");
            if (count.executeStep()) out.reserve(static_cast<size_t>(std::max<int64_t>(count.getColumn(0).getInt64(), 0)));
        }
        SQLite::Statement st(conn, sql);
        while (st.executeStep()) {
            out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                           read_tags(st.getColumn(3).getString()), st.getColumn(4).getString()});
        }
        return out;
    });
}

std::vector<GraphNode> graph_nodes(const SQLite::Database& conn) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT id, title, tags_json, path FROM note_files WHERE deleted_at IS NULL ORDER BY title");
        std::vector<GraphNode> out;
        while (st.executeStep()) {
            out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                           read_tags(st.getColumn(2).getString()),
                           folder_from_vault_rel_path(st.getColumn(3).getString())});
        }
        return out;
    });
}

std::vector<GraphEdge> graph_edges(const SQLite::Database& conn) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT source_id, target_id FROM links WHERE target_id IS NOT NULL AND unresolved = 0");
        std::vector<GraphEdge> out;
        while (st.executeStep()) out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString()});
        return out;
    });
}

std::vector<std::pair<std::string, std::string>> list_backlinks(const SQLite::Database& conn, std::string_view id) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT DISTINCT nf.id, nf.title FROM links l JOIN note_files nf ON nf.id = l.source_id "
                             "WHERE nf.deleted_at IS NULL AND l.source_id != ?1 AND ( l.target_id = ?1 OR ( "
                             "l.target_id IS NULL AND l.target_title IS NOT NULL AND lower(trim(l.target_title)) = "
                             "lower(trim( (SELECT title FROM note_files WHERE id = ?1 LIMIT 1) )) ) ) "
                             "ORDER BY nf.title COLLATE NOCASE");
        bind_text(st, 1, id);
        std::vector<std::pair<std::string, std::string>> out;
        while (st.executeStep()) out.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getString());
        return out;
    });
}

std::vector<OutgoingLink> list_outgoing_links(const SQLite::Database& conn, std::string_view id) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT target_id, target_title, link_type, unresolved FROM links WHERE source_id = ?1 "
                             "ORDER BY link_type, target_title, target_id");
        bind_text(st, 1, id);
        std::vector<OutgoingLink> out;
        while (st.executeStep()) {
            out.push_back({opt_text(st.getColumn(0)), opt_text(st.getColumn(1)), st.getColumn(2).getString(),
                           st.getColumn(3).getInt64() != 0});
        }
        return out;
    });
}

std::vector<UnresolvedLinkRow> list_unresolved_links(const SQLite::Database& conn) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT nf.id, nf.title, nf.path, COALESCE(l.target_title, '') FROM links l "
                             "JOIN note_files nf ON nf.id = l.source_id WHERE l.unresolved = 1 AND "
                             "nf.deleted_at IS NULL ORDER BY nf.title COLLATE NOCASE, l.target_title COLLATE NOCASE");
        std::vector<UnresolvedLinkRow> out;
        while (st.executeStep()) {
            out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                           st.getColumn(3).getString()});
        }
        return out;
    });
}

int64_t count_unresolved_links(const SQLite::Database& conn) {
    return db([&] {
        SQLite::Statement st(conn,
                             "SELECT COUNT(*) FROM links l JOIN note_files nf ON nf.id = l.source_id "
                             "WHERE l.unresolved = 1 AND nf.deleted_at IS NULL");
        st.executeStep();
        return st.getColumn(0).getInt64();
    });
}

std::vector<std::string> list_meta_keys(const SQLite::Database& conn) {
    std::vector<std::string> rows = db([&] {
        SQLite::Statement st(conn, "SELECT metas_json FROM note_files WHERE deleted_at IS NULL");
        std::vector<std::string> out;
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    });
    std::map<std::string, std::string> kept;  // folded -> as first written
    for (const auto& text : rows) {
        auto doc = nlohmann::json::parse(text, nullptr, false);  // keys come back in byte order
        if (!doc.is_object()) continue;
        for (const auto& item : doc.items()) kept.emplace(ascii_lower(item.key()), item.key());
    }
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [folded, key] : kept) out.push_back(std::move(key));
    return out;
}

std::optional<std::vector<std::string>> shortest_path(const std::vector<GraphEdge>& edges, std::string_view from,
                                                      std::string_view to) {
    if (from == to) return std::vector<std::string>{std::string(from)};
    std::unordered_map<std::string_view, std::vector<std::string_view>> adjacent;
    for (const auto& e : edges) {
        adjacent[e.source_id].push_back(e.target_id);
        adjacent[e.target_id].push_back(e.source_id);
    }
    if (edges.empty() || !adjacent.contains(from) || !adjacent.contains(to)) return std::nullopt;

    std::deque<std::string_view> queue{from};
    std::unordered_set<std::string_view> visited{from};
    std::unordered_map<std::string_view, std::string_view> parent;
    bool reached = false;
    while (!queue.empty()) {
        std::string_view current = queue.front();
        queue.pop_front();
        if (current == to) {
            reached = true;
            break;
        }
        for (std::string_view next : adjacent[current]) {
            if (visited.insert(next).second) {
                parent[next] = current;
                queue.push_back(next);
            }
        }
    }
    if (!reached) return std::nullopt;

    std::vector<std::string> path{std::string(to)};
    std::string_view last = to;
    while (last != from) {
        auto it = parent.find(last);
        if (it == parent.end()) return std::nullopt;
        last = it->second;
        path.emplace_back(last);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace index

const char* note_sort_order_by(NoteSort sort) {
    switch (sort) {
    case NoteSort::Updated: return "updated_at DESC";
    case NoteSort::Title: return "title COLLATE NOCASE ASC";
    }
    return "updated_at DESC";
}

std::vector<GraphEdge> graph_edges_from_vault(const Vault& vault) { return index::graph_edges(vault.conn); }
std::vector<GraphNode> graph_nodes_from_vault(const Vault& vault) { return index::graph_nodes(vault.conn); }
std::vector<OutgoingLink> list_outgoing_from_vault(const Vault& vault, std::string_view id) {
    return index::list_outgoing_links(vault.conn, id);
}
std::vector<std::pair<std::string, std::string>> list_backlinks_from_vault(const Vault& vault, std::string_view id) {
    return index::list_backlinks(vault.conn, id);
}
std::vector<NoteSummary> list_note_summaries_from_vault(const Vault& vault, NoteSort sort) {
    return index::list_note_summaries(vault.conn, sort);
}

}  // namespace quillery_core
