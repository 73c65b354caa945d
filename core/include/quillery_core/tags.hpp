// Tags and hashtags: cleaning a tag list, the "term" tag, and #label tokens in titles and queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery_core {

// The cleaned tag list: each entry trimmed, leading "#" marks (and the white space after each)
// removed, empty entries dropped, and repeats dropped by full Unicode lower-casing, keeping the
// first spelling and the input order. Never fails.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

// True when some entry is exactly "term" ignoring ASCII letter case (no trimming: " term",
// "#term" and "terms" do not count).
bool tags_include_term(const std::vector<std::string>& tags);

// The label of a "#label" token: leading "#" marks removed, cut at the next "#", trimmed.
// None when the token does not start with "#" or nothing is left ("#Work" -> "Work",
// "##deep#er" -> "deep", "#" -> none, "a#b" -> none).
std::optional<std::string> label_from_hash_token(std::string_view token);

// The hashtag labels of a text split at white space, without repeats (full Unicode
// lower-casing decides), in first-seen order with their letter case as written.
std::vector<std::string> extract_hashtag_labels(std::string_view text);

// A search query split into free words and tag labels.
struct SearchQuerySplit {
    std::string free_text;          // the free words joined by one space
    std::vector<std::string> tags;  // tag labels, first-seen order, repeats dropped
};

// Splits a query at white space: tokens with a hashtag label are tags (a repeated tag is dropped
// altogether), every other token (also a bare "#") is a free word. Never fails.
SearchQuerySplit split_search_query(std::string_view query);

}  // namespace quillery_core
