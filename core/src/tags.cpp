/*
 * Turns typed tags, hashtags in text and search queries into lists of labels. The list builders
 * trim by Unicode whitespace, drop empty results and compare lowercased copies in a local set, so
 * the first spelling met is the one returned, in input order. The text scanner and the query
 * splitter share one token reader, which decides what counts as a hashtag.
 */
#include "quillery_core/tags.hpp"

#include "quillery_core/text.hpp"

#include <unordered_set>

namespace quillery_core {

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& tag : tags) {
        std::string_view t = trim_whitespace(tag);
        while (!t.empty() && t.front() == '#') t = trim_whitespace_start(t.substr(1));
        if (t.empty()) continue;
        // The set holds the lowercased form, the result the trimmed spelling: "#Work" then "work"
        // gives just "Work".
        if (seen.insert(unicode_lower(t)).second) out.emplace_back(t);
    }
    return out;
}

bool tags_include_term(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
        if (eq_ignore_ascii_case(tag, "term")) return true;
    }
    return false;
}

std::optional<std::string> label_from_hash_token(std::string_view token) {
    if (token.empty() || token.front() != '#') return std::nullopt;
    size_t first = token.find_first_not_of('#');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = token.substr(first);
    // The label ends at the next '#': "##a#b" gives "a", and the rest of the token is dropped.
    rest = rest.substr(0, rest.find('#'));
    rest = trim_whitespace(rest);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::vector<std::string> extract_hashtag_labels(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string_view token : split_whitespace(text)) {
        auto label = label_from_hash_token(token);
        if (label && seen.insert(unicode_lower(*label)).second) out.push_back(std::move(*label));
    }
    return out;
}

SearchQuerySplit split_search_query(std::string_view query) {
    SearchQuerySplit out;
    std::unordered_set<std::string> seen;
    for (std::string_view token : split_whitespace(query)) {
        if (auto label = label_from_hash_token(token)) {
            if (seen.insert(unicode_lower(*label)).second) out.tags.push_back(std::move(*label));
            continue;
        }
        // A token without a label, such as a lone "#", stays in the free text, joined by one
        // space.
        if (!out.free_text.empty()) out.free_text += ' ';
        out.free_text += token;
    }
    out.free_text = std::string(trim_whitespace(out.free_text));
    return out;
}

}  // namespace quillery_core
