#include "ranked_search.hpp"

#include "search_excerpt.hpp"

#include <limits>
#include <optional>
#include <unordered_map>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace quillery_core::ranked_search {

namespace {

// The note id of a full-text row as the join compares it; none for NULL, which joins no row.
struct RowKey {
    int64_t rowid;
    std::optional<std::string> note_id;
    bool blob = false;
};

// The `count` best full-text rows, best first: the join's order, since SQLite's sorter for an
// ORDER BY with a LIMIT keeps rows of equal score in the order the scan gave them.
std::vector<RowKey> best_rows(const SQLite::Database& conn, const std::string& match, int64_t count) {
    SQLite::Statement st(conn,
                         "SELECT rowid, note_id FROM notes_fts WHERE notes_fts MATCH ?1 "
                         "ORDER BY bm25(notes_fts) LIMIT ?2");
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
