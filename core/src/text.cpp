/*
 * Reads and rewrites UTF-8 text held as byte strings: decoding, repair, trimming, splitting,
 * quoting, lowercasing and conversion between character and byte positions. Splitting, quoting,
 * validation and position counting share decode_utf8, which moves the caller's position forward
 * even on malformed input, so their loops end. Views returned by the trimming and splitting
 * functions point into the caller's text and must not outlive it. The last functions reserve large
 * text buffers and ask Linux for huge pages.
 */
#include "quillery_core/text.hpp"

#include <sys/mman.h>

#include <cstdint>

#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace quillery_core {

bool is_unicode_whitespace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Requires pos < s.size(). A malformed sequence returns U+FFFD and advances one byte, so the bytes
// after it are tried afresh; a caller tells this from a genuine U+FFFD by the distance moved, 1
// against 3. E2 82 AC builds up as 2, then 0x82, then 0x20AC.
char32_t decode_utf8(std::string_view s, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len;
    char32_t c;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // The minimum for the length refuses overlong forms such as E0 80 80, which would decode to 0;
    // surrogates and values above U+10FFFF are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        size_t before = pos;
        char32_t c = decode_utf8(s, pos);
        // A genuine U+FFFD is three bytes long; a malformed byte advances by one.
        if (c == 0xFFFD && pos - before != 3) return false;
    }
    return true;
}

// Copies well-formed sequences and puts one U+FFFD in place of a malformed start together with the
// continuation bytes that still fitted it: E2 82 41 becomes one U+FFFD and 'A', not two and 'A'.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[pos]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++pos;
            continue;
        }
        // Length of the sequence the lead byte starts and the range its second byte must lie in
        // (the first three bytes of an overlong form, a surrogate or a code point above U+10FFFF
        // fall outside it).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        size_t got = 1;
        while (len && got < len && pos + got < s.size()) {
            const auto b = static_cast<unsigned char>(s[pos + got]);
            if (got == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
            ++got;
        }
        if (len && got == len) out.append(s.substr(pos, len));
        else out += "\xEF\xBF\xBD";
        pos += got;
    }
    return out;
}

// Returns the byte length of the whitespace character at pos, or 0 for none, also when pos is at
// or past the end; the trimming loops stop on that 0. It compares bytes directly, so its set of
// characters has to stay equal to that of is_unicode_whitespace.
size_t whitespace_length_at(std::string_view s, size_t pos) {
    if (pos >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    const size_t left = s.size() - pos;
    if (left < 2) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    if (left < 3) return 0;
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    switch (b0) {
    case 0xE1:  // U+1680
        return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..200A, U+2028, U+2029, U+202F, U+205F
        if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
        if (b1 == 0x81) return b2 == 0x9F ? 3 : 0;
        return 0;
    case 0xE3:  // U+3000
        return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
        return 0;
    }
}

size_t whitespace_length_before(std::string_view s, size_t end) {
    if (end == 0) return 0;
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    // Multi-byte candidates are 2 or 3 bytes long; check each length.
    if (end >= 2 && whitespace_length_at(s, end - 2) == 2) return 2;
    if (end >= 3 && whitespace_length_at(s, end - 3) == 3) return 3;
    return 0;
}

std::string_view trim_whitespace_start(std::string_view s) {
    size_t pos = 0;
    while (const size_t n = whitespace_length_at(s, pos)) pos += n;
    return s.substr(pos);
}

std::string_view trim_whitespace_end(std::string_view s) {
    size_t end = s.size();
    while (const size_t n = whitespace_length_before(s, end)) end -= n;
    return s.substr(0, end);
}

std::string_view trim_whitespace(std::string_view s) { return trim_whitespace_end(trim_whitespace_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    // npos means no word is open; otherwise this is the byte where the current word began. Runs of
    // whitespace thus yield no empty words.
    size_t word = std::string_view::npos;
    while (pos < s.size()) {
        size_t here = pos;
        char32_t c = decode_utf8(s, pos);
        if (is_unicode_whitespace(c)) {
            if (word != std::string_view::npos) out.push_back(s.substr(word, here - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = here;
        }
    }
    if (word != std::string_view::npos) out.push_back(s.substr(word));
    return out;
}

std::string quoted_text(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t c = decode_utf8(s, i);
        if (c == 0xFFFD && i - start != 3) {  // a malformed byte, not a genuine U+FFFD
            unsigned char b = static_cast<unsigned char>(s[start]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else {
                out.append(s.substr(start, i - start));
            }
        }
    }
    out += '"';
    return out;
}

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language, so 'I' does not become
    // a dotless i under Turkish settings.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Counts a malformed byte as one character, as the two position functions below do, so indexes
// from the three agree.
size_t char_count(std::string_view text) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        decode_utf8(text, pos);
        ++n;
    }
    return n;
}

// An index past the end gives text.size(). In "aé", index 1 gives 1 and index 2 gives 3.
size_t byte_offset_of_char(std::string_view text, size_t index) {
    size_t pos = 0;
    for (size_t i = 0; i < index && pos < text.size(); ++i) decode_utf8(text, pos);
    return pos;
}

// An offset inside a character gives that character's index, and one at or past the end gives the
// character count: in "aé", offset 2 gives 1 and offset 3 gives 2.
size_t char_index_of_byte(std::string_view text, size_t offset) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        decode_utf8(text, next);
        if (offset < next) return n;
        pos = next;
        ++n;
    }
    return n;
}

void prefer_large_pages(const void* at, size_t bytes) {
    constexpr uintptr_t kLarge = 2u << 20;
    // Below 4 MiB nothing is advised; from that size on, the buffer holds at least one whole
    // aligned 2 MiB block wherever it starts.
    if (bytes < 2 * kLarge) return;
    // Advice the system does not take changes nothing.
    const auto start = reinterpret_cast<uintptr_t>(at);
    // The start rounds up and the end rounds down, so the advice stays inside the buffer: 4 MiB
    // starting at address 3 MiB advises the range from 4 to 6 MiB.
    const uintptr_t begin = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (start + bytes) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void reserve_text(std::string& text, size_t size) {
    // Read before the reserve, which changes the capacity. When true, size also exceeds
    // text.size(), so the subtraction below cannot wrap; the advice covers just the part behind
    // the present text, which is still to be filled.
    const bool grows = size > text.capacity();
    text.reserve(size);
    if (grows) prefer_large_pages(text.data() + text.size(), size - text.size());
}

std::string copy_text(std::string_view text, size_t spare) {
    std::string out;
    // Reserving before the copy lets the advice precede the first write to the new buffer, and
    // leaves `spare` bytes for later appends.
    reserve_text(out, text.size() + spare);
    out.assign(text);
    return out;
}

}  // namespace quillery_core
