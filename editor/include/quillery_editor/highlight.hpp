// The line-oriented markdown reader behind the read-only preview, and the code-fence tokeniser.
// Every function here is pure: no state, no I/O, no errors. Inputs are UTF-8; every cut the
// functions make falls on a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillery_editor::highlight {

// One block of the preview: one source line, except that a fenced code block and a pipe table
// each cover several lines.
struct PreviewLine {
    struct CodeBlock {
        std::optional<std::string> language;  // lower-cased; none for a bare fence
        std::string code;
        bool operator==(const CodeBlock&) const = default;
    };
    struct Heading {
        std::uint8_t level;  // 1 to 3
        std::string text;
        bool operator==(const Heading&) const = default;
    };
    struct Bullet {
        std::uint8_t indent;  // 0 to 3
        std::string text;
        bool operator==(const Bullet&) const = default;
    };
    struct Numbered {
        std::uint8_t indent;  // 0 to 3
        std::uint32_t number;
        std::string text;
        bool operator==(const Numbered&) const = default;
    };
    struct Quote {
        std::string text;
        bool operator==(const Quote&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };
    struct Table {
        std::vector<std::string> header;             // never empty
        std::vector<std::vector<std::string>> rows;  // each exactly header.size() cells
        bool operator==(const Table&) const = default;
    };
    struct Image {
        std::string alt;
        std::string url;
        bool operator==(const Image&) const = default;
    };
    struct Text {
        std::string text;  // the whole source line, unchanged
        bool operator==(const Text&) const = default;
    };
    using Value = std::variant<CodeBlock, Heading, Bullet, Numbered, Quote, Rule, Table, Image, Text>;

    Value value;
    bool operator==(const PreviewLine&) const = default;
};

// One run of an inline line. `text` is the run as written, except that a wiki link holds its
// trimmed title and a note link holds the id after the scheme prefix.
struct InlineSegment {
    enum Kind { Text, Bold, Code, WikiLink, NoteLink };
    Kind kind;
    std::string text;
    bool operator==(const InlineSegment&) const = default;
};

// Colour class of a code token.
enum class TokenKind { Comment, Str, Keyword, Plain };

// One token of a code block; the tokens of a block, joined in order, give back its code exactly.
struct FenceToken {
    std::string text;
    TokenKind kind;
    bool operator==(const FenceToken&) const = default;
};

// The preview blocks of `text`, in source order. Never fails; an empty text gives no blocks.
std::vector<PreviewLine> split_preview_lines(std::string_view text);

// The same blocks, with the byte offset in `text` of each block's first line.
struct PreviewBlocks {
    std::vector<PreviewLine> lines;
    std::vector<std::size_t> starts;
};
PreviewBlocks split_preview_blocks(std::string_view text);

// Only the byte offsets of the blocks' first lines, as split_preview_blocks gives them, without
// building the blocks: for a long text whose blocks are read one at a time.
std::vector<std::size_t> split_preview_starts(std::string_view text);

// Block `index` of `text`, read from its own lines alone; `starts` are the text's block starts
// (split_preview_starts). Equal to that block of split_preview_lines.
PreviewLine preview_block_at(std::string_view text, const std::vector<std::size_t>& starts, std::size_t index);

// Bytes the two texts share at their start; at their end (at most `limit`).
std::size_t common_prefix(std::string_view a, std::string_view b);
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit);

// An edit's change to the blocks: old blocks [first, first + removed) give way to `lines`
// (starting at `starts`); the blocks after them are the old ones, their starts moved by `shift`.
struct PreviewResplit {
    std::size_t first = 0;
    std::size_t removed = 0;
    std::vector<PreviewLine> lines;
    std::vector<std::size_t> starts;
    std::ptrdiff_t shift = 0;
};
// The change for `text`, which differs from a text of `old_size` bytes split into blocks starting
// at `old_starts` only between its first `prefix` and last `suffix` bytes (prefix + suffix at most
// either size). Splits only around the edit, so its cost follows the edit, not the text.
PreviewResplit resplit_preview(const std::vector<std::size_t>& old_starts, std::string_view text, std::size_t old_size,
                               std::size_t prefix, std::size_t suffix);

// The inline runs of one line, left to right. Never empty: an empty line gives one empty Text.
std::vector<InlineSegment> parse_inline(std::string_view line);

// The coloured tokens of a fenced block's code for `language` (trimmed, compared exactly).
// Never empty: an empty code gives one empty Plain token.
std::vector<FenceToken> highlight_fence(std::optional<std::string_view> language, std::string_view code);

// The trimmed text of the first level-1 to level-3 ATX heading of `body`, or none.
std::optional<std::string> first_atx_heading(std::string_view body);

// Length in bytes of the note-link scheme prefix ("ulvo-quillery://" or "quillery://", ASCII
// case ignored) that starts `text`, or none.
std::optional<std::size_t> scheme_starts_at(std::string_view text);

// The trimmed cells of a pipe-table line (outer pipes optional), or none when the line holds
// no "|" or no cell is left.
std::optional<std::vector<std::string>> split_pipe_cells(std::string_view line);

// True when `cells` is a table separator row: every cell is dashes with optional outer colons.
bool is_table_separator(const std::vector<std::string>& cells);

}  // namespace quillery_editor::highlight
