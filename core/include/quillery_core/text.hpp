// Small UTF-8 text helpers shared by the core modules: Unicode white space, letter case,
// and the conversion between byte offsets and character indices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillery_core {

// True for the Unicode White_Space characters (tab, LF, VT, FF, CR, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t c);

// Length in bytes of the white-space character (as above) that starts at byte `pos` of `text`,
// or 0. Matched on the UTF-8 bytes, without decoding: the preview trims lines every frame.
size_t whitespace_length_at(std::string_view text, size_t pos);

// Length in bytes of the white-space character that ends just before byte `end`, or 0.
size_t whitespace_length_before(std::string_view text, size_t end);

// `text` without Unicode white space at its start, its end, or both ends.
std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_start(std::string_view text);
std::string_view trim_whitespace_end(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode white space, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);

// `text` in double quotes as error texts show a name or value: quotes, backslashes and control
// characters (C0, DEL and C1) escaped, bytes that are not UTF-8 as \xNN.
std::string quoted_text(std::string_view text);

// Full Unicode lower-case mapping (ICU, root locale): 'ΑΒΓ' -> 'αβγ', 'İ' -> 'i̇'.
// Bytes that are not UTF-8 come out as U+FFFD.
std::string unicode_lower(std::string_view text);

// A-Z mapped to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Same length and equal bytes after mapping A-Z to a-z.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The UTF-8 byte order mark. One at the start of a note file or an imported file is skipped.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` made well-formed: every ill-formed sequence becomes U+FFFD, one for each maximal
// subpart (the longest start of a well-formed sequence that is there, else a single byte), as
// the Unicode standard recommends. Well-formed text comes back unchanged.
std::string valid_utf8(std::string_view text);

// Decodes the character that starts at byte `pos` (pos < text.size()) and advances `pos` past it.
// A byte that does not start a well-formed sequence counts as one character, U+FFFD.
char32_t decode_utf8(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// Number of characters (Unicode scalar values; each malformed byte counts as one).
size_t char_count(std::string_view text);

// Byte offset of character index `index`, clamped to the end of the text.
size_t byte_offset_of_char(std::string_view text, size_t index);

// Character index of the character that contains byte offset `offset` (the text's character
// count when `offset` is at or past its end).
size_t char_index_of_byte(std::string_view text, size_t offset);

// Asks that the memory of [at, at + bytes), not yet touched, be given in large pages where the
// system allows it (only whole large pages inside it; nothing for a short span).
void prefer_large_pages(const void* at, size_t bytes);

// Gives `text` room for `size` bytes. A long text's room is asked for in large pages where the
// system allows it, so that filling it does not stop at every small page: a note of tens of
// megabytes is then copied in a fraction of the time.
void reserve_text(std::string& text, size_t size);

// A copy of `text` made in room from reserve_text, with room for `spare` bytes more (a text
// that is typed into grows without moving at the first key).
std::string copy_text(std::string_view text, size_t spare = 0);

// The room copy_text leaves in a text that is edited.
inline size_t typing_room(std::string_view text) { return text.size() / 32; }

}  // namespace quillery_core
