#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <random>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "editor_harness.hpp"
#include "fonts.hpp"
#include "grapheme.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/text.hpp"
#include "temp_home.hpp"
#include "text_layout.hpp"

using namespace ulvo_quillery;
using quillery_test::EditorHarness;

namespace {

constexpr int kCtrl = GLFW_KEY_LEFT_CONTROL;
constexpr int kShift = GLFW_KEY_LEFT_SHIFT;

text_layout::GlyphAdvance ten_px() {
    text_layout::GlyphAdvance a;
    a.table.assign(0x10000, 10.0f);
    a.fallback = 10;
    return a;
}

// Row texts of a layout, for comparing layouts.
std::vector<std::string> rows_of(const text_layout::Layout& l, const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < l.row_count(); ++r) {
        const auto ref = l.row(r);
        out.push_back(text.substr(ref.byte_start, ref.byte_end - ref.byte_start) + "|" +
                      std::to_string(ref.char_start) + "-" + std::to_string(ref.char_end));
    }
    return out;
}

}  // namespace

TEST(TextLayout, SoftWrapsAtSpacesElseInsideLongWords) {
    const std::string text = "aaa bbb ccccccc\n\nxy";
    text_layout::Layout l;
    l.build(text, 50, ten_px());  // five characters a row
    EXPECT_EQ(rows_of(l, text), (std::vector<std::string>{"aaa |0-4", "bbb |4-8", "ccccc|8-13", "cc|13-15", "|16-16",
                                                          "xy|17-19"}));
    // A position at a wrap point is shown at the start of the row it begins.
    EXPECT_EQ(l.row_of_char(4), 1u);
    EXPECT_EQ(l.row_of_char(3), 0u);
    EXPECT_EQ(l.row_of_char(15), 3u);  // end of the paragraph stays on its last row
    EXPECT_FLOAT_EQ(l.x_of_char(text, 6, ten_px()), 20);
    EXPECT_EQ(l.char_at_x(text, 2, 24, ten_px()), 10u);
    // Clicking past the end of a wrapped row stays on that row.
    EXPECT_EQ(l.char_at_x(text, 0, 300, ten_px()), 3u);
}

TEST(TextLayout, MultiByteCharactersCountAsOne) {
    const std::string text = "é😀漢字ab";
    text_layout::Layout l;
    l.build(text, 30, ten_px());
    EXPECT_EQ(rows_of(l, text), (std::vector<std::string>{"é😀漢|0-3", "字ab|3-6"}));
    EXPECT_EQ(l.byte_of_char(text, 2), 6u);  // é is 2 bytes, the emoji 4
    EXPECT_EQ(l.char_of_byte(text, 6), 2u);
}

TEST(TextLayout, SplicesGiveTheSameRowsAsAFreshLayout) {
    std::mt19937 rng(7);
    const std::vector<std::string> pieces{"a", " ", "\n", "word ", "é", "😀", "漢字", "\n\n", "longerword"};
    std::string text = "start line one\nsecond line with some words\n\nlast";
    text_layout::Layout incremental;
    incremental.build(text, 60, ten_px());
    for (int step = 0; step < 300; ++step) {
        const std::size_t n = quillery_core::char_count(text);
        const std::size_t a = rng() % (n + 1);
        const std::size_t b = std::min(n, a + rng() % 4);
        const std::string insert = rng() % 3 == 0 ? "" : pieces[rng() % pieces.size()];
        const std::size_t ba = quillery_core::byte_offset_of_char(text, a);
        const std::size_t bb = quillery_core::byte_offset_of_char(text, b);
        text.replace(ba, bb - ba, insert);
        incremental.splice(text, ba, bb - ba, insert.size(), ten_px());
        text_layout::Layout fresh;
        fresh.build(text, 60, ten_px());
        ASSERT_EQ(rows_of(incremental, text), rows_of(fresh, text)) << "step " << step;
        ASSERT_EQ(incremental.char_count(), quillery_core::char_count(text));
    }
}

TEST(TextLayout, ALayoutMadeInStepsEqualsOneMadeWhole) {
    // Lines short and wrapped, multi-byte characters, empty lines, with and without a last line
    // feed, and one long line.
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += i % 7 == 0 ? "\n" : "row " + std::to_string(i) + " é😀 some words to wrap here\n";
    const std::vector<std::string> texts{lines, lines + "tail", std::string(3000, 'x') + "\nafter", "", "\n", "a\nb"};
    for (const std::string& text : texts) {
        text_layout::Layout whole;
        whole.build(text, 60, ten_px());
        const std::vector<std::string> want = rows_of(whole, text);
        for (const std::size_t step : {std::size_t{1}, std::size_t{37}, std::size_t{512}}) {
            text_layout::Layout stepped;
            stepped.begin(text, 60, ten_px(), step);
            while (!stepped.complete()) {
                // What is laid out so far is the whole layout's start, ending with a whole line.
                const std::vector<std::string> part = rows_of(stepped, text);
                ASSERT_LE(part.size(), want.size());
                ASSERT_TRUE(std::equal(part.begin(), part.end(), want.begin())) << "step " << step;
                ASSERT_LT(stepped.byte_count(), text.size());
                ASSERT_EQ(text[stepped.byte_count()], '\n');
                stepped.extend(text, ten_px(), step);
            }
            ASSERT_EQ(rows_of(stepped, text), want) << "step " << step << " text of " << text.size();
            ASSERT_EQ(stepped.char_count(), quillery_core::char_count(text));
        }
    }
    // A splice into a layout still in steps lays the new text out whole.
    std::string text = lines;
    text_layout::Layout stepped;
    stepped.begin(text, 60, ten_px(), 100);
    text.insert(4, "new\nwords");
    stepped.splice(text, 4, 0, 9, ten_px());
    text_layout::Layout whole;
    whole.build(text, 60, ten_px());
    EXPECT_TRUE(stepped.complete());
    EXPECT_EQ(rows_of(stepped, text), rows_of(whole, text));
}

TEST(TextEditor, CaretAndSelectionFollowClicksAndKeysOnMultiByteText) {
    EditorHarness h("café 😀 漢字 end");
    h.click(3);  // on the é
    EXPECT_TRUE(h.view.focused);
    EXPECT_EQ(h.caret(), 3u);
    h.tap(GLFW_KEY_RIGHT);
    EXPECT_EQ(h.caret(), 4u);
    h.host.key(kShift, true);
    h.tap(GLFW_KEY_RIGHT);
    h.tap(GLFW_KEY_RIGHT);
    h.host.key(kShift, false);
    EXPECT_EQ(h.anchor(), 4u);
    EXPECT_EQ(h.caret(), 6u);  // over the space and the emoji
    h.type("Z");
    EXPECT_EQ(h.text, "caféZ 漢字 end");
    EXPECT_EQ(h.caret(), 5u);

    // Shift-click extends from the caret; typing replaces the selection.
    h.click(8, kShift);
    EXPECT_EQ(h.anchor(), 5u);
    EXPECT_EQ(h.caret(), 8u);
    h.type("字");
    EXPECT_EQ(h.text, "caféZ字 end");

    // Backspace and Delete take whole characters.
    EXPECT_EQ(h.caret(), 6u);
    h.tap(GLFW_KEY_BACKSPACE);
    h.tap(GLFW_KEY_LEFT);
    h.tap(GLFW_KEY_DELETE);
    EXPECT_EQ(h.text, "café end");
    EXPECT_EQ(h.caret(), 4u);
}

TEST(TextEditor, WordsByDoubleClickAndCtrlArrows) {
    EditorHarness h("hello wörld 漢字 x");
    h.click(8);
    h.host.mouse_button(0, true);
    h.frame();  // second click of a double-click
    h.host.mouse_button(0, false);
    h.frame();
    EXPECT_EQ(h.anchor(), 6u);
    EXPECT_EQ(h.caret(), 11u);

    h.chord(kCtrl, GLFW_KEY_RIGHT);
    EXPECT_EQ(h.caret(), 12u);  // to the start of the next word
    h.chord(kCtrl, GLFW_KEY_RIGHT);
    EXPECT_EQ(h.caret(), 15u);
    h.chord(kCtrl, GLFW_KEY_LEFT);
    EXPECT_EQ(h.caret(), 12u);
    h.chord(kCtrl, GLFW_KEY_BACKSPACE);
    EXPECT_EQ(h.text, "hello 漢字 x");
    h.chord(kCtrl, GLFW_KEY_A);
    EXPECT_EQ(h.anchor(), 0u);
    EXPECT_EQ(h.caret(), quillery_core::char_count(h.text));
}

TEST(TextEditor, SoftWrapsAtTheWidgetWidthAndMovesByVisualRows) {
    std::string para;
    for (int i = 0; i < 40; ++i) para += "word ";
    EditorHarness h(para);
    ASSERT_GT(h.view.layout.row_count(), 3u);
    // No row is wider than the text area.
    const float width = h.view.layout.width();
    for (std::size_t r = 0; r < h.view.layout.row_count(); ++r) {
        const auto row = h.view.layout.row(r);
        std::size_t last_visible = row.char_end;
        while (last_visible > row.char_start && h.text[last_visible - 1] == ' ') --last_visible;
        EXPECT_LE(h.view.layout.x_of_char(h.text, row.char_start, h.view.advance) +
                      (last_visible - row.char_start) * h.view.advance('w'),
                  width + 0.01f);
    }
    h.click(2);
    h.tap(GLFW_KEY_DOWN);
    const auto row1 = h.view.layout.row(1);
    EXPECT_EQ(h.caret(), row1.char_start + 2);
    h.tap(GLFW_KEY_END);
    EXPECT_EQ(h.view.layout.row_of_char(h.caret()), 1u);
    h.tap(GLFW_KEY_HOME);
    EXPECT_EQ(h.caret(), row1.char_start);
}

TEST(TextEditor, MixedCjkEmojiAndLatinWrapAndPlaceTheCaretByTheGlyphsDrawn) {
    const std::string line = "Notes 日本語のテキスト 😀 and 中文字 mixed 👍 with Latin words at the end";
    EditorHarness h(line);
    h.size = ImVec2(170, 300);
    h.frame();  // the glyphs the first frames lacked arrive between frames
    h.frame();
    const ImFont* font = theme::font(theme::TextStyle::Monospace);
    const auto& L = h.view.layout;
    ASSERT_GT(L.row_count(), 2u);
    // Every width is the drawn glyph's: a CJK character measures wider than a Latin one.
    size_t pos = 0;
    while (pos < line.size()) {
        const char32_t c = quillery_core::decode_utf8(line, pos);
        ASSERT_FALSE(fonts::drawn_as_box(font, c)) << "U+" << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(h.view.advance(c), fonts::glyph(font, c)->AdvanceX);
    }
    EXPECT_GT(h.view.advance(U'日'), h.view.advance(U'a'));
    // Each row, measured as the toolkit draws it, fits the text area.
    for (std::size_t r = 0; r < L.row_count(); ++r) {
        const auto row = L.row(r);
        std::size_t end = row.byte_end;
        while (end > row.byte_start && line[end - 1] == ' ') --end;
        const float w = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, line.data() + row.byte_start, line.data() + end).x;
        EXPECT_LE(w, L.width() + 0.01f) << "row " << r;
    }
    // The caret sits after the glyphs drawn before it, character by character.
    for (const char* after : {"日", "😀", "文", "👍"}) {
        const size_t byte = line.find(after) + std::string(after).size();
        const size_t c = quillery_core::char_count(line.substr(0, byte));
        h.click(c);
        ASSERT_EQ(h.caret(), c) << after;
        const auto row = L.row(L.row_of_char(c));
        const float x = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, line.data() + row.byte_start, line.data() + byte).x;
        EXPECT_NEAR(h.last.caret_screen.x, h.last.text_origin.x + x, 1.0f) << after;
    }
    // Arrows move by character over wide and astral characters alike.
    const size_t before_emoji = quillery_core::char_count(line.substr(0, line.find("😀")));
    h.click(before_emoji);
    h.tap(GLFW_KEY_RIGHT);
    EXPECT_EQ(h.caret(), before_emoji + 1);
}

namespace {

// e + combining acute, a thumb with a skin tone, a family joined by zero-width joiners, a flag, CJK.
// Characters: e 0 U+0301 1 ' ' 2 👍 3 🏽 4 ' ' 5 👨 6 ZWJ 7 👩 8 ZWJ 9 👧 10 ' ' 11 🇵 12 🇱 13 ' ' 14 漢 15 字 16.
const std::string kClusters = "e\u0301 👍🏽 👨\u200d👩\u200d👧 🇵🇱 漢字";
const std::vector<std::size_t> kClusterStarts{0, 2, 3, 5, 6, 11, 12, 14, 15, 16, 17};

// Cluster boundaries as character positions, found stepping forward from the start.
std::vector<std::size_t> boundaries_forward(const std::string& text) {
    std::vector<std::size_t> out{0};
    for (std::size_t b = 0; b < text.size();) {
        b = grapheme::next_boundary(text, b);
        out.push_back(quillery_core::char_count(std::string_view(text).substr(0, b)));
    }
    return out;
}

bool on_boundary(const std::string& text, std::size_t pos) {
    return grapheme::is_boundary(text, quillery_core::byte_offset_of_char(text, pos));
}

}  // namespace

TEST(Grapheme, StepsOverWholeClustersBothWays) {
    struct Case {
        std::string text;
        std::vector<std::size_t> starts;  // character positions, the end included
    };
    const std::vector<Case> cases{
        {kClusters, kClusterStarts},
        {"🇵🇱🇩🇪🇫", {0, 2, 4, 5}},                        // flags pair up from the left
        {"a\r\nb\n\nc", {0, 1, 3, 4, 5, 6, 7}},             // CR LF is one step, a lone LF too
        {"❤\ufe0f1\ufe0f\u20e3x", {0, 2, 5, 6}},           // variation selector, keycap
        {"\xff\xfe" "a\u0301", {0, 1, 2, 4}},               // malformed bytes step one by one
        {"\x80" "a\xe2\x82", {0, 1, 2, 3, 4}},                // ... a lone continuation at 0, a cut end too
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(boundaries_forward(k.text), k.starts);
        std::vector<std::size_t> backward{quillery_core::char_count(k.text)};
        for (std::size_t b = k.text.size(); b > 0;) {
            b = grapheme::prev_boundary(k.text, b);
            backward.insert(backward.begin(), quillery_core::char_count(std::string_view(k.text).substr(0, b)));
        }
        EXPECT_EQ(backward, k.starts);
        for (std::size_t pos = 0; pos <= quillery_core::char_count(k.text); ++pos)
            EXPECT_EQ(on_boundary(k.text, pos), std::count(k.starts.begin(), k.starts.end(), pos) == 1) << pos;
    }
    // A long line of one script is stepped from its neighbourhood alone, with the same result.
    std::string long_line;
    for (int i = 0; i < 3000; ++i) long_line += "漢👍🏽";
    const std::size_t mid = 1500 * std::string("漢👍🏽").size() + std::string("漢").size();  // a thumb starts here
    EXPECT_EQ(grapheme::next_boundary(long_line, mid), mid + std::string("👍🏽").size());
    EXPECT_EQ(grapheme::prev_boundary(long_line, mid), mid - std::string("漢").size());
}

TEST(TextEditor, CaretMovesAndDeletionsKeepClustersWhole) {
    // Caret moves from a position (set from outside, as a find match would) by one key.
    struct Move {
        std::size_t from;
        int mod, key;
        std::size_t anchor, caret;
    };
    const std::vector<Move> moves{
        {0, 0, GLFW_KEY_RIGHT, 2, 2},          // over e + accent
        {3, 0, GLFW_KEY_RIGHT, 5, 5},          // over the thumb and its tone
        {6, 0, GLFW_KEY_RIGHT, 11, 11},        // over the whole family
        {12, 0, GLFW_KEY_RIGHT, 14, 14},       // over the flag
        {15, 0, GLFW_KEY_RIGHT, 16, 16},       // one CJK character
        {17, 0, GLFW_KEY_LEFT, 16, 16},
        {14, 0, GLFW_KEY_LEFT, 12, 12},
        {11, 0, GLFW_KEY_LEFT, 6, 6},
        {5, 0, GLFW_KEY_LEFT, 3, 3},
        {2, 0, GLFW_KEY_LEFT, 0, 0},
        {4, 0, GLFW_KEY_LEFT, 3, 3},           // from inside a cluster: to its start
        {8, 0, GLFW_KEY_RIGHT, 11, 11},        // ... or its end
        {3, kShift, GLFW_KEY_RIGHT, 3, 5},
        {11, kShift, GLFW_KEY_LEFT, 11, 6},
        {3, kCtrl, GLFW_KEY_RIGHT, 6, 6},
        {11, kCtrl, GLFW_KEY_LEFT, 6, 6},
        {9, 0, GLFW_KEY_HOME, 0, 0},
        {4, 0, GLFW_KEY_END, 17, 17},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << "from " << m.from << " key " << m.key << " mod " << m.mod);
        EditorHarness h(kClusters);
        h.click(0);
        text_editor::set_selection(h.view, m.from, m.from);
        h.frame();
        if (m.mod) h.chord(m.mod, m.key);
        else h.tap(m.key);
        EXPECT_EQ(h.anchor(), m.anchor);
        EXPECT_EQ(h.caret(), m.caret);
    }

    // Deletions remove whole emoji sequences; a combining accent may go alone with Backspace.
    struct Deletion {
        std::size_t at;
        int key;
        std::string left;
    };
    const std::vector<Deletion> deletions{
        {2, GLFW_KEY_BACKSPACE, "e 👍🏽 👨\u200d👩\u200d👧 🇵🇱 漢字"},
        {0, GLFW_KEY_DELETE, " 👍🏽 👨\u200d👩\u200d👧 🇵🇱 漢字"},
        {5, GLFW_KEY_BACKSPACE, "e\u0301  👨\u200d👩\u200d👧 🇵🇱 漢字"},
        {3, GLFW_KEY_DELETE, "e\u0301  👨\u200d👩\u200d👧 🇵🇱 漢字"},
        {11, GLFW_KEY_BACKSPACE, "e\u0301 👍🏽  🇵🇱 漢字"},
        {6, GLFW_KEY_DELETE, "e\u0301 👍🏽  🇵🇱 漢字"},
        {14, GLFW_KEY_BACKSPACE, "e\u0301 👍🏽 👨\u200d👩\u200d👧  漢字"},
        {12, GLFW_KEY_DELETE, "e\u0301 👍🏽 👨\u200d👩\u200d👧  漢字"},
        {16, GLFW_KEY_BACKSPACE, "e\u0301 👍🏽 👨\u200d👩\u200d👧 🇵🇱 字"},
        {4, GLFW_KEY_BACKSPACE, "e\u0301  👨\u200d👩\u200d👧 🇵🇱 漢字"},  // caret inside: the cluster goes
        {9, GLFW_KEY_DELETE, "e\u0301 👍🏽  🇵🇱 漢字"},
    };
    for (const Deletion& d : deletions) {
        SCOPED_TRACE(::testing::Message() << "at " << d.at << " key " << d.key);
        EditorHarness h(kClusters);
        h.click(0);
        text_editor::set_selection(h.view, d.at, d.at);
        h.frame();
        h.tap(d.key);
        EXPECT_EQ(h.text, d.left);
        EXPECT_TRUE(on_boundary(h.text, h.caret()));
        h.chord(kCtrl, GLFW_KEY_Z);  // one undo step brings it back
        EXPECT_EQ(h.text, kClusters);
    }

    // Clicks, double clicks and vertical moves land on boundaries; a click at a cluster's start
    // puts the caret there.
    EditorHarness h(kClusters + "\n" + kClusters + "\n漢字 " + kClusters);
    const std::size_t n = quillery_core::char_count(h.text);
    for (std::size_t pos = 0; pos <= n; ++pos) {
        SCOPED_TRACE(pos);
        h.host.frame([&] { h.body(); }, 1.0f);  // no two clicks make a double click
        h.click(pos);
        EXPECT_TRUE(on_boundary(h.text, h.caret()));
        if (pos <= 17 && std::count(kClusterStarts.begin(), kClusterStarts.end(), pos)) {
            EXPECT_EQ(h.caret(), pos);
        }
        for (const int key : {GLFW_KEY_DOWN, GLFW_KEY_UP}) {
            h.tap(key);
            EXPECT_TRUE(on_boundary(h.text, h.caret()));
        }
    }
    h.click(8);
    h.host.mouse_button(0, true);
    h.frame();  // second click of a double-click
    h.host.mouse_button(0, false);
    h.frame();
    EXPECT_TRUE(on_boundary(h.text, h.anchor()));
    EXPECT_TRUE(on_boundary(h.text, h.caret()));
    EXPECT_LE(h.anchor(), 6u);
    EXPECT_GE(h.caret(), 11u);
}

TEST(TextEditor, HomeAndEndOnRowsWrappedInsideClusters) {
    // One long run of thumbs with tones wraps between characters, some inside a cluster.
    std::string run;
    for (int i = 0; i < 60; ++i) run += "👍🏽";
    EditorHarness h(run);
    h.size = ImVec2(150, 300);
    h.frame();
    h.frame();
    ASSERT_GT(h.view.layout.row_count(), 2u);
    for (std::size_t r = 0; r < h.view.layout.row_count(); ++r) {
        SCOPED_TRACE(r);
        const auto row = h.view.layout.row(r);
        h.click((row.char_start + row.char_end) / 2);
        h.tap(GLFW_KEY_HOME);
        EXPECT_TRUE(on_boundary(h.text, h.caret()));
        h.tap(GLFW_KEY_END);
        EXPECT_TRUE(on_boundary(h.text, h.caret()));
    }
}

TEST(TextEditor, UndoAndRedoSurviveFocusChanges) {
    EditorHarness h("start");
    std::string other = "field";
    h.after = [&] { ImGui::InputText("##other", other.data(), other.capacity() + 1); };
    h.click(5);
    h.type("a");
    h.type("b");
    h.tap(GLFW_KEY_ENTER);
    h.type("c");
    EXPECT_EQ(h.text, "startab\nc");

    // Focus moves to another field and back: the history stays.
    h.click_at(ImVec2(30, 300 + 20));
    EXPECT_FALSE(h.view.focused);
    h.click(0);
    ASSERT_TRUE(h.view.focused);
    h.chord(kCtrl, GLFW_KEY_Z);
    EXPECT_EQ(h.text, "startab\n");
    h.chord(kCtrl, GLFW_KEY_Z);
    EXPECT_EQ(h.text, "startab");
    h.chord(kCtrl, GLFW_KEY_Z);  // "ab" was typed as one run
    EXPECT_EQ(h.text, "start");
    EXPECT_EQ(h.caret(), 5u);
    h.chord(kCtrl, GLFW_KEY_Z);  // nothing more
    EXPECT_EQ(h.text, "start");
    h.chord2(kCtrl, kShift, GLFW_KEY_Z);
    EXPECT_EQ(h.text, "startab");
    h.chord(kCtrl, GLFW_KEY_Y);
    EXPECT_EQ(h.text, "startab\n");
    EXPECT_EQ(h.history.redo.size(), 1u);
}

TEST(TextEditor, EscapeNeverChangesTheText) {
    EditorHarness h("keep");
    h.click(4);
    h.type(" typed");
    h.tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(h.text, "keep typed");
    h.type("!");
    EXPECT_EQ(h.text, "keep typed!");
}

TEST(TextEditor, AnOutsideSpliceWhileFocusedIsKeptAndUndoable) {
    EditorHarness h("hello world");
    h.click(11);
    h.text.insert(0, "[[Plan]] ");  // e.g. a completion inserted by the window
    h.frame();
    EXPECT_EQ(h.text, "[[Plan]] hello world");
    EXPECT_EQ(h.caret(), 20u);  // the caret kept its place in the text
    h.type("!");
    EXPECT_EQ(h.text, "[[Plan]] hello world!");
    h.chord(kCtrl, GLFW_KEY_Z);
    EXPECT_EQ(h.text, "[[Plan]] hello world");
    h.chord(kCtrl, GLFW_KEY_Z);
    EXPECT_EQ(h.text, "hello world");

    // A whole new text (another note loaded into the same buffer) is taken in too.
    h.text = "other";
    h.frame();
    EXPECT_EQ(h.text, "other");
    EXPECT_LE(h.caret(), 5u);
}

TEST(TextEditor, CopyCutAndPasteGoThroughTheClipboardFunctions) {
    static std::string clipboard;
    EditorHarness h("one two");
    ImGuiIO& io = h.host.io();
    io.SetClipboardTextFn = [](void*, const char* t) { clipboard = t; };
    io.GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
    h.click(0);
    h.host.key(kShift, true);
    h.chord(kCtrl, GLFW_KEY_RIGHT);
    h.host.key(kShift, false);
    h.chord(kCtrl, GLFW_KEY_X);
    EXPECT_EQ(clipboard, "one ");
    EXPECT_EQ(h.text, "two");
    h.chord(kCtrl, GLFW_KEY_END);
    clipboard = "\r\nthree 😀";
    h.chord(kCtrl, GLFW_KEY_V);
    EXPECT_EQ(h.text, "two\nthree 😀");
    EXPECT_EQ(h.caret(), 11u);
}

TEST(TextEditor, PastedBytesBecomeValidUtf8AndTheNoteSavesWithWhatWasTypedAfter) {
    static std::string clipboard;
    struct Case {
        const char* name;
        std::string clip;
        std::string pasted;  // what the buffer takes in
    };
    const std::string fffd = "\uFFFD";
    const std::vector<Case> cases{
        {"valid", "héllo 😀\r\nx", "héllo 😀\nx"},
        {"a lone continuation byte first", "\x80\xff\xfeZ", fffd + fffd + fffd + "Z"},
        {"a sequence cut at the end", "ab\xF0\x9F\x98", "ab" + fffd},
        {"an overlong form", "x\xC0\xAF\xE0\x80\xAFy", "x" + fffd + fffd + fffd + fffd + fffd + "y"},
        {"a surrogate encoded in UTF-8", "\xED\xA0\x80\xED\xB0\x80", fffd + fffd + fffd + fffd + fffd + fffd},
        {"NUL (ends the clipboard's text)", std::string("a\0b", 3), "a"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EditorHarness h("note");
        ImGuiIO& io = h.host.io();
        io.GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
        clipboard = k.clip;
        h.click(0);
        h.chord(kCtrl, GLFW_KEY_V);
        h.type("!");
        const std::string want = k.pasted + "!note";
        EXPECT_EQ(h.text, want);
        EXPECT_TRUE(quillery_core::is_valid_utf8(h.text));
        EXPECT_EQ(h.caret(), quillery_core::char_count(k.pasted) + 1);

        quillery_test::TempHome home;
        quillery_core::Note note = quillery_core::Note::new_note("Pasted", h.text);
        note.path = home.path() / "pasted.md";
        ASSERT_NO_THROW(note.write());
        EXPECT_EQ(quillery_core::Note::read(note.path).body, want);
    }
}

namespace {

// Cluster boundaries of the whole text by the character break iterator, as character positions.
std::vector<std::size_t> icu_boundaries(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(&ut, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::size_t> out;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        out.push_back(quillery_core::char_count(std::string_view(text).substr(0, static_cast<std::size_t>(b))));
    utext_close(&ut);
    return out;
}

// `text` without characters [from, to).
std::string without(const std::string& text, std::size_t from, std::size_t to) {
    const std::size_t b0 = quillery_core::byte_offset_of_char(text, from);
    const std::size_t b1 = quillery_core::byte_offset_of_char(text, to);
    return text.substr(0, b0) + text.substr(b1);
}

}  // namespace

TEST(TextEditor, CaretMovesAndDeletionsAgreeWithTheBreakIteratorOverTheWholeText) {
    std::string flags;
    for (int i = 0; i < 300; ++i) flags += i % 2 ? "🇵🇱" : "🇩🇪";
    const std::string letters(1000, 'a');
    struct Text {
        const char* name;
        std::string text;
        std::size_t step;  // every step-th position is tried (odd and even ones among the flags)
        std::size_t near;  // and those within 3 of this one
    };
    const std::vector<Text> texts{
        {"CR LF", "ab\r\ncd\r\n\r\nef\r\n", 1, 0},
        {"300 flags", flags, 7, 598},
        {"a family in 2,000 letters", letters + "👨\u200d👩\u200d👧" + letters, 211, 1002},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        const std::vector<std::size_t> cuts = icu_boundaries(t.text);
        const std::size_t n = quillery_core::char_count(t.text);
        auto is_cut = [&](std::size_t p) { return std::binary_search(cuts.begin(), cuts.end(), p); };
        auto next_cut = [&](std::size_t p) { return *std::upper_bound(cuts.begin(), cuts.end(), p); };
        auto prev_cut = [&](std::size_t p) { return *(std::lower_bound(cuts.begin(), cuts.end(), p) - 1); };
        std::vector<std::size_t> tried;
        for (std::size_t p = 0; p <= n; ++p)
            if (p % t.step == 0 || p == n || (p + 3 >= t.near && p <= t.near + 3)) tried.push_back(p);

        EditorHarness h(t.text);
        h.size = ImVec2(400, 500);
        h.click(0);
        auto from = [&](std::size_t p) {
            text_editor::set_selection(h.view, p, p);
            h.frame();
        };
        for (const std::size_t p : tried) {
            SCOPED_TRACE(p);
            const std::size_t left = p == 0 ? 0 : prev_cut(p), right = p == n ? n : next_cut(p);
            from(p);
            h.tap(GLFW_KEY_RIGHT);
            EXPECT_EQ(h.caret(), right);
            from(p);
            h.tap(GLFW_KEY_LEFT);
            EXPECT_EQ(h.caret(), left);
            from(p);
            h.host.key(kShift, true);
            h.tap(GLFW_KEY_RIGHT);
            h.host.key(kShift, false);
            EXPECT_EQ(h.anchor(), p);
            EXPECT_EQ(h.caret(), right);
            // Backspace and Delete take the cluster before / after a boundary, the whole one
            // around a position inside it; an undo brings it back.
            const bool cut = is_cut(p);
            for (const int key : {GLFW_KEY_BACKSPACE, GLFW_KEY_DELETE}) {
                from(p);
                h.tap(key);
                std::size_t a = key == GLFW_KEY_BACKSPACE ? left : p, b = key == GLFW_KEY_BACKSPACE ? p : right;
                if (!cut) a = left, b = right;
                EXPECT_EQ(h.text, without(t.text, a, b)) << "key " << key;
                EXPECT_EQ(h.caret(), a);
                if (h.text != t.text) h.chord(kCtrl, GLFW_KEY_Z);
                ASSERT_EQ(h.text, t.text);
            }
            for (const int key : {GLFW_KEY_RIGHT, GLFW_KEY_LEFT}) {
                from(p);
                h.chord(kCtrl, key);
                EXPECT_TRUE(is_cut(h.caret())) << "ctrl+key " << key << " to " << h.caret();
                EXPECT_TRUE(key == GLFW_KEY_RIGHT ? h.caret() > p || p == n : h.caret() < p || p == 0);
            }
            from(p);  // scrolled into view
            h.host.frame([&] { h.body(); }, 1.0f);  // no two clicks make a double click
            h.click(p);
            EXPECT_TRUE(is_cut(h.caret())) << "click to " << h.caret();
            if (cut) {
                EXPECT_EQ(h.caret(), p);
            }
        }
    }
}

TEST(TextEditor, ALoneContinuationByteFirstNeverThrowsAndKeepsEveryResultInTheText) {
    const std::string text = "\x80" "ab\r\ncd";
    const std::size_t n = quillery_core::char_count(text);
    for (const int mod : {0, kShift, kCtrl}) {
        for (const int key : {GLFW_KEY_RIGHT, GLFW_KEY_LEFT, GLFW_KEY_DELETE, GLFW_KEY_BACKSPACE, GLFW_KEY_END}) {
            SCOPED_TRACE(::testing::Message() << "key " << key << " mod " << mod);
            EditorHarness h(text);
            h.click(0);
            text_editor::set_selection(h.view, 0, 0);
            ASSERT_NO_THROW({
                h.frame();
                if (mod) h.chord(mod, key);
                else h.tap(key);
                h.tap(GLFW_KEY_RIGHT);
                h.tap(GLFW_KEY_DELETE);
            });
            EXPECT_LE(h.caret(), quillery_core::char_count(h.text));
            EXPECT_LE(h.anchor(), quillery_core::char_count(h.text));
            EXPECT_LE(quillery_core::char_count(h.text), n);
        }
    }
    // Right from 0 steps over the byte alone; Delete there takes it alone.
    EditorHarness h(text);
    h.click(0);
    text_editor::set_selection(h.view, 0, 0);
    h.frame();
    h.tap(GLFW_KEY_RIGHT);
    EXPECT_EQ(h.caret(), 1u);
    h.tap(GLFW_KEY_LEFT);
    h.tap(GLFW_KEY_DELETE);
    EXPECT_EQ(h.text, "ab\r\ncd");
    // Every byte position of the raw text steps to a character start within it.
    for (std::size_t b = 0; b <= text.size(); ++b) {
        EXPECT_LE(grapheme::next_boundary(text, b), text.size());
        EXPECT_LE(grapheme::prev_boundary(text, b), std::min(b, text.size()));
        EXPECT_LE(grapheme::ceil_boundary(text, b), text.size());
        EXPECT_LE(grapheme::floor_boundary(text, b), b);
    }
}

TEST(TextEditor, IdleFramesDoNotLayOutAgainAndDrawOnlyVisibleRows) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " with a few words on it\n";
    EditorHarness h(big);
    const auto layouts = h.view.relayouts;
    const int vertices_one = h.host.draw_data()->TotalVtxCount;
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.view.relayouts, layouts);
    // 300 px of rows: a few dozen rows drawn, not thousands.
    EXPECT_LT(h.host.draw_data()->TotalVtxCount, 40000);
    EXPECT_EQ(h.host.draw_data()->TotalVtxCount, vertices_one);
    h.click(3);
    h.type("x");
    EXPECT_EQ(h.view.relayouts, layouts);  // an edit splices the layout
}

TEST(TextEditor, ALongTextIsUsableFromItsFirstFrameWhileItsLayoutIsMadeInSteps) {
    // Long enough to be laid out in steps over several frames.
    std::string big;
    for (int i = 0; big.size() < (6u << 20); ++i) big += "line " + std::to_string(i) + " with é and 😀 and a few words\n";
    // The same keys right after the first frame, and once the layout is whole.
    auto keys = [](EditorHarness& h) {
        h.chord(kCtrl, GLFW_KEY_END);
        h.type("END");
        h.chord(kCtrl, GLFW_KEY_HOME);
        h.tap(GLFW_KEY_PAGE_DOWN);
        h.tap(GLFW_KEY_DOWN);
        h.type("X");
    };
    EditorHarness early(big);
    early.view.focus_request = true;
    keys(early);
    EXPECT_TRUE(early.view.layout.complete());

    EditorHarness late(big);
    for (int i = 0; i < 10000 && !late.view.layout.complete(); ++i) late.frame();
    ASSERT_TRUE(late.view.layout.complete());
    late.view.focus_request = true;
    keys(late);

    EXPECT_EQ(early.text, late.text);
    EXPECT_EQ(early.caret(), late.caret());
    EXPECT_EQ(early.text.substr(early.text.size() - 4), "\nEND");
    text_layout::Layout fresh;
    fresh.build(early.text, early.view.layout.width(), early.view.advance);
    EXPECT_EQ(rows_of(early.view.layout, early.text), rows_of(fresh, early.text));
    // Undo goes back to the text as it was opened.
    early.chord(kCtrl, GLFW_KEY_Z);
    early.chord(kCtrl, GLFW_KEY_Z);
    EXPECT_EQ(early.text, big);
}
