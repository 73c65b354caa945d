// The index's schema: the pragmas and tables every connection is opened with, and the upgrade of
// an index written in an older format.
#include "quillery_core/index.hpp"

#include <string>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "index_parts.hpp"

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

}  // namespace index

}  // namespace quillery_core
