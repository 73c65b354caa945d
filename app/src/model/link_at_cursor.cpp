/*
 * Finds the link under the caret by scanning the text for spans and comparing byte offsets. The
 * vault overload only supplies a resolver to the other one, turning a throwing lookup into no
 * result.
 */
#include "link_at_cursor.hpp"

#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::link_at_cursor {

std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t pos, const TitleResolver& resolve) {
    // The caret counts characters but spans count bytes: in "é[[A]]" position 1 is byte 2.
    const std::size_t c = quillery_core::byte_offset_of_char(text, pos);
    for (const quillery_core::WikiSpan& span : quillery_core::find_wiki_spans(text))
        if (span.start <= c && c <= span.end) return resolve(span.title);
    // Reached only when no wiki span holds the caret, even if that link resolved to nothing.
    for (const quillery_core::SchemeSpan& span : quillery_core::find_scheme_spans(text))
        if (span.start <= c && c < span.end) return span.id;
    return std::nullopt;
}

std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t pos, const quillery_core::Vault& vault) {
    return wiki_link_at_cursor(text, pos, [&](std::string_view title) -> std::optional<std::string> {
        try {
            return quillery_core::resolve_note_title(vault, title);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

}  // namespace ulvo_quillery::link_at_cursor
