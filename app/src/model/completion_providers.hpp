// The rows of the completion popup for each kind of input: wiki-link titles, tags, meta keys and
// meta values. Pure functions of the note list and the query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "completion.hpp"
#include "quillery_core/index.hpp"

namespace ulvo_quillery::completion_providers {

using completion::CompletionItem;

// Note rows ranked against `query` (recently opened `boosted` ids first on ties of kind, the open
// note excluded, at most 24), then one create-note row for the trimmed query unless it is blank
// or a note (the open one included) already has that title, ASCII case folded.
std::vector<CompletionItem> wiki_items(const std::vector<quillery_core::NoteSummary>& notes,
                                       const std::vector<std::string>& boosted, std::string_view query,
                                       const std::optional<std::string>& excluded);

// Tags of all notes (first-met spelling of each, ASCII case folded), without the open note's own
// tags, ranked prefix 200 / substring 100 (empty query 50), then by text; at most 24.
std::vector<CompletionItem> tag_items(const std::vector<quillery_core::NoteSummary>& notes, std::string_view query,
                                      const std::vector<std::string>& own_tags);

// The built-in keys "due", "ticket", "term", "review" and the vault's other keys, ranked as tags.
std::vector<CompletionItem> meta_key_items(const std::vector<std::string>& vault_keys, std::string_view query);

// Relative-date values for the keys "review" and "due" (trimmed, ASCII case folded) containing
// the query; nothing for other keys.
std::vector<CompletionItem> meta_value_items(std::string_view key, std::string_view query);

}  // namespace ulvo_quillery::completion_providers
