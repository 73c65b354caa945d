/*
 * Checks how Markdown note text becomes preview blocks, inline segments and coloured fence tokens.
 * Most tests are tables of input and expected result, and small helpers flatten the typed results
 * into strings so that whole lists compare at once. The later tests set two routes to the same
 * answer against each other: links in the preview against those of quillery_core, and splitting
 * again around an edit or reading single blocks against split_preview_blocks on the full text.
 */
#include "quillery_editor/highlight.hpp"

#include "quillery_core/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "cat.hpp"

using namespace quillery_editor::highlight;

namespace {

// An empty list and a list holding one empty cell both give an empty string, so the output alone
// cannot tell them apart.
std::string join(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "|" : "") + cells[i];
    return out;
}

// A compact picture of one block, so that a whole body's blocks compare as one list of strings.
std::string describe(const PreviewLine& line) {
    // std::visit needs an overload for every alternative, so a new kind of block does not compile
    // until it gets a picture here.
    struct Visitor {
        std::string operator()(const PreviewLine::CodeBlock& b) const {
            // A fence without a language shows as "-", which keeps it distinct from an empty
            // language string.
            return quillery_test::cat("code(", b.language.value_or("-"), "){", b.code, "}");
        }
        std::string operator()(const PreviewLine::Heading& h) const {
            return quillery_test::cat("h", h.level) + "{" + h.text + "}";
        }
        std::string operator()(const PreviewLine::Bullet& b) const {
            return quillery_test::cat("bullet", b.indent) + "{" + b.text + "}";
        }
        std::string operator()(const PreviewLine::Numbered& n) const {
            return quillery_test::cat("num", n.indent, "#", n.number, "{", n.text, "}");
        }
        std::string operator()(const PreviewLine::Quote& q) const { return "quote{" + q.text + "}"; }
        std::string operator()(const PreviewLine::Rule&) const { return "rule"; }
        std::string operator()(const PreviewLine::Table& t) const {
            std::string out = quillery_test::cat("table[", join(t.header), "]");
            for (const auto& row : t.rows) out += quillery_test::cat("[", join(row), "]");
            return out;
        }
        std::string operator()(const PreviewLine::Image& i) const { return "image{" + i.alt + "}{" + i.url + "}"; }
        std::string operator()(const PreviewLine::Text& t) const { return "text{" + t.text + "}"; }
    };
    return std::visit(Visitor{}, line.value);
}

std::vector<std::string> blocks(std::string_view text) {
    std::vector<std::string> out;
    for (const PreviewLine& line : split_preview_lines(text)) out.push_back(describe(line));
    return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(PreviewLines, SplitsLinesAtLineFeeds) {
    // A line feed ends a line and does not start another, so "" has no lines and "\n" has one
    // empty line. A carriage return is dropped just before a line feed and kept as text anywhere
    // else.
    EXPECT_EQ(blocks(""), V{});
    EXPECT_EQ(blocks("\n"), V{"text{}"});
    EXPECT_EQ(blocks("a\r\nb\n\nc"), (V{"text{a}", "text{b}", "text{}", "text{c}"}));
    EXPECT_EQ(blocks("a\rb\n"), V{"text{a\rb}"});
}

// Images and rules must fill the whole trimmed line, so "![a](b) c" stays text. A heading needs
// one to three "#" and then a real space: "#### x" and "#\tx" are text. A quote drops one space
// after ">", so ">  x" keeps the second.
TEST(PreviewLines, OneLineRules) {
    // Bullet indentation fits a tab counted as two columns, halved and rounded down, with 3 as the
    // highest level: a tab and a space are 3 columns and give level 1, while four tabs are 8
    // columns and would give 4 but stop at 3. List numbers must fit 32 unsigned bits, so
    // 4294967295 is accepted and 4294967296 turns the line into text. Leading zeros are lost:
    // "007." is 7.
    const std::pair<std::string, std::string> cases[] = {
        // images
        {"![logo](img/a.png)", "image{logo}{img/a.png}"},
        {"  ![](x.png)  ", "image{}{x.png}"},
        {"![a]( b )", "image{a}{b}"},
        {"![a]( )", "text{![a]( )}"},
        {"![a](b) c", "text{![a](b) c}"},
        {"see ![a](b)", "text{see ![a](b)}"},
        {"![a](b", "text{![a](b}"},
        // headings
        {"# Title  ", "h1{Title  }"},
        {"  ## x", "h2{x}"},
        {"###   spaced", "h3{spaced}"},
        {"#### x", "text{#### x}"},
        {"#x", "text{#x}"},
        {"#", "text{#}"},
        {"# ", "h1{}"},
        {"#\tx", "text{#\tx}"},
        // rules
        {"***", "rule"},
        {"___", "rule"},
        {"-----", "rule"},
        {"  ---  ", "rule"},
        {"--", "text{--}"},
        {"-*-", "text{-*-}"},
        {"- - -", "bullet0{- -}"},
        // quotes
        {">quote", "quote{quote}"},
        {"> > x", "quote{> x}"},
        {">  x", "quote{ x}"},
        {">", "quote{}"},
        {"> ", "quote{}"},
        {"> - item", "quote{- item}"},
        // bullets
        {"- item", "bullet0{item}"},
        {"* item", "bullet0{item}"},
        {"+ item ", "bullet0{item }"},
        {" - item", "bullet0{item}"},
        {"    - item", "bullet2{item}"},
        {"\t\t\t\t- item", "bullet3{item}"},
        {"\t - item", "bullet1{item}"},
        {"-item", "text{-item}"},
        {"- ", "bullet0{}"},
        // numbered
        {"3. x", "num0#3{x}"},
        {"007. x", "num0#7{x}"},
        {"  12. twelve", "num1#12{twelve}"},
        {"4294967295. max", "num0#4294967295{max}"},
        {"1. ", "num0#1{}"},
        {"4294967296. x", "text{4294967296. x}"},
        {"99999999999999999999999. x", "text{99999999999999999999999. x}"},
        {"10.x", "text{10.x}"},
        {"1.5", "text{1.5}"},
        {"1.", "text{1.}"},
        // plain
        {"plain words", "text{plain words}"},
        {"  indented ", "text{  indented }"},
    };
    // Comparing with a list of one also fails a line that gives no block or several.
    for (const auto& [line, want] : cases) EXPECT_EQ(blocks(line), V{want}) << line;
}

TEST(PreviewLines, EarlierRulesWin) {
    // A header and separator make a table even when the header looks like a heading or bullet.
    EXPECT_EQ(blocks("# a | b\n|---|---|"), V{"table[# a|b]"});
    // The outer pipes are optional in both rows; what matters is that the second row is a
    // separator with as many cells as the header.
    EXPECT_EQ(blocks("- a | b\n--- | ---"), V{"table[- a|b]"});
    // Image before heading and rule; rule before bullet; quote before bullet.
    EXPECT_EQ(blocks("***\n* x\n> - y"), (V{"rule", "bullet0{x}", "quote{- y}"}));
    // A lone separator-looking line is a rule, and "|---|" without a header is text.
    EXPECT_EQ(blocks("---\n|---|"), (V{"rule", "text{|---|}"}));
}

// Inside a fence no other rule applies, so table rows there remain code. Any line starting with
// three backticks closes it, even with text after them: "```b" ends the block opened by "```a" and
// does not open one of its own.
TEST(PreviewLines, Fences) {
    // The language is trimmed and lowercased, so " RS " becomes "rs", and a blank one counts as
    // none. Blank lines before the code are dropped, while inner blank lines and spaces within a
    // line stay. A closed fence with nothing in it is still a block, but one left open and empty
    // yields none; left open with code, it runs to the end of the text.
    const std::pair<std::string, V> cases[] = {
        {"```rust\nfn a() {}\n```", {"code(rust){fn a() {}}"}},
        {"``` RS \nx\n```", {"code(rs){x}"}},
        {"```   \nx\n```", {"code(-){x}"}},
        {"```\n\n\n  a  \n\nb\n```", {"code(-){  a  \n\nb}"}},
        {"  ```sh\n| a | b |\n|---|---|\n``` ignored\n| a | b |\n|---|---|",
         {"code(sh){| a | b |\n|---|---|}", "table[a|b]"}},
        {"```\n```", {"code(-){}"}},
        {"```py\nx = 1\n# c", {"code(py){x = 1\n# c}"}},
        {"text\n```", {"text{text}"}},
        {"```\n\n", {}},
        {"```a\nx\n```b\n```c\ny\n```", {"code(a){x}", "code(c){y}"}},
        {"```\r\ncode\r\n```\r\n", {"code(-){code}"}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(blocks(text), want) << text;
}

TEST(PreviewLines, Tables) {
    // Rows are fitted to the header's width: with two columns, "| 1 |" gains an empty cell and "|
    // 1 | 2 | 3 |" loses its third. A separator with a different cell count makes no table, and
    // empty inner cells count, so "| a || b |" needs three. A line without a pipe ends the table
    // and is then read by the other rules.
    const std::pair<std::string, V> cases[] = {
        {"| a | b |\n|---|---|\n| 1 |", {"table[a|b][1|]"}},
        {"| a | b |\n|:--|--:|\n| 1 | 2 | 3 |\nafter", {"table[a|b][1|2]", "text{after}"}},
        {"a | b\n- | -\nx|y|", {"table[a|b][x|y]"}},
        {"| a | b |\n|---|---|---|", {"text{| a | b |}", "text{|---|---|---|}"}},
        // The separator that ends a table is read again: on its own it is text.
        {"| a |\n|---|\n|---|\n| x |", {"table[a]", "text{|---|}", "text{| x |}"}},
        {"| a || b |\n|-|-|-|", {"table[a||b]"}},
        {"| a | b |", {"text{| a | b |}"}},
        {"| a | b |\n|---|---|\n\n| c |", {"table[a|b]", "text{}", "text{| c |}"}},
        {"| a | b |\n|---|---|\n- x", {"table[a|b]", "bullet0{x}"}},
        {"||\n|-|", {"table[]"}},  // one empty header cell
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(blocks(text), want) << text;
}

TEST(PreviewLines, PipeCellsAndSeparators) {
    using Cells = std::optional<std::vector<std::string>>;
    // One pipe at each end is taken off before splitting, so the forms with and without outer
    // pipes give the same cells.
    EXPECT_EQ(split_pipe_cells("| a | b |"), (Cells{{"a", "b"}}));
    EXPECT_EQ(split_pipe_cells("a | b"), (Cells{{"a", "b"}}));
    EXPECT_EQ(split_pipe_cells("a|b|"), (Cells{{"a", "b"}}));
    EXPECT_EQ(split_pipe_cells("| a || b |"), (Cells{{"a", "", "b"}}));
    EXPECT_EQ(split_pipe_cells("\u00a0|\u3000x\u2003|"), (Cells{{"x"}}));
    EXPECT_EQ(split_pipe_cells("no pipe"), std::nullopt);
    // A single pipe encloses nothing and is no row, whereas two pipes enclose one empty cell.
    EXPECT_EQ(split_pipe_cells("|"), std::nullopt);
    EXPECT_EQ(split_pipe_cells("||"), (Cells{{""}}));

    // After trimming, a cell must consist of dashes and colons with at least one dash. The empty
    // list needs its own case, since a plain "all cells match" check would be true for it.
    const std::pair<std::vector<std::string>, bool> seps[] = {
        {{"---"}, true}, {{":--"}, true}, {{"--:"}, true}, {{":-:", " - "}, true}, {{"::-::"}, true},
        {{":"}, false},  {{""}, false},   {{"-x-"}, false}, {{"---", "x"}, false}, {{}, false},
    };
    for (const auto& [cells, want] : seps) EXPECT_EQ(is_table_separator(cells), want) << join(cells);
}

TEST(PreviewLines, UnicodeWhitespaceCountsAsWhitespace) {
    // No-break space and ideographic space are trimmed; a no-break space is not "a space".
    EXPECT_EQ(blocks("\u00a0# Title"), V{"h1{Title}"});
    EXPECT_EQ(blocks("#\u00a0Title"), V{"text{#\u00a0Title}"});
    EXPECT_EQ(blocks("\u3000***\u2028"), V{"rule"});
    using Cells = std::optional<std::vector<std::string>>;
    EXPECT_EQ(split_pipe_cells("\u0085\t x \u205f\u1680|"), (Cells{{"x"}}));
    EXPECT_EQ(split_pipe_cells("|\xc2"), (Cells{{"\xc2"}}));  // a broken sequence is not whitespace
    // In UTF-8 "à" is C3 A0 and a no-break space is C2 A0, so trimming single bytes would cut the
    // letter in half.
    EXPECT_EQ(split_pipe_cells("\u00e9|\u00e0"), (Cells{{"\u00e9", "\u00e0"}}));
}

namespace {

std::vector<std::string> segments(std::string_view line) {
    // Indexed by the numeric value of kind, so the order must follow the enumerators of
    // InlineSegment.
    static const char* const names[] = {"Text", "Bold", "Code", "Wiki", "Note"};
    std::vector<std::string> out;
    for (const InlineSegment& s : parse_inline(line)) out.push_back(std::string(names[s.kind]) + ":" + s.text);
    return out;
}

}  // namespace

// Markers close at the first match and their content is not parsed further: "***a***" is bold "*a"
// followed by a lone "*", and "**[[x]]**" holds no link. A marker that is not closed starts a new
// text segment, so "a **b" gives two pieces instead of one.
TEST(InlineSegments, Table) {
    // These two lengths sit on either side of the limit for a note id. 128 characters make a link;
    // with 129 the whole run stays text and is not cut down to a shorter link.
    const std::string run129(129, 'a');
    const std::string run128(128, 'a');
    // Wiki titles are trimmed, and a blank one leaves its brackets as text. The link scheme
    // matches in any case, but the id keeps its own. An empty line still yields one empty text
    // segment.
    const std::pair<std::string, V> cases[] = {
        {"**bold** and `code` [[ Note A ]] ulvo-quillery://abcdefgh123",
         {"Bold:bold", "Text: and ", "Code:code", "Text: ", "Wiki:Note A", "Text: ", "Note:abcdefgh123"}},
        {"", {"Text:"}},
        {"plain", {"Text:plain"}},
        {"a **b", {"Text:a ", "Text:**b"}},
        {"****", {"Bold:"}},
        {"``", {"Code:"}},
        {"a ` b", {"Text:a ", "Text:` b"}},
        {"**[[x]]**", {"Bold:[[x]]"}},
        {"`**x**`", {"Code:**x**"}},
        {"**a** **b**", {"Bold:a", "Text: ", "Bold:b"}},
        {"***a***", {"Bold:*a", "Text:*"}},
        {"[[  ]]", {"Text:[[  ]]"}},
        {"[[a]]]", {"Wiki:a", "Text:]"}},
        {"[[a", {"Text:[[a"}},
        {"x [[ ]] [[y]]", {"Text:x ", "Text:[[ ]] ", "Wiki:y"}},
        {"[[a|b]]", {"Wiki:a|b"}},
        {"QUILLERY://ABCDEFGH", {"Note:ABCDEFGH"}},
        {"quillery://abc", {"Text:quillery://abc"}},
        {"see Ulvo-Quillery://a_b-c-d-e.", {"Text:see ", "Note:a_b-c-d-e", "Text:."}},
        {"quillery://" + run128 + " x", {"Note:" + run128, "Text: x"}},
        {"quillery://" + run129, {"Text:quillery://" + run129}},
        // The failed long prefix is text up to where the shorter prefix starts.
        {"ulvo-quillery://abc", {"Text:ulvo-", "Text:quillery://abc"}},
        {"xquillery://abcdefgh", {"Text:x", "Note:abcdefgh"}},
        {"über **fett** ✓", {"Text:über ", "Bold:fett", "Text: ✓"}},
        {"a[b]*c*", {"Text:a[b]*c*"}},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(segments(line), want) << line;
}

TEST(InlineSegments, SchemePrefix) {
    // The result is the length of the matched prefix, 16 with "ulvo-" and 11 without, which is
    // where an id would begin. The id itself is not checked, so a bare prefix matches too.
    EXPECT_EQ(scheme_starts_at("ulvo-quillery://x"), 16u);
    EXPECT_EQ(scheme_starts_at("ULVO-QUILLERY://"), 16u);
    EXPECT_EQ(scheme_starts_at("Quillery://x"), 11u);
    EXPECT_EQ(scheme_starts_at("quillery:/"), std::nullopt);
    // The match is tied to the first character; nothing is skipped to find a prefix further on.
    EXPECT_EQ(scheme_starts_at(" quillery://"), std::nullopt);
    EXPECT_EQ(scheme_starts_at(""), std::nullopt);
}

namespace {

std::vector<std::string> tokens(std::optional<std::string_view> language, std::string_view code) {
    // Picked by the numeric value of kind, so the order must follow TokenKind.
    static const char* const names[] = {"C", "S", "K", "P"};
    std::vector<std::string> out;
    std::string joined;
    for (const FenceToken& t : highlight_fence(language, code)) {
        out.push_back(std::string(names[static_cast<int>(t.kind)]) + ":" + t.text);
        joined += t.text;
    }
    // Highlighting may only cut the code into pieces: joined again, they must give back every
    // byte.
    EXPECT_EQ(joined, code);
    return out;
}

}  // namespace

// A word is a token of its own even when it is plain, which is why plain tokens can stand side by
// side. A digit does not start a word: in " 9a" the 9 stays with the space before it and "a"
// follows alone.
TEST(FenceTokens, PerLanguage) {
    struct Case {
        std::optional<std::string_view> language;
        std::string code;
        V want;
    };
    // Rust takes only "//" as a comment and the shells only "#"; the other languages here, and a
    // missing one, take both. A string stops at a line break unless a backslash precedes it, and
    // an unclosed one still counts as a string up to there. The language is trimmed but not
    // lowercased. Empty code gives one empty plain token.
    const Case cases[] = {
        {"rs", "let s = \"a\\\"b\"; // hi",
         {"K:let", "P: ", "P:s", "P: = ", "S:\"a\\\"b\"", "P:; ", "C:// hi"}},
        {"rust", "Self SELF self_ x1 9a", {"K:Self", "P: ", "P:SELF", "P: ", "P:self_", "P: ", "P:x1", "P: 9", "P:a"}},
        {"rs", "# not\n'c'", {"P:# ", "P:not", "P:\n", "S:'c'"}},
        {"sh", "# x\n// x", {"C:# x", "P:\n// ", "P:x"}},
        {"bash", "if [ $a ]; then fi", {"K:if", "P: [ $", "P:a", "P: ]; ", "K:then", "P: ", "K:fi"}},
        {" zsh ", "done", {"K:done"}},
        {"json", "{\"k\": null} // c\n# d", {"P:{", "S:\"k\"", "P:: ", "K:null", "P:} ", "C:// c", "P:\n", "C:# d"}},
        {"python", "# x\n// y\nTrue", {"C:# x", "P:\n", "C:// y", "P:\n", "P:True"}},
        {std::nullopt, "true # c", {"P:true", "P: ", "C:# c"}},
        {"RS", "let", {"P:let"}},  // the language is compared as given
        {"rs", "", {"P:"}},
        {"rs", "\"open\nnext", {"S:\"open", "P:\n", "P:next"}},
        {"rs", "'a\\'", {"S:'a\\'"}},
        {"rs", "\"\\\nx\" y", {"S:\"\\\nx\"", "P: ", "P:y"}},  // an escaped line break stays inside
        {"rs", "'\\\u00e9' \"\\", {"S:'\\\u00e9'", "P: ", "S:\"\\"}},
        {"rs", "é = 'ü'", {"P:é = ", "S:'ü'"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens(c.language, c.code), c.want) << c.language.value_or("<none>") << ": " << c.code;
    }
}

TEST(FenceTokens, EveryListedWordIsAKeyword) {
    const char* const rust[] = {"fn",    "let",   "mut",   "pub",   "struct", "enum",  "impl",   "trait", "use",
                                "mod",   "if",    "else",  "match", "for",    "while", "loop",   "return",
                                "self",  "Self",  "crate", "super", "const",  "static", "async", "await",
                                "where", "type",  "true",  "false", "as",     "in",    "ref",    "move",
                                "unsafe", "extern"};
    const char* const shell[] = {"if",    "then",  "else",     "elif",   "fi",    "for",      "while",
                                 "do",    "done",  "case",     "esac",   "function", "return", "export",
                                 "local", "readonly", "select", "until", "in",    "true",     "false"};
    // Looking at the first token is enough, because a listed word comes back as a single token.
    for (const char* w : rust) EXPECT_EQ(highlight_fence("rs", w).front().kind, TokenKind::Keyword) << w;
    for (const char* w : shell) EXPECT_EQ(highlight_fence("shell", w).front().kind, TokenKind::Keyword) << w;
    // Keyword sets are separate: "null" is a keyword in JSON but not in Rust, "fn" is not one in
    // shell, and a language without a set has none.
    EXPECT_EQ(highlight_fence("rs", "null").front().kind, TokenKind::Plain);
    EXPECT_EQ(highlight_fence("sh", "fn").front().kind, TokenKind::Plain);
    EXPECT_EQ(highlight_fence("txt", "true").front().kind, TokenKind::Plain);
}

TEST(FirstAtxHeading, FindsTheFirstUsableHeading) {
    // The title comes back trimmed, and the search ends at the first heading that has one.
    EXPECT_EQ(first_atx_heading("intro\n\n## Plan \n# Later"), "Plan");
    // Headings with no text are passed over, and four "#" are not a heading here either.
    EXPECT_EQ(first_atx_heading("#\n# \n#### Deep"), std::nullopt);
    // Fences are not tracked, so a "#" line inside code counts as a heading, unlike in the block
    // split.
    EXPECT_EQ(first_atx_heading("```\n# In code\n```\n# After"), "In code");
    EXPECT_EQ(first_atx_heading("  ###   Spaced out  \t"), "Spaced out");
    // The first line fails because a no-break space does not count as the space after "#"; the
    // second has that space but only whitespace after it.
    EXPECT_EQ(first_atx_heading("#\u00a0x\n#  \u3000\n"), std::nullopt);
    EXPECT_EQ(first_atx_heading(""), std::nullopt);
}

// The preview shows as links exactly what the index records, on lines without bold or code.
TEST(Highlight, PreviewLinksAreTheIndexLinks) {
    // The lines mix nested, unclosed, blank and adjacent links, where two separate scanners would
    // most easily disagree.
    const std::string lines[] = {
        "[[A]] and [[ B ]] and [[  ]] and [[\u3000C\u00a0]]",
        "[[[[Over]]]] [[a [[b]] c]] [[open",
        "[[]]]] [[ ]][[x]] ]] [[",
        "quillery://abcdefgh ulvo-quillery://abcdefgh-_9 QUILLERY://ABCDEFGH quillery://short",
        "ulvo-quillery://quillery://abcdefgh quillery://" + std::string(129, 'a') + " xquillery://abcdefgh1",
        "[[quillery://abcdefgh]] quillery://abcdefgh[[T]]",
    };
    for (const std::string& line : lines) {
        std::vector<std::string> preview_titles, preview_ids;
        for (const InlineSegment& seg : parse_inline(line)) {
            if (seg.kind == InlineSegment::WikiLink) preview_titles.push_back(seg.text);
            if (seg.kind == InlineSegment::NoteLink) preview_ids.push_back(seg.text);
        }
        std::vector<std::string> index_titles, index_ids;
        for (const auto& span : quillery_core::find_wiki_spans(line)) index_titles.push_back(span.title);
        // A note-id link inside a wiki title belongs to the title in the preview.
        for (const auto& span : quillery_core::find_scheme_spans(line)) {
            bool inside_wiki = false;
            for (const auto& w : quillery_core::find_wiki_spans(line)) inside_wiki |= span.start >= w.start && span.end <= w.end;
            if (!inside_wiki) index_ids.push_back(span.id);
        }
        // The lists keep the order of the line, so a link that is missing, repeated or out of
        // place fails as well.
        EXPECT_EQ(preview_titles, index_titles) << line;
        EXPECT_EQ(preview_ids, index_ids) << line;
    }
}

// Splitting again around an edit gives the blocks, and their starts, of splitting the whole new
// text: edits that open and close fences, make and break tables, join and split lines, and land
// far from the start (the split widens its window past the edit).
TEST(PreviewLines, AnEditSplitsAgainOnlyAroundItselfWithTheWholeSplitsResult) {
    // 300 plain lines on each side put the later edits far from the start of the text and from the
    // other constructs.
    std::string filler;
    for (int i = 0; i < 300; ++i) filler += quillery_test::cat("line ", i) + " of plain text\n";
    const std::string base = "# Title\n\nintro\n| a | b |\n|---|---|\n| 1 | 2 |\nafter\n```py\ncode\n```\n" + filler +
                             "- item\n> quote\n" + filler + "tail";
    struct Edit {
        std::string find;  // the first occurrence is replaced
        std::string with;
    };
    // The last edit replaces the whole text with nothing; run backwards, it inserts everything
    // into an empty text.
    const std::vector<Edit> edits = {
        {"intro", "intrx"},          {"|---|---|", "|---|"},      {"| 1 | 2 |", "| 1 | 2 |\n| 3 | 4 |"},
        {"after", "| x | y |"},      {"```py", "``py"},           {"\n```\n", "\n"},
        {"line 5 of", "```\nline 5 of"}, {"line 150 of", "| p | q |\n|--|--|\nline 150 of"},
        {"- item\n", ""},            {"tail", "tail\n```"},      {"# Title\n", ""},
        {"line 299 of plain text\n- item", "line 299 of plain text - item"}, {"line 10 of", "line 10\nof"},
        {"tail", "ta\r\nil"},        {base, ""},
    };
    for (const Edit& e : edits) {
        const size_t at = base.find(e.find);
        // A search string that no longer occurs in base would otherwise test nothing.
        ASSERT_NE(at, std::string::npos) << e.find;
        std::string text = base;
        text.replace(at, e.find.size(), e.with);
        // Each edit runs both ways, so one that opens a fence or breaks a table is also tried as
        // the one that undoes it.
        for (const auto& [before, after] : {std::pair{base, text}, std::pair{text, base}}) {
            const PreviewBlocks old = split_preview_blocks(before);
            const size_t prefix = common_prefix(before, after);
            // The suffix is limited to what the prefix left of the shorter text. From "aa" to
            // "aaa" the prefix is 2 and leaves 0 for the suffix; without the limit the same two
            // characters would be counted twice.
            const size_t suffix = common_suffix(before, after, std::min(before.size(), after.size()) - prefix);
            const PreviewResplit r = resplit_preview(old.starts, after, before.size(), prefix, suffix);
            // Puts the new list together as a caller would: the old blocks before first stay,
            // removed blocks after them are replaced by the new ones, and the remaining old blocks
            // are reused.
            std::vector<PreviewLine> lines(old.lines.begin(), old.lines.begin() + static_cast<std::ptrdiff_t>(r.first));
            std::vector<size_t> starts(old.starts.begin(), old.starts.begin() + static_cast<std::ptrdiff_t>(r.first));
            lines.insert(lines.end(), r.lines.begin(), r.lines.end());
            starts.insert(starts.end(), r.starts.begin(), r.starts.end());
            for (size_t i = r.first + r.removed; i < old.lines.size(); ++i) {
                lines.push_back(old.lines[i]);
                // The shift is signed, so the start is converted before adding. Deleting "#
                // Title\n" moves the text behind it back by 8, and a block kept from there needs a
                // shift of -8.
                starts.push_back(static_cast<size_t>(static_cast<std::ptrdiff_t>(old.starts[i]) + r.shift));
            }
            const PreviewBlocks whole = split_preview_blocks(after);
            EXPECT_EQ(lines, whole.lines) << e.find << " -> " << e.with;
            EXPECT_EQ(starts, whole.starts) << e.find << " -> " << e.with;
        }
    }
}

// Blocks read one at a time from their own lines are the blocks of the whole split.
TEST(Highlight, BlocksReadAloneEqualTheWholeSplit) {
    const std::vector<std::string> texts = {
        "",
        "\n\n",
        "# Title\r\n\r\nintro\r\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |\nafter | x\n|---|\n",
        "| a | b |\n|---|---|\n|---|---|\n",
        "```py\n\n\ncode\n\n```trailing\nnext\n```\n",
        "text\n```\n\n\n",         // a fence left open with nothing in it makes no block
        "text\n```rs\nfn x\n  y",   // ... with code it runs to the end
        "- a\n  1. b\n> q\n---\n![alt](p.png)\nplain | pipe\n",
        "no final line break",
    };
    for (const std::string& text : texts) {
        const PreviewBlocks whole = split_preview_blocks(text);
        // The starts are also found without building the blocks, and both ways must agree,
        // including on an open empty fence that yields no start.
        const std::vector<size_t> starts = split_preview_starts(text);
        EXPECT_EQ(starts, whole.starts) << text;
        // Stops here on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(starts.size(), whole.lines.size()) << text;
        for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(preview_block_at(text, starts, i), whole.lines[i]) << text << " #" << i;
    }
}
