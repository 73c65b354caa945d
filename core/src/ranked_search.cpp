#include "ranked_search.hpp"

#include "search_excerpt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace quillery_core::ranked_search {

namespace {

// ---- Rank ------------------------------------------------------------------------------------
//
// bm25 as FTS5 computes it (k1 1.2, b 0.75, every column weighted 1), step for step so that the
// scores are the same doubles, but for where a row's length comes from. FTS5's bm25 runs a lookup
// statement of its own on notes_fts_docsize for every row it scores, which is most of its cost;
// quillery_rank takes the row's size record from the ranking statement's own join with that
// table. The record is a varint per column, as FTS5 writes and reads it; without a record that
// reads cleanly the row's length is FTS5's own (which reports a broken index as bm25 would).

struct RankData {
    std::vector<double> idf;
    std::vector<double> freq;
    double avgdl = 0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

RankData* rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, int* rc) {
    if (auto* data = static_cast<RankData*>(api->xGetAuxdata(fts, 0))) return data;
    auto* data = new RankData;
    const int phrases = api->xPhraseCount(fts);
    data->idf.assign(static_cast<size_t>(phrases), 0.0);
    data->freq.assign(static_cast<size_t>(phrases), 0.0);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    *rc = api->xRowCount(fts, &rows);
    if (*rc == SQLITE_OK) *rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (*rc == SQLITE_OK) data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; *rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        *rc = api->xQueryPhrase(fts, i, &hits, count_row);
        if (*rc == SQLITE_OK) {
            double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
            if (idf <= 0.0) idf = 1e-6;
            data->idf[static_cast<size_t>(i)] = idf;
        }
    }
    if (*rc == SQLITE_OK) *rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<RankData*>(p); });
    else delete data;
    return *rc == SQLITE_OK ? data : nullptr;
}

void quillery_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
    int rc = SQLITE_OK;
    RankData* data = rank_data(api, fts, &rc);
    if (!data) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const double k1 = 1.2;
    const double b = 0.75;
    std::fill(data->freq.begin(), data->freq.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) data->freq[static_cast<size_t>(phrase)] += 1.0;
    }
    double D = 0;
    if (rc == SQLITE_OK) {
        std::optional<int> tokens;
        if (argc > 0 && sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
            tokens = size_record_tokens(static_cast<const unsigned char*>(sqlite3_value_blob(argv[0])),
                                        sqlite3_value_bytes(argv[0]), api->xColumnCount(fts));
        }
        if (!tokens) {
            int own = 0;
            rc = api->xColumnSize(fts, -1, &own);
            tokens = own;
        }
        D = static_cast<double>(*tokens);
    }
    double score = 0.0;
    for (size_t i = 0; rc == SQLITE_OK && i < data->idf.size(); ++i) {
        score += data->idf[i] * ((data->freq[i] * (k1 + 1.0)) / (data->freq[i] + k1 * (1 - b + b * D / data->avgdl)));
    }
    if (rc == SQLITE_OK) sqlite3_result_double(ctx, -1.0 * score);
    else sqlite3_result_error_code(ctx, rc);
}

// The note id of a full-text row as the join compares it; none for NULL, which joins no row.
struct RowKey {
    int64_t rowid;
    std::optional<std::string> note_id;
    bool blob = false;
};

// The `count` best full-text rows, best first: the join's order, since SQLite's sorter for an
// ORDER BY with a LIMIT keeps rows of equal score in the order the scan gave them.
std::vector<RowKey> best_rows(const SQLite::Database& conn, const std::string& match, int64_t count) {
    // The outer join keeps the full-text scan outermost: rows of equal score stay in its order.
    SQLite::Statement st(conn,
                         "SELECT f.rowid, f.note_id FROM notes_fts f LEFT JOIN notes_fts_docsize d ON d.id = f.rowid "
                         "WHERE notes_fts MATCH ?1 ORDER BY quillery_rank(notes_fts, d.sz) LIMIT ?2");
    st.bind(1, match);
    st.bind(2, count);
    std::vector<RowKey> out;
    while (st.executeStep()) {
        const SQLite::Column id = st.getColumn(1);
        RowKey key{st.getColumn(0).getInt64(), std::nullopt, id.isBlob()};
        if (!id.isNull()) key.note_id = id.getString();
        out.push_back(std::move(key));
    }
    return out;
}

// The excerpts of the rows `rowids` (as the join's snippet gives them), in one pass over the
// matches: a lookup per row would set the query up again for every row.
std::unordered_map<int64_t, std::optional<std::string>> excerpts(const SQLite::Database& conn,
                                                                  const std::string& match,
                                                                  const std::vector<int64_t>& rowids) {
    std::unordered_map<int64_t, std::optional<std::string>> out;
    if (rowids.empty()) return out;
    std::string list = "[";
    for (size_t i = 0; i < rowids.size(); ++i) {
        if (i) list += ',';
        list += std::to_string(rowids[i]);
    }
    list += ']';
    // "+rowid" keeps the list a filter on the scan instead of a lookup per listed row.
    SQLite::Statement st(conn, std::string("SELECT rowid, ") + search_excerpt::kExcerptSql +
                                   " FROM notes_fts WHERE notes_fts MATCH ?1 AND +rowid IN "
                                   "(SELECT value FROM json_each(?2))");
    st.bind(1, match);
    st.bind(2, list);
    while (st.executeStep()) {
        const SQLite::Column excerpt = st.getColumn(1);
        out[st.getColumn(0).getInt64()] =
            excerpt.isNull() ? std::nullopt : std::optional<std::string>(excerpt.getString());
    }
    return out;
}

// Holds one read transaction over the steps, unless the caller already has one open.
class Snapshot {
public:
    explicit Snapshot(const SQLite::Database& conn) : conn_(conn), own_(sqlite3_get_autocommit(conn.getHandle()) != 0) {
        if (own_) SQLite::Statement(conn_, "BEGIN").exec();
    }
    ~Snapshot() {
        if (!own_ || sqlite3_get_autocommit(conn_.getHandle())) return;
        // A read transaction: ending it either way changes nothing.
        sqlite3_exec(conn_.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    const SQLite::Database& conn_;
    bool own_;
};

}  // namespace

std::optional<int> size_record_tokens(const unsigned char* p, int n, int columns) {
    int at = 0;
    std::uint32_t total = 0;  // wraps as the engine's int sum does, without overflowing on a forged record
    for (int col = 0; col < columns; ++col) {
        // SQLite's varint: seven bits a byte, most significant first, the ninth byte whole.
        std::uint64_t v = 0;
        for (int k = 0; k < 9; ++k) {
            if (at >= n) return std::nullopt;
            const unsigned char c = p[at++];
            if (k == 8) {
                v = (v << 8) | c;
                break;
            }
            v = (v << 7) | (c & 0x7f);
            if (!(c & 0x80)) break;
        }
        total += static_cast<std::uint32_t>(v);
    }
    if (at != n) return std::nullopt;
    return static_cast<int>(total);
}

int register_rank_function(sqlite3* db) {
    fts5_api* api = search_excerpt::fts5_api_of(db);
    if (!api) return SQLITE_ERROR;
    return api->xCreateFunction(api, "quillery_rank", nullptr, quillery_rank, nullptr);
}

std::vector<Hit> ranked_hits(const SQLite::Database& conn, const std::string& match, int64_t limit,
                             const std::string& condition, const std::vector<std::string>& texts) {
    if (limit == 0) return {};
    const int64_t wanted = limit < 0 ? std::numeric_limits<int64_t>::max() : limit;
    Snapshot snapshot(conn);

    SQLite::Statement note(conn, "SELECT nf.id, nf.title, nf.path, nf.updated_at, (" + condition +
                                     ") FROM note_files nf WHERE nf.id = ?1 AND nf.deleted_at IS NULL");
    for (size_t i = 0; i < texts.size(); ++i) note.bind(static_cast<int>(i + 3), texts[i]);

    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    std::vector<Hit> out;
    for (int64_t ask = wanted;; ask = ask > kAll / 2 ? kAll : ask * 2) {
        const std::vector<RowKey> rows = best_rows(conn, match, ask);
        out.clear();
        for (const RowKey& row : rows) {
            if (!row.note_id) continue;
            if (row.blob) note.bind(1, row.note_id->data(), static_cast<int>(row.note_id->size()));
            else note.bind(1, *row.note_id);
            // nf.id is the primary key: one row at most.
            if (note.executeStep()) {
                out.push_back({row.rowid,
                               {note.getColumn(0).getString(), note.getColumn(1).getString(),
                                note.getColumn(2).getString(), note.getColumn(3).getString(), std::nullopt},
                               note.getColumn(4).getInt() != 0});
            }
            note.reset();
            if (static_cast<int64_t>(out.size()) == wanted) break;
        }
        // Enough rows, or every match ranked: the join gives exactly these. Otherwise some of the
        // best rows had no live note, and the rows after them are needed.
        if (static_cast<int64_t>(out.size()) == wanted || static_cast<int64_t>(rows.size()) < ask || ask == kAll)
            break;
    }

    std::vector<int64_t> cut;
    for (const Hit& h : out) {
        if (h.condition) cut.push_back(h.fts_rowid);
    }
    auto excerpt = excerpts(conn, match, cut);
    for (Hit& h : out) {
        if (!h.condition) continue;
        if (auto it = excerpt.find(h.fts_rowid); it != excerpt.end()) h.hit.snippet = it->second;
    }
    return out;
}

}  // namespace quillery_core::ranked_search
