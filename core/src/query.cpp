#include "quillery_core/query.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"
#include "ranked_search.hpp"
#include "search_excerpt.hpp"

#include <algorithm>
#include <filesystem>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

namespace quillery_core::query {

namespace {

// The characters that the index's unicode61 tokenizer keeps in tokens by default: letters,
// numbers and private-use characters. Everything else separates tokens.
bool is_token_char(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_PRIVATE_USE_CHAR:
        return true;
    default:
        return false;
    }
}

bool has_token_char(std::string_view word) {
    size_t pos = 0;
    while (pos < word.size()) {
        if (is_token_char(decode_utf8(word, pos))) return true;
    }
    return false;
}

// A row of index::fts_search, with the full-text row it comes from; its excerpt may not be cut.
struct RankedHit {
    int64_t fts_rowid;
    NoteHit hit;
    bool has_snippet;
};

// What a note's index row says about its chance to pass the filters: a condition over
// note_files (alias nf) with the texts it binds from ?3 on. It holds for every note that passes
// and whose row is in step with its file; it may also hold for notes that fail.
struct PassClue {
    std::string sql = "1";
    std::vector<std::string> texts;

    // Adds `before` ?N `after`, N binding `text`.
    void add(const char* before, const char* after, std::string text) {
        sql += " AND ";
        sql += before;
        sql += '?';
        sql += std::to_string(texts.size() + 3);
        sql += after;
        texts.push_back(std::move(text));
    }
};

// The JSON form of `text` as the index writes it; none when it is not UTF-8 (then no note
// holds it, and the clue is only left weaker).
std::optional<std::string> json_text(const std::string& text) {
    try {
        return nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
        // Not UTF-8: no note can hold it (see above).
        return std::nullopt;
    }
}

PassClue pass_clue(const std::vector<std::string>& tags, const std::vector<meta::MetaFilter>& meta_filters,
                   const std::optional<std::string>& workspace_id) {
    PassClue clue;
    for (const auto& tag : tags) {
        if (auto text = json_text(tag)) clue.add("instr(lower(nf.tags_json), ", ") > 0", ascii_lower(*text));
    }
    for (const auto& filter : meta_filters) {
        if (auto text = json_text(filter.key)) clue.add("instr(nf.metas_json, ", ") > 0", *text + ":");
    }
    if (workspace_id) clue.add("(nf.workspace_id IS NULL OR nf.workspace_id = ", ")", *workspace_id);
    else clue.sql += " AND nf.workspace_id IS NULL";
    return clue;
}

// index::fts_search for a filtered search: the same rows in the same order, but the excerpt,
// which means reading and tokenizing a whole body, is cut only where the index row gives the
// note a chance to pass. The note files decide which rows are kept; a kept row whose index row
// was out of step gets its excerpt from snippet_of.
std::vector<RankedHit> ranked_hits(const SQLite::Database& conn, const std::string& match, int64_t limit,
                                   const PassClue& clue) {
    try {
        std::vector<RankedHit> out;
        for (auto& ranked : ranked_search::ranked_hits(conn, match, limit, clue.sql, clue.texts))
            out.push_back({ranked.fts_rowid, std::move(ranked.hit), ranked.condition});
        return out;
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

// The excerpt that index::fts_search gives the full-text row `rowid` for `match`; none when the
// row no longer matches.
std::optional<std::string> snippet_of(const SQLite::Database& conn, const std::string& match, int64_t rowid) {
    try {
        SQLite::Statement st(conn,
                             std::string("SELECT ") + search_excerpt::kExcerptSql + " FROM notes_fts "
                             "WHERE notes_fts MATCH ?1 AND rowid = ?2");
        st.bind(1, match);
        st.bind(2, rowid);
        if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
        return st.getColumn(0).getString();
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

}  // namespace

std::string fts_match_pattern(std::string_view free_text) {
    std::string out;
    for (std::string_view word : split_whitespace(free_text)) {
        if (!has_token_char(word)) continue;
        if (!out.empty()) out += " AND ";
        out += '"';
        for (char c : word) {
            if (c == '"') out += "\"\"";
            else if (c == '\0') out += ' ';  // FTS5 reads its query only up to a NUL
            else out += c;
        }
        out += "\"*";
    }
    return out;
}

namespace {

bool note_passes(const Note& note, const std::vector<std::string>& tags,
                 const std::vector<meta::MetaFilter>& meta_filters, const std::optional<std::string>& workspace_id,
                 const TodaySource& today) {
    const NoteFrontmatter& fm = note.frontmatter;

    if (fm.workspace_id && fm.workspace_id != workspace_id) return false;

    for (const auto& tag : tags) {
        const bool found = std::any_of(fm.tags.begin(), fm.tags.end(),
                                       [&](const std::string& own) { return eq_ignore_ascii_case(own, tag); });
        if (!found) return false;
    }

    if (!meta_filters.empty()) {
        const meta::Today now = today();
        for (const auto& filter : meta_filters) {
            if (!meta::meta_filter_matches(fm.metas, filter.key, filter.value, now.zone, now.now)) return false;
        }
    }
    return true;
}

// Vault::read_note of the hit's note. The hit already carries the indexed path that
// Vault::read_note would ask the index for, so that file is read when it is there.
Note read_hit_note(const Vault& vault, const NoteHit& hit) {
    require_safe_id(hit.id);
    const std::filesystem::path path = vault.root / hit.path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return Note::read(path);
    return vault.read_note(hit.id);
}

// note_matches_filters for a hit, with a note whose file cannot be read or parsed failing.
bool passes(const Vault& vault, const NoteHit& hit, const std::vector<std::string>& tags,
            const std::vector<meta::MetaFilter>& meta_filters, const std::optional<std::string>& workspace_id,
            const TodaySource& today) {
    try {
        return note_passes(read_hit_note(vault, hit), tags, meta_filters, workspace_id, today);
    } catch (const QuilleryError&) {
        // A note that cannot be read cannot be shown to match; the search goes on without it.
        return false;
    }
}

}  // namespace

bool note_matches_filters(const Vault& vault, std::string_view note_id, const std::vector<std::string>& tags,
                          const std::vector<meta::MetaFilter>& meta_filters,
                          const std::optional<std::string>& workspace_id, const TodaySource& today) {
    return note_passes(vault.read_note(note_id), tags, meta_filters, workspace_id, today);
}

std::vector<NoteHit> search_notes(Vault& vault, std::string_view query, const SearchOptions& options,
                                  const TodaySource& today) {
    // Meta filters go first, so that "meta:status=#done" keeps "#done" as its value.
    meta::MetaQuery metas = meta::parse_meta_filters(query);
    SearchQuerySplit split = split_search_query(metas.rest);

    const auto limit = static_cast<int64_t>(std::clamp<size_t>(options.limit.value_or(50), 1, 200));
    const std::string pattern = fts_match_pattern(split.free_text);
    const bool filtered = !split.tags.empty() || !metas.filters.empty() || options.workspace_id;
    if (pattern.empty() && !split.free_text.empty()) {
        // Free words all without a token: the full-text index matches no note for them.
        return {};
    }
    if (pattern.empty()) {
        std::vector<NoteHit> hits = index::recent_notes(vault.conn, limit);
        if (!filtered) return hits;
        std::vector<NoteHit> kept;
        for (auto& hit : hits) {
            if (passes(vault, hit, split.tags, metas.filters, options.workspace_id, today))
                kept.push_back(std::move(hit));
        }
        return kept;
    }
    if (!filtered) return index::fts_search(vault.conn, pattern, limit);

    const PassClue clue = pass_clue(split.tags, metas.filters, options.workspace_id);
    std::vector<NoteHit> kept;
    for (auto& [rowid, hit, has_snippet] : ranked_hits(vault.conn, pattern, limit, clue)) {
        if (!passes(vault, hit, split.tags, metas.filters, options.workspace_id, today)) continue;
        if (!has_snippet) hit.snippet = snippet_of(vault.conn, pattern, rowid);
        kept.push_back(std::move(hit));
    }
    return kept;
}

}  // namespace quillery_core::query
