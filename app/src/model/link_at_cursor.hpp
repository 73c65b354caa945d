// The note a link under the caret leads to, for following links from the editor.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillery_core/vault.hpp"

namespace ulvo_quillery::link_at_cursor {

// Resolves a wiki-link title to a note id (none when no single note has it).
using TitleResolver = std::function<std::optional<std::string>(std::string_view title)>;

// The note id of the wiki link or note-id link at character position `pos` of `text` (positions
// at or past the end mean the end). A wiki link counts from its first "[" up to and including the
// position just after "]]" and decides alone when the caret is in one; a note-id link counts up
// to, not including, the position after its id.
std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t pos, const TitleResolver& resolve);

// The same, resolving titles in `vault`'s index; a failing lookup gives none.
std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t pos, const quillery_core::Vault& vault);

}  // namespace ulvo_quillery::link_at_cursor
