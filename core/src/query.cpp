#include "quillery_core/query.hpp"

#include "quillery_core/text.hpp"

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

}  // namespace quillery_core::query
