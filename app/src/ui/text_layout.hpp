// Line breaks and soft-wrap rows of a UTF-8 text at a given width, kept up to date by splices so
// that a keystroke in a large note relays out one paragraph, not the whole text. Pure: glyph
// widths come from a table the caller fills from its font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "default_ignorable.h"

namespace ulvo_quillery::text_layout {

// Horizontal advance of each character: `table[c]` for c below its size, `high[c]` for the
// characters above U+FFFF that have their own glyph, `fallback` otherwise. Characters above
// `max_codepoint` are drawn (and measured) as U+FFFD, as the font renderer does; default-ignorable
// characters are not drawn at all.
struct GlyphAdvance {
    std::vector<float> table;
    std::unordered_map<char32_t, float> high;
    float fallback = 8;
    char32_t max_codepoint = 0x10FFFF;

    float operator()(char32_t c) const {
        if (c == '\r' || quillery_default_ignorable(c)) return 0;  // never drawn
        if (c > max_codepoint) c = 0xFFFD;
        if (c > 0xFFFF) {
            auto it = high.find(c);
            return it == high.end() ? fallback : it->second;
        }
        return c < table.size() ? table[c] : fallback;
    }
};

// A soft-wrap row start inside a line, relative to the line's start.
struct RowStart {
    std::uint32_t byte = 0;
    std::uint32_t chr = 0;
};

// One logical line (text between line feeds, the line feed not included). The starts of its
// rows after the first are kept by the layout, all lines' in one list.
struct Line {
    std::size_t byte_start = 0;
    std::size_t char_start = 0;
    std::uint32_t byte_len = 0;
    std::uint32_t char_len = 0;
    std::uint32_t wrap_at = 0;     // where its row starts begin in the layout's list
    std::uint32_t wrap_count = 0;  // 0 when it fits in one row
    std::size_t rows() const { return std::size_t{wrap_count} + 1; }
};

// A visual row: where it is in the text.
struct RowRef {
    std::size_t line = 0;
    std::size_t row = 0;  // within the line
    std::size_t byte_start = 0, byte_end = 0;  // absolute, end exclusive (no line feed)
    std::size_t char_start = 0, char_end = 0;
};

class Layout {
public:
    // Lays out all of `text` at `width` (characters wider than the width still get a row each).
    void build(std::string_view text, float width, const GlyphAdvance& advance);

    // A layout made in steps: begin() lays out the lines that start within the first `bytes` of
    // `text` (at least the first line), extend() the lines that start within the next `bytes`,
    // until the layout is complete. Until then the layout is that of the lines laid out so far:
    // counts, rows and positions stop at the end of its last line. The text must not change in
    // between, and splice() takes only a complete layout.
    void begin(std::string_view text, float width, const GlyphAdvance& advance, std::size_t bytes);
    void extend(std::string_view text, const GlyphAdvance& advance, std::size_t bytes);
    bool complete() const { return laid_to_ == kComplete; }

    // Takes in an edit: the bytes [byte_start, byte_start + old_len) of the text this layout was
    // built for were replaced, giving `text` in which they are [byte_start, byte_start + new_len).
    // Only the lines the edit touches are laid out again.
    void splice(std::string_view text, std::size_t byte_start, std::size_t old_len, std::size_t new_len,
                const GlyphAdvance& advance);

    float width() const { return width_; }
    std::size_t line_count() const { return lines_.size(); }
    const Line& line(std::size_t i) const { return lines_[i]; }
    std::size_t row_count() const { return row_before_.empty() ? 0 : row_before_.back(); }
    std::size_t char_count() const;
    std::size_t byte_count() const;

    // The visual row `row` (clamped to the last).
    RowRef row(std::size_t row) const;
    // The line holding character `c` (clamped to the text).
    std::size_t line_of_char(std::size_t c) const;
    // Absolute visual row of character position `c`. A position at a soft-wrap point belongs to
    // the row it starts.
    std::size_t row_of_char(std::size_t c) const;
    // Byte offset of character position `c` in `text` (clamped to its end).
    std::size_t byte_of_char(std::string_view text, std::size_t c) const;
    // Character position of byte offset `b` (which must be a character boundary).
    std::size_t char_of_byte(std::string_view text, std::size_t b) const;
    // x offset of character position `c` from the start of its row.
    float x_of_char(std::string_view text, std::size_t c, const GlyphAdvance& advance) const;
    // The character position in `row` nearest to x (from the row's start).
    std::size_t char_at_x(std::string_view text, std::size_t row, float x, const GlyphAdvance& advance) const;

private:
    void lay_out_line(std::string_view text, Line& line, const GlyphAdvance& advance);
    void recount_rows(std::size_t from = 0);
    // Splits and lays out the lines that start in [laid_to_, laid_to_ + bytes) of `text`.
    void lay_out_more(std::string_view text, const GlyphAdvance& advance, std::size_t bytes);
    // Drops the row starts of lines laid out again when they outgrow the live ones.
    void compact_wraps();
    const RowStart* wraps_of(const Line& l) const { return wraps_.data() + l.wrap_at; }

    std::vector<Line> lines_;
    std::vector<RowStart> wraps_;  // row starts of all lines, each line's together
    std::size_t live_wraps_ = 0;   // those of lines in lines_ (the rest belong to replaced lines)
    std::vector<std::size_t> row_before_;  // row_before_[i]: rows in lines [0, i); one extra at the end
    float width_ = 0;
    static constexpr std::size_t kComplete = ~std::size_t{0};
    std::size_t laid_to_ = kComplete;  // where the next line to lay out starts, until complete
    bool reserved_ = false;            // lines_ holds room for all lines of the text
};

// Character classes for word moves: 0 white space, 1 punctuation, 2 word characters.
int char_class(char32_t c);

}  // namespace ulvo_quillery::text_layout
