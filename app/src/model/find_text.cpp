/*
 * Folds UTF-8 text into lower-case code points and looks for a folded query by direct comparison
 * at successive offsets. Text and query go through the same loop, so both are lower-cased alike;
 * for the text it also records where each folded character came from. That record turns a hit in
 * folded positions back into a range of note characters. Both sides must be folded before they are
 * counted or searched.
 */
#include "find_text.hpp"

#include <algorithm>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::find_text {

namespace {

// `source` grows in step with `out` and its values never decrease, which the binary search in
// find_next needs.
void fold_into(std::string_view text, std::vector<char32_t>& out, std::vector<std::size_t>* source, std::size_t& count) {
    std::size_t pos = 0;
    std::string one;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<char32_t>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            if (source) source->push_back(count);
            ++pos;
        } else {
            const std::size_t start = pos;
            // The decoded value is dropped: the call serves to move `pos` past the character,
            // whose bytes are lower-cased as a string since the result can be longer.
            quillery_core::decode_utf8(text, pos);
            const std::string lowered = quillery_core::unicode_lower(text.substr(start, pos - start));
            std::size_t lp = 0;
            while (lp < lowered.size()) {
                out.push_back(quillery_core::decode_utf8(lowered, lp));
                if (source) source->push_back(count);
            }
        }
        ++count;
    }
}

bool matches_at(const Folded& t, const std::vector<char32_t>& q, std::size_t p) {
    return std::equal(q.begin(), q.end(), t.chars.begin() + static_cast<std::ptrdiff_t>(p));
}

}  // namespace

Folded fold(std::string_view text) {
    Folded f;
    f.chars.reserve(text.size());
    f.source.reserve(text.size());
    fold_into(text, f.chars, &f.source, f.source_chars);
    return f;
}

std::vector<char32_t> fold_query(std::string_view query) {
    std::vector<char32_t> out;
    std::size_t count = 0;
    fold_into(query, out, nullptr, count);
    return out;
}

std::size_t count_matches(const Folded& text, const std::vector<char32_t>& query) {
    const std::size_t L = query.size();
    const std::size_t T = text.chars.size();
    if (L == 0 || L > T) return 0;
    std::size_t n = 0;
    std::size_t p = 0;
    while (p + L <= T) {
        if (matches_at(text, query, p)) {
            ++n;
            // Skipping the whole match keeps matches apart: "aa" counts twice in "aaaa", not three
            // times.
            p += L;
        } else {
            ++p;
        }
    }
    return n;
}

std::optional<std::pair<std::size_t, std::size_t>> find_next(const Folded& text, const std::vector<char32_t>& query,
                                                               std::size_t from) {
    const std::size_t L = query.size();
    const std::size_t T = text.chars.size();
    if (L == 0 || L > T) return std::nullopt;
    // The first folded character that comes from note character `from` or later.
    const std::size_t p0 = static_cast<std::size_t>(
        std::lower_bound(text.source.begin(), text.source.end(), from) - text.source.begin());
    auto scan = [&](std::size_t begin) -> std::optional<std::size_t> {
        for (std::size_t p = begin; p + L <= T; ++p)
            if (matches_at(text, query, p)) return p;
        return std::nullopt;
    };
    std::optional<std::size_t> p = scan(p0);
    if (!p) p = scan(0);
    if (!p) return std::nullopt;
    // Adding 1 after the lookup keeps a character that folded to two as one: source values 5, 5
    // give [5, 6).
    return std::make_pair(text.source[*p], text.source[*p + L - 1] + 1);
}

}  // namespace ulvo_quillery::find_text
