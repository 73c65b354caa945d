// Search of a vault: free words go to the full-text index, "#tag" and "meta:key=value" tokens
// filter the hits.
#pragma once

#include <string>
#include <string_view>

namespace quillery_core::query {

// The FTS5 match expression for free text: each white-space separated word as a quoted prefix
// phrase ('"alpha"* AND "beta"*', inner double quotes doubled), so that no text can form FTS5
// syntax. Words without a letter, digit or private-use character ("#", "-", "…") are left out:
// the tokenizer sees nothing in them, and an empty phrase would make the whole AND match
// nothing. Empty when no word is left. Never fails.
std::string fts_match_pattern(std::string_view free_text);

}  // namespace quillery_core::query
