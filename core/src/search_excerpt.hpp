// Search excerpts that cost the same whatever one note holds.
//
// SQLite's snippet() scores a window at every match of the query against every other match of
// the row, so its cost grows with the square of the matches in one note: a word held 36,000
// times in a 2 MB note took seconds. Notes of ordinary size with an ordinary number of matches
// keep snippet()'s excerpt exactly; the others get a window of the same width around their first
// match in the column (their opening words when it holds none), cut in one pass of the tokenizer
// up to that match, whatever the number of matches.
#pragma once

#include <sqlite3.h>

namespace quillery_core::search_excerpt {

// Bodies from this size on, and rows with more matches than kMaxMatches, get the bounded excerpt.
constexpr int kOrdinaryBytes = 256 * 1024;
constexpr int kMaxMatches = 1000;

// The excerpt of a full-text hit in a query over notes_fts: snippet()'s own where it is cheap,
// the bounded one otherwise. Same arguments as the search has always used.
constexpr const char* kExcerptSql =
    "CASE WHEN quillery_excerpt_fits(notes_fts, 2) THEN snippet(notes_fts, 2, '**', '**', '…', 32) "
    "ELSE quillery_excerpt(notes_fts, 2, '**', '**', '…', 32) END";

// Registers quillery_excerpt_fits and quillery_excerpt with the connection's full-text module.
// Returns an SQLite result code (SQLITE_ERROR when the module is missing).
int register_functions(sqlite3* db);

// The connection's full-text module, through which auxiliary functions are registered; null when
// it cannot be reached.
fts5_api* fts5_api_of(sqlite3* db);

}  // namespace quillery_core::search_excerpt
