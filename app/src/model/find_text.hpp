// Case-insensitive search in a note's text for the find bar. Matching is done on the text
// lower-cased character by character (Unicode full lower-casing); positions given and returned
// are characters of the note text itself, so a character that lower-cases to several (U+0130)
// does not shift the matches after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvo_quillery::find_text {

// A text lower-cased with, for every lower-cased character, the note character it came from.
struct Folded {
    std::vector<char32_t> chars;
    std::vector<std::size_t> source;  // source[i]: note character of chars[i]
    std::size_t source_chars = 0;     // characters of the note text
};

Folded fold(std::string_view text);
std::vector<char32_t> fold_query(std::string_view query);

// Non-overlapping matches of `query` in the folded text, scanning from the start. 0 for an
// empty query.
std::size_t count_matches(const Folded& text, const std::vector<char32_t>& query);

// The first match starting at or after note character `from`, else the first from the start;
// the match as a note-character range [start, end).
std::optional<std::pair<std::size_t, std::size_t>> find_next(const Folded& text, const std::vector<char32_t>& query,
                                                               std::size_t from);

}  // namespace ulvo_quillery::find_text
