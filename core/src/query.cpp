#include "quillery_core/query.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>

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

bool note_matches_filters(const Vault& vault, std::string_view note_id, const std::vector<std::string>& tags,
                          const std::vector<meta::MetaFilter>& meta_filters,
                          const std::optional<std::string>& workspace_id, const TodaySource& today) {
    const Note note = vault.read_note(note_id);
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

std::vector<NoteHit> search_notes(Vault& vault, std::string_view query, const SearchOptions& options,
                                  const TodaySource& today) {
    // Meta filters go first, so that "meta:status=#done" keeps "#done" as its value.
    meta::MetaQuery metas = meta::parse_meta_filters(query);
    SearchQuerySplit split = split_search_query(metas.rest);

    const auto limit = static_cast<int64_t>(std::clamp<size_t>(options.limit.value_or(50), 1, 200));
    const std::string pattern = fts_match_pattern(split.free_text);
    std::vector<NoteHit> hits =
        pattern.empty() ? index::recent_notes(vault.conn, limit) : index::fts_search(vault.conn, pattern, limit);

    if (split.tags.empty() && metas.filters.empty() && !options.workspace_id) return hits;

    std::vector<NoteHit> kept;
    for (auto& hit : hits) {
        bool pass = false;
        try {
            pass = note_matches_filters(vault, hit.id, split.tags, metas.filters, options.workspace_id, today);
        } catch (const QuilleryError&) {
            // A note whose file is gone or broken cannot show that it passes.
        }
        if (pass) kept.push_back(std::move(hit));
    }
    return kept;
}

}  // namespace quillery_core::query
