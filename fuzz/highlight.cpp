// Preview parser on arbitrary bytes: no crash, no hang, and on valid UTF-8 every text it
// returns is valid UTF-8 (every cut falls on a character boundary).
#include "quillery_editor/highlight.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Runs the preview parser on one input and aborts at the first broken promise, which the fuzzer
// sees as a crash. The input is judged once as UTF-8, and Checker carries that verdict into the
// checks on returned texts. Split lines go by kind to the fence or inline checks. The whole input
// then goes straight to the inline parser, the fence highlighter and the heading finder, whatever
// the splitter made of it.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Has to come before the loop below, which reads s[i + k] for the rest of the sequence
        // without a bounds check.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point allowed per length, which refuses overlong forms: C0 80 decodes to
        // 0, below the 0x80 needed for two bytes.
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void check(bool ok) {
    if (!ok) std::abort();
}

struct Checker {
    // When false, only the UTF-8 checks are skipped; the structural ones still hold on malformed
    // input.
    bool utf8;
    void text(std::string_view s) const {
        if (utf8) check(valid_utf8(s));
    }
    void inline_line(std::string_view line) const {
        const auto segments = quillery_editor::highlight::parse_inline(line);
        check(!segments.empty());
        for (const auto& seg : segments) {
            text(seg.text);
            if (seg.kind == quillery_editor::highlight::InlineSegment::WikiLink) check(!seg.text.empty());
            if (seg.kind == quillery_editor::highlight::InlineSegment::NoteLink) {
                check(seg.text.size() >= 8 && seg.text.size() <= 128);
            }
        }
    }
    void fence(std::optional<std::string_view> language, std::string_view code) const {
        const auto tokens = quillery_editor::highlight::highlight_fence(language, code);
        check(!tokens.empty());
        std::string joined;
        for (const auto& t : tokens) {
            text(t.text);
            joined += t.text;
        }
        // Tokens may split the code anywhere but not drop, add or reorder a byte.
        check(joined == code);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Checker c{valid_utf8(input)};
    using quillery_editor::highlight::PreviewLine;
    for (const PreviewLine& line : quillery_editor::highlight::split_preview_lines(input)) {
        if (const auto* b = std::get_if<PreviewLine::CodeBlock>(&line.value)) {
            if (b->language) c.text(*b->language);
            c.text(b->code);
            c.fence(b->language, b->code);
        } else if (const auto* t = std::get_if<PreviewLine::Table>(&line.value)) {
            check(!t->header.empty());
            for (const auto& cell : t->header) c.inline_line(cell);
            for (const auto& row : t->rows) {
                // Rows must come out exactly as wide as the header, even when the source row is
                // ragged.
                check(row.size() == t->header.size());
                for (const auto& cell : row) c.inline_line(cell);
            }
        } else if (const auto* i = std::get_if<PreviewLine::Image>(&line.value)) {
            c.text(i->alt);
            c.text(i->url);
            check(!i->url.empty());
        } else {
            std::visit(
                [&](const auto& v) {
                    // Picks the remaining alternatives that have a text member at compile time;
                    // those without one pass unchecked.
                    if constexpr (requires { v.text; }) c.inline_line(v.text);
                },
                line.value);
        }
    }
    c.inline_line(input);
    // Here the code may hold anything, fence markers included.
    for (const char* language : {"rs", "sh", "json", "txt"}) c.fence(language, input);
    c.fence(std::nullopt, input);
    if (const auto heading = quillery_editor::highlight::first_atx_heading(input)) c.text(*heading);
    return 0;
}
