#include "grapheme.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::grapheme {

namespace {

// How far a step looks around its position at most; a longer run with no safe point in it (never
// seen in real text) is cut there.
constexpr std::size_t kReach = 1024;

bool continuation(std::string_view text, std::size_t b) {
    return b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80;
}

// Byte after the character at `b` (`b` < size).
std::size_t char_end_after(std::string_view text, std::size_t b) {
    quillery_core::decode_utf8(text, b);
    return b;
}

// Start of the character that holds byte `b` (`b` < size), as decoding from the text's start
// finds it: the lead byte of a well-formed sequence that runs past `b`, else `b` itself (a byte
// that is not UTF-8 is a character of its own).
std::size_t char_floor(std::string_view text, std::size_t b) {
    if (!continuation(text, b)) return b;
    for (std::size_t p = b; p > 0 && b - p < 3;) {
        --p;
        if (!continuation(text, p)) return char_end_after(text, p) > b ? p : b;
    }
    return b;
}

// Start of the character before byte `b` (`b` > 0, a character's start or the end).
std::size_t char_start_before(std::string_view text, std::size_t b) { return char_floor(text, b - 1); }

char32_t char_at(std::string_view text, std::size_t b) { return quillery_core::decode_utf8(text, b); }

bool plain(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER; }

bool regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// A point no rule can join across: the text's ends, either side of a line feed (but not between
// a carriage return and its line feed), or between two characters of no special cluster role.
bool safe_point(std::string_view text, std::size_t b) {
    if (b == 0 || b >= text.size() || text[b - 1] == '\n') return true;
    if (text[b] == '\n') return text[b - 1] != '\r';
    if (continuation(text, b)) return false;
    return plain(char_at(text, char_start_before(text, b))) && plain(char_at(text, b));
}

// Flags pair up from the start of their run, however long: between two regional indicators,
// the point before `b` that an even number of them precede (`b` itself when that is even).
// Counting back to the run's start costs one pass over the run.
std::size_t flag_pair_point(std::string_view text, std::size_t b) {
    std::size_t count = 0;
    std::size_t p = b;
    while (p > 0) {
        const std::size_t q = char_start_before(text, p);
        if (!regional_indicator(char_at(text, q))) break;
        p = q;
        ++count;
    }
    return count % 2 == 0 ? b : char_start_before(text, b);
}

// Whether `b` lies between two regional indicators, with at least two before it.
bool inside_flag_run(std::string_view text, std::size_t b) {
    if (b == 0 || b >= text.size() || !regional_indicator(char_at(text, b))) return false;
    const std::size_t p = char_start_before(text, b);
    return p > 0 && regional_indicator(char_at(text, p)) &&
           regional_indicator(char_at(text, char_start_before(text, p)));
}

// The safe point at or before `b` (strictly before when `strict`), within reach; inside a run of
// flags, the nearest point between two whole flags, wherever the run starts.
std::size_t safe_before(std::string_view text, std::size_t b, bool strict) {
    if (b == 0) return 0;
    std::size_t p = b < text.size() ? char_floor(text, b) : text.size();
    if (strict && p == b) p = char_start_before(text, p);
    while (!safe_point(text, p) && b - p < kReach) {
        if (inside_flag_run(text, p)) return flag_pair_point(text, p);
        p = char_start_before(text, p);
    }
    return p;
}

// The safe point after `b` (`b` < size), within reach.
std::size_t safe_after(std::string_view text, std::size_t b) {
    std::size_t q = char_end_after(text, b);
    while (!safe_point(text, q) && q - b < kReach) q = char_end_after(text, q);
    return q;
}

icu::BreakIterator* iterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return it.get();
}

// The cluster boundaries of text[begin, end) around `b`: the last one before `b` (or `begin`) and
// the first one after it (or `end`). Text that is not well-formed steps by character.
struct Around {
    std::size_t before, after;
};
Around boundaries_around(std::string_view text, std::size_t begin, std::size_t end, std::size_t b) {
    const std::string_view part = text.substr(begin, end - begin);
    icu::BreakIterator* it = iterator();
    if (!it || !quillery_core::is_valid_utf8(part)) {
        return {b > begin ? char_start_before(text, b) : begin, b < end ? char_end_after(text, b) : end};
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, part.data(), static_cast<int64_t>(part.size()), &status);
    it->setText(&ut, status);
    Around out{begin, end};
    if (U_SUCCESS(status)) {
        const auto at = static_cast<int32_t>(b - begin);
        const int32_t before = at > 0 ? it->preceding(at) : icu::BreakIterator::DONE;
        if (before != icu::BreakIterator::DONE) out.before = begin + static_cast<std::size_t>(before);
        const int32_t after = b < end ? it->following(at) : icu::BreakIterator::DONE;
        if (after != icu::BreakIterator::DONE) out.after = begin + static_cast<std::size_t>(after);
    }
    utext_close(&ut);
    return out;
}

bool emoji_part(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return c == 0x200D || (c >= 0xE0020 && c <= 0xE007F) || u_hasBinaryProperty(u, UCHAR_VARIATION_SELECTOR) ||
           u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER) || u_hasBinaryProperty(u, UCHAR_REGIONAL_INDICATOR) ||
           u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

}  // namespace

bool is_boundary(std::string_view text, std::size_t b) {
    if (b == 0 || b >= text.size()) return true;
    if (char_floor(text, b) != b) return false;
    if (safe_point(text, b)) return true;
    return next_boundary(text, prev_boundary(text, b)) == b;
}

std::size_t next_boundary(std::string_view text, std::size_t b) {
    if (b >= text.size()) return text.size();
    if (text[b] == '\n') return b + 1;
    return boundaries_around(text, safe_before(text, b, false), safe_after(text, b), b).after;
}

std::size_t prev_boundary(std::string_view text, std::size_t b) {
    b = std::min(b, text.size());
    if (b == 0) return 0;
    if (text[b - 1] == '\n') return b >= 2 && text[b - 2] == '\r' ? b - 2 : b - 1;
    return boundaries_around(text, safe_before(text, b, true), b, b).before;
}

std::size_t floor_boundary(std::string_view text, std::size_t b) {
    return b == 0 || is_boundary(text, b) ? std::min(b, text.size()) : prev_boundary(text, b);
}

std::size_t ceil_boundary(std::string_view text, std::size_t b) {
    return b >= text.size() || is_boundary(text, b) ? std::min(b, text.size()) : next_boundary(text, b);
}

std::size_t backspace_start(std::string_view text, std::size_t b) {
    b = std::min(b, text.size());
    if (b == 0) return 0;
    const std::size_t start = prev_boundary(text, b);
    const std::size_t last = char_start_before(text, b);
    if (last <= start) return start;
    const auto mark = u_charType(static_cast<UChar32>(char_at(text, last)));
    if (mark != U_NON_SPACING_MARK && mark != U_ENCLOSING_MARK) return start;
    for (std::size_t p = start; p < b;) {
        if (emoji_part(quillery_core::decode_utf8(text, p))) return start;
    }
    return last;
}

}  // namespace ulvo_quillery::grapheme
