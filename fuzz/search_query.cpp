// Search query text on arbitrary bytes: the full-text expression made of it never gives an FTS5
// error, and meta filters and relative dates neither crash nor hang.
#include "quillery_core/meta.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/tags.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds one in-memory FTS5 table on the first call and hands the same connection to later calls,
// so each input pays only for its own query. The fuzz entry point takes the meta filters out of
// the text, splits what remains, and runs the resulting expression against this table. It aborts
// unless a row comes back, which turns a rejected expression into a finding.
sqlite3* fts_db() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK ||
            sqlite3_exec(d,
                         "CREATE VIRTUAL TABLE notes_fts USING fts5(note_id UNINDEXED, title, body, "
                         "tokenize='unicode61'); INSERT INTO notes_fts VALUES ('a', 'Alpha', 'beta gamma \"q\"');",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return d;
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillery_core;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto metas = meta::parse_meta_filters(text);
    // Both results are dropped: the filters only have to be evaluated and matched against their
    // own pair without trouble.
    for (const auto& f : metas.filters) {
        (void)meta::evaluate_meta_value(f.value, nullptr);
        (void)meta::meta_filter_matches({{f.key, f.value}}, f.key, f.value, nullptr);
    }
    const auto split = split_search_query(metas.rest);
    const std::string pattern = query::fts_match_pattern(split.free_text);
    if (pattern.empty()) return 0;

    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(fts_db(), "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1", -1, &st, nullptr) !=
        SQLITE_OK)
        std::abort();
    sqlite3_bind_text(st, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    // The pattern is bound, so FTS5 parses it when stepped; count(*) gives a row even without
    // matches.
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        std::fprintf(stderr, "FTS5 error %s for pattern [%s]\n", sqlite3_errmsg(fts_db()), pattern.c_str());
        std::abort();
    }
    sqlite3_finalize(st);
    return 0;
}
