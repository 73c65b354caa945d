// The ranked full-text query of the search, computed in steps that cost less than the one join.
//
// The search asks for
//   SELECT f.rowid, nf.id, nf.title, nf.path, nf.updated_at, (C), CASE WHEN C THEN <excerpt> END
//   FROM notes_fts f JOIN note_files nf ON nf.id = f.note_id
//   WHERE notes_fts MATCH ?1 AND nf.deleted_at IS NULL ORDER BY bm25(notes_fts) LIMIT ?2
// with C a condition over the note row (alias nf). Run as written, SQLite looks up the note row of
// every matching full-text row, and a prefix of one letter matches most of a vault. Here the
// full-text rows are ranked alone first (bm25's scores, see quillery_rank; rows of equal score
// keep the order of the full-text scan, as in the join), the note rows are looked up for the best
// ones only, and the excerpts are cut in one pass for the rows that get one. When some of those rows have no live
// note, more rows are ranked until enough do, so the result is the join's, row for row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "quillery_core/index.hpp"

namespace quillery_core::ranked_search {

struct Hit {
    int64_t fts_rowid;
    NoteHit hit;          // snippet set only where the condition held
    bool condition;       // the value of C for the row
};

// The row length in a size record of notes_fts_docsize (a varint per column, as FTS5 writes
// it): the total over its `columns` columns; none when the bytes do not read as exactly that.
std::optional<int> size_record_tokens(const unsigned char* record, int bytes, int columns);

// Registers quillery_rank, the ranking these steps use, with the connection's full-text module.
// Returns an SQLite result code.
int register_rank_function(sqlite3* db);

// `condition` is an SQL expression over nf ("1" for none) binding `texts` from ?3 on. A negative
// limit means no limit. All steps read one snapshot of the index. Throws SQLite::Exception.
std::vector<Hit> ranked_hits(const SQLite::Database& conn, const std::string& match, int64_t limit,
                             const std::string& condition, const std::vector<std::string>& texts);

}  // namespace quillery_core::ranked_search
