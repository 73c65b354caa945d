/*
 * Breaks a UTF-8 text into lines at line feeds and each line into rows by adding up glyph
 * advances, then converts between bytes, characters, rows and x offsets. The text itself is not
 * kept, so queries that take it need the same text the layout was last given. build(), begin() and
 * extend() all go through lay_out_more(), which splits, wraps and then counts rows; splice()
 * repeats this for the lines an edit touches and shifts those after them. Lookups find the line by
 * binary search and then work within it.
 */
#include "text_layout.hpp"

#include <algorithm>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::text_layout {

namespace {

// Decodes the character at `pos` and advances past it; ASCII without the general decoder.
inline char32_t next_char(std::string_view text, std::size_t& pos) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return quillery_core::decode_utf8(text, pos);
}

// The no-break space U+00A0 is not among these, so it gives no place to break a row.
inline bool is_break_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

// Splits [begin, end) of `text` at line feeds into lines starting at character `first_char`.
void split_lines(std::string_view text, std::size_t begin, std::size_t end, std::size_t first_char,
                 std::vector<Line>& out) {
    // At least one line comes out: an empty range gives one empty line, and a range ending in a
    // line feed gives an empty line after it. splice() relies on this when it reads the front and
    // back of its new lines.
    Line cur;
    cur.byte_start = begin;
    cur.char_start = first_char;
    std::size_t chars = 0;
    std::size_t pos = begin;
    while (pos < end) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b == '\n') {
            cur.byte_len = static_cast<std::uint32_t>(pos - cur.byte_start);
            cur.char_len = static_cast<std::uint32_t>(chars);
            out.push_back(cur);
            ++pos;
            cur = Line{};
            cur.byte_start = pos;
            // The line feed counts as one character: in "ab\ncd" the second line starts at
            // character 0 + 2 + 1 = 3.
            cur.char_start = out.back().char_start + out.back().char_len + 1;
            chars = 0;
            continue;
        }
        if (b < 0x80) {
            ++pos;
        } else {
            quillery_core::decode_utf8(text, pos);
        }
        ++chars;
    }
    cur.byte_len = static_cast<std::uint32_t>(pos - cur.byte_start);
    cur.char_len = static_cast<std::uint32_t>(chars);
    out.push_back(cur);
}

}  // namespace

// Only ASCII is told apart in detail: '-' gives 1, '_' and '7' give 2. From U+0080 up, whatever is
// not white space gives 2, even a typographic quote.
int char_class(char32_t c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || quillery_core::is_unicode_whitespace(c)) return 0;
    if (c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return 1;
    return 2;
}

// Appends the line's row starts to wraps_; any it had before stay behind there and must already be
// off live_wraps_. With width 50 and advances of 10, "abc defg" reaches x = 50 after 'd'. The 'e'
// would make 60, so the new row starts at character 4 and 'd' moves down with x = 50 - 40 = 10.
void Layout::lay_out_line(std::string_view text, Line& line, const GlyphAdvance& advance) {
    line.wrap_at = static_cast<std::uint32_t>(wraps_.size());
    line.wrap_count = 0;
    const std::size_t begin = line.byte_start;
    const std::size_t end = begin + line.byte_len;
    RowStart row{0, 0};
    bool have_break = false;
    RowStart brk{};
    float x_at_break = 0;
    float x = 0;
    std::size_t pos = begin;
    std::uint32_t ch = 0;
    while (pos < end) {
        const std::size_t at = pos;
        const char32_t c = next_char(text, pos);
        const float a = advance(c);
        // White space may hang past the edge; the row breaks after it at the next visible glyph.
        while (!is_break_space(c) && x + a > width_ && ch > row.chr) {
            // One break may not be enough: with width 50, "a b" at 10 each and then a glyph of 45,
            // breaking before 'b' leaves 10 + 45 = 55, so a second break falls right before the
            // glyph. The test ch > row.chr ends the loop once the glyph starts the row, however
            // wide it is.
            if (have_break && brk.chr > row.chr) {
                row = brk;
                x -= x_at_break;
            } else {
                row = RowStart{static_cast<std::uint32_t>(at - begin), ch};
                x = 0;
            }
            wraps_.push_back(row);
            ++line.wrap_count;
            have_break = false;
        }
        x += a;
        ++ch;
        if (is_break_space(c)) {
            have_break = true;
            brk = RowStart{static_cast<std::uint32_t>(pos - begin), ch};
            x_at_break = x;
        }
    }
    live_wraps_ += line.wrap_count;
}

// Splices leave the row starts of replaced lines in the list. With 100 live ones it is copied
// without the rest once it holds more than 264, which keeps copying rare. lines_ must already hold
// the new lines, as only their row starts survive.
void Layout::compact_wraps() {
    if (wraps_.size() <= 2 * live_wraps_ + 64) return;
    std::vector<RowStart> kept;
    kept.reserve(live_wraps_);
    for (Line& l : lines_) {
        const std::uint32_t at = static_cast<std::uint32_t>(kept.size());
        kept.insert(kept.end(), wraps_.begin() + l.wrap_at, wraps_.begin() + l.wrap_at + l.wrap_count);
        l.wrap_at = at;
    }
    wraps_.swap(kept);
}

// A running sum: lines of 1, 3 and 2 rows give 0, 1, 4, 6, the last being the total. Entries
// before `from` are reused, so the lines before it must not have changed since they were counted.
void Layout::recount_rows(std::size_t from) {
    from = std::min(from, lines_.size());
    row_before_.resize(lines_.size() + 1);
    std::size_t rows = from == 0 ? 0 : row_before_[from - 1] + lines_[from - 1].rows();
    for (std::size_t i = from; i < lines_.size(); ++i) {
        row_before_[i] = rows;
        rows += lines_[i].rows();
    }
    row_before_[lines_.size()] = rows;
}

void Layout::build(std::string_view text, float width, const GlyphAdvance& advance) {
    begin(text, width, advance, text.size());
}

void Layout::begin(std::string_view text, float width, const GlyphAdvance& advance, std::size_t bytes) {
    width_ = width;
    lines_.clear();
    wraps_.clear();
    live_wraps_ = 0;
    laid_to_ = 0;
    reserved_ = false;
    lay_out_more(text, advance, bytes);
}

void Layout::extend(std::string_view text, const GlyphAdvance& advance, std::size_t bytes) {
    // On a complete layout laid_to_ is a marker, not a byte offset to go on from.
    if (!complete()) lay_out_more(text, advance, bytes);
}

void Layout::lay_out_more(std::string_view text, const GlyphAdvance& advance, std::size_t bytes) {
    const std::size_t from = laid_to_;
    // The list of lines is made once, in large pages when long: for a whole text with room for
    // every line (one per line feed, plus the last); past a first step with room for half as many
    // again as the lines of the step would make of the text (only what is filled takes memory).
    if (!reserved_ && (from > 0 || bytes >= text.size())) {
        reserved_ = true;
        // After a first step the count is scaled up by bytes, plus a tenth and 64: 1,000 lines in
        // the first 100,000 of 1,000,000 bytes give 1,000 + 9,900 + 64 = 10,964. A low estimate
        // does no harm beyond letting the list grow.
        const std::size_t count =
            from == 0 ? static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1
                      : lines_.size() + lines_.size() * (text.size() - from) / from * 11 / 10 + 64;
        if (count > lines_.capacity()) {
            std::vector<Line> room;
            room.reserve(count);
            quillery_core::prefer_large_pages(room.data(), count * sizeof(Line));
            room.insert(room.end(), lines_.begin(), lines_.end());
            lines_.swap(room);
        }
        row_before_.reserve(count + 1);
        // And the row starts, by the same rule: lists grown step by step would leave their old
        // places behind in the heap.
        if (from > 0) wraps_.reserve(wraps_.size() + wraps_.size() * (text.size() - from) / from * 11 / 10 + 64);
    }
    // Whole lines: up to the line feed at or after from + bytes, else to the end.
    std::size_t end = text.size();
    // Subtracting avoids the overflow that from + bytes could have. In "ab\ncd\nef" with bytes = 1
    // the line feed at 2 ends the step at 3. A line feed that is the text's last byte does not end
    // it early, so the empty last line is made in the same step.
    if (bytes < text.size() - from) {
        const std::size_t nl = text.find('\n', from + bytes);
        if (nl != std::string_view::npos && nl + 1 < text.size()) end = nl + 1;
    }
    const std::size_t first_char = lines_.empty() ? 0 : lines_.back().char_start + lines_.back().char_len + 1;
    const std::size_t first_line = lines_.size();
    split_lines(text, from, end, first_char, lines_);
    if (end < text.size()) {
        lines_.pop_back();  // the empty line split_lines leaves after the last line feed; laid out next
        laid_to_ = end;
    } else {
        laid_to_ = kComplete;
    }
    for (std::size_t i = first_line; i < lines_.size(); ++i) lay_out_line(text, lines_[i], advance);
    recount_rows(first_line);
}

void Layout::splice(std::string_view text, std::size_t byte_start, std::size_t old_len, std::size_t new_len,
                    const GlyphAdvance& advance) {
    // A layout still in steps is laid out whole over the new text.
    if (lines_.empty() || !complete()) {
        build(text, width_, advance);
        return;
    }
    auto line_of_byte = [&](std::size_t b) {
        auto it = std::upper_bound(lines_.begin(), lines_.end(), b,
                                   [](std::size_t v, const Line& l) { return v < l.byte_start; });
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - lines_.begin()) - 1));
    };
    const std::size_t first = line_of_byte(byte_start);
    const std::size_t last = line_of_byte(byte_start + old_len);
    const std::ptrdiff_t byte_delta = static_cast<std::ptrdiff_t>(new_len) - static_cast<std::ptrdiff_t>(old_len);
    const std::size_t region_begin = lines_[first].byte_start;
    const std::size_t old_region_end = lines_[last].byte_start + lines_[last].byte_len;
    const std::size_t new_region_end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_region_end) + byte_delta);
    // Includes the line feeds between these lines but not the one after the last, as
    // new_region_chars does, so their difference is the shift for the lines that follow.
    const std::size_t old_region_chars = lines_[last].char_start + lines_[last].char_len - lines_[first].char_start;
    for (std::size_t i = first; i <= last; ++i) live_wraps_ -= lines_[i].wrap_count;

    std::vector<Line> fresh;
    split_lines(text, region_begin, std::min(new_region_end, text.size()), lines_[first].char_start, fresh);
    for (Line& line : fresh) lay_out_line(text, line, advance);
    const std::size_t new_region_chars = fresh.back().char_start + fresh.back().char_len - fresh.front().char_start;
    const std::ptrdiff_t char_delta =
        static_cast<std::ptrdiff_t>(new_region_chars) - static_cast<std::ptrdiff_t>(old_region_chars);

    // Row starts are relative to their line, so the lines after the edit keep their wrapping and
    // need only new offsets.
    for (std::size_t i = last + 1; i < lines_.size(); ++i) {
        lines_[i].byte_start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[i].byte_start) + byte_delta);
        lines_[i].char_start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[i].char_start) + char_delta);
    }
    const auto first_it = lines_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto last_it = lines_.begin() + static_cast<std::ptrdiff_t>(last) + 1;
    // Typing within a line keeps the number of lines, and overwriting in place then avoids moving
    // the rest of the list.
    if (fresh.size() == last - first + 1) {
        std::move(fresh.begin(), fresh.end(), first_it);
    } else {
        lines_.erase(first_it, last_it);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(fresh.begin()),
                      std::make_move_iterator(fresh.end()));
    }
    compact_wraps();
    recount_rows();
}

std::size_t Layout::char_count() const {
    return lines_.empty() ? 0 : lines_.back().char_start + lines_.back().char_len;
}

std::size_t Layout::byte_count() const {
    return lines_.empty() ? 0 : lines_.back().byte_start + lines_.back().byte_len;
}

RowRef Layout::row(std::size_t r) const {
    RowRef ref;
    if (lines_.empty()) return ref;
    r = std::min(r, row_count() - 1);
    // With row_before_ 0, 1, 4, 6 and r = 3, the first entry above 3 is at index 2, so the line is
    // 1 and the row within it 3 - 1 = 2.
    auto it = std::upper_bound(row_before_.begin(), row_before_.end() - 1, r);
    ref.line = static_cast<std::size_t>(it - row_before_.begin()) - 1;
    ref.row = r - row_before_[ref.line];
    const Line& l = lines_[ref.line];
    const RowStart* wraps = wraps_of(l);
    const RowStart s = ref.row == 0 ? RowStart{0, 0} : wraps[ref.row - 1];
    // A row ends where the next one starts, so spaces hanging at a break belong to the row before
    // it.
    const RowStart e = ref.row < l.wrap_count ? wraps[ref.row] : RowStart{l.byte_len, l.char_len};
    ref.byte_start = l.byte_start + s.byte;
    ref.byte_end = l.byte_start + e.byte;
    ref.char_start = l.char_start + s.chr;
    ref.char_end = l.char_start + e.chr;
    return ref;
}

std::size_t Layout::line_of_char(std::size_t c) const {
    if (lines_.empty()) return 0;
    auto it = std::upper_bound(lines_.begin(), lines_.end(), c,
                               [](std::size_t v, const Line& l) { return v < l.char_start; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - lines_.begin()) - 1));
}

std::size_t Layout::row_of_char(std::size_t c) const {
    if (lines_.empty()) return 0;
    c = std::min(c, char_count());
    const std::size_t li = line_of_char(c);
    const Line& l = lines_[li];
    const std::size_t off = c - l.char_start;
    const RowStart* wraps = wraps_of(l);
    // Counts the row starts at or before off: with starts at characters 4 and 9, off 3 gives row 0
    // and off 4 gives row 1.
    const RowStart* it = std::upper_bound(wraps, wraps + l.wrap_count, off,
                                          [](std::size_t v, const RowStart& w) { return v < w.chr; });
    return row_before_[li] + static_cast<std::size_t>(it - wraps);
}

std::size_t Layout::byte_of_char(std::string_view text, std::size_t c) const {
    if (lines_.empty()) return 0;
    c = std::min(c, char_count());
    const Line& l = lines_[line_of_char(c)];
    std::size_t pos = l.byte_start;
    std::size_t chr = l.char_start;
    // Start from the row start to keep the walk short on long paragraphs.
    for (const RowStart* w = wraps_of(l); w != wraps_of(l) + l.wrap_count; ++w) {
        if (l.char_start + w->chr > c) break;
        pos = l.byte_start + w->byte;
        chr = l.char_start + w->chr;
    }
    while (chr < c && pos < text.size()) {
        next_char(text, pos);
        ++chr;
    }
    return pos;
}

std::size_t Layout::char_of_byte(std::string_view text, std::size_t b) const {
    if (lines_.empty()) return 0;
    auto it = std::upper_bound(lines_.begin(), lines_.end(), b,
                               [](std::size_t v, const Line& l) { return v < l.byte_start; });
    // The walk goes from the start of the line without using its row starts, so it takes longer
    // the further b lies into a paragraph.
    const Line& l = lines_[static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - lines_.begin()) - 1))];
    std::size_t pos = l.byte_start;
    std::size_t chr = l.char_start;
    const std::size_t stop = std::min(b, text.size());
    while (pos < stop) {
        next_char(text, pos);
        ++chr;
    }
    return chr;
}

// At a soft-wrap point row_of_char() picks the row that starts there, so x is 0, not the width of
// the row before.
float Layout::x_of_char(std::string_view text, std::size_t c, const GlyphAdvance& advance) const {
    const RowRef r = row(row_of_char(c));
    float x = 0;
    std::size_t pos = r.byte_start;
    for (std::size_t chr = r.char_start; chr < c && pos < r.byte_end; ++chr) x += advance(next_char(text, pos));
    return x;
}

std::size_t Layout::char_at_x(std::string_view text, std::size_t row_index, float x, const GlyphAdvance& advance) const {
    const RowRef r = row(row_index);
    float cur = 0;
    std::size_t pos = r.byte_start;
    std::size_t chr = r.char_start;
    while (pos < r.byte_end) {
        const float a = advance(next_char(text, pos));
        // The middle of a glyph decides: with advances of 10, x = 14 is below 10 + 5 and gives the
        // position before the second glyph, x = 16 the one after it.
        if (x < cur + a * 0.5f) return chr;
        cur += a;
        ++chr;
    }
    // Past the end of a soft-wrapped row: stay on this row, before its last character (the
    // row's end is drawn at the start of the next one).
    const Line& l = lines_[r.line];
    if (r.row < l.wrap_count && chr > r.char_start) return chr - 1;
    return chr;
}

}  // namespace ulvo_quillery::text_layout
