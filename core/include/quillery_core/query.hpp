// Search of a vault: free words go to the full-text index, "#tag" and "meta:key=value" tokens
// filter the hits.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery_core/index.hpp"
#include "quillery_core/meta.hpp"
#include "quillery_core/vault.hpp"

namespace quillery_core::query {

struct SearchOptions {
    std::optional<size_t> limit = std::nullopt;  // none gives 50; clamped to 1..200
    std::optional<std::string> workspace_id = std::nullopt;
};

// Where "today" comes from for meta filters; asked once for each note checked.
using TodaySource = std::function<meta::Today()>;

// Searches the vault with a query of free words, "#tag" tokens and "meta:key=value" tokens.
// Free words ask the full-text index (best first), no free words the most recently updated live
// notes; either is bounded by the limit, and only those rows are then filtered by tags, metas
// and workspace (a note whose file cannot be read or parsed is dropped silently). Throws the
// index query's QuilleryError (Db) unchanged.
std::vector<NoteHit> search_notes(Vault& vault, std::string_view query, const SearchOptions& options = {},
                                  const TodaySource& today = meta::local_today);

// The FTS5 match expression for free text: each white-space separated word as a quoted prefix
// phrase ('"alpha"* AND "beta"*', inner double quotes doubled), so that no text can form FTS5
// syntax. Words without a letter, digit or private-use character ("#", "-", "…") are left out:
// the tokenizer sees nothing in them, and an empty phrase would make the whole AND match
// nothing. Empty when no word is left. Never fails.
std::string fts_match_pattern(std::string_view free_text);

// Whether the note passes the filters: its workspace (a note with a workspace_id passes only
// when `workspace_id` is the same), every tag (equal to one of the note's tags ignoring ASCII
// case) and every meta filter (meta::meta_filter_matches). Throws the QuilleryError of reading
// the note.
bool note_matches_filters(const Vault& vault, std::string_view note_id, const std::vector<std::string>& tags,
                          const std::vector<meta::MetaFilter>& meta_filters,
                          const std::optional<std::string>& workspace_id,
                          const TodaySource& today = meta::local_today);

}  // namespace quillery_core::query
