// The index's reads: lookups by id, path and title, search, the note list, the link graph,
// backlinks and link reports.
#include "quillery_core/index.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "ranked_search.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "index_parts.hpp"

namespace quillery_core {

namespace index {

namespace {

std::optional<std::string> single_text(const SQLite::Database& conn, const char* sql, std::string_view arg) {
    return db([&]() -> std::optional<std::string> {
        SQLite::Statement st(conn, sql);
        bind_text(st, 1, arg);
        if (!st.executeStep()) return std::nullopt;
        return st.getColumn(0).getString();
    });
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

}  // namespace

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
