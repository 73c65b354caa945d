/*
 * Checks tag clean-up, hashtag extraction, query splitting and the UTF-8 index helpers as plain
 * functions on strings, with no vault or index behind them.
 */
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"

#include <gtest/gtest.h>

using namespace quillery_core;
using Strings = std::vector<std::string>;

TEST(Tags, NormalizeTrimsStripsHashesAndDropsRepeats) {
    // In the first row " #Garden " becomes Garden and "garden" is dropped as its repeat, so the
    // first spelling wins. Stripping goes on past blanks between hashes: "# #ops" gives ops, and
    // "##  " leaves nothing and is dropped.
    const std::pair<Strings, Strings> cases[] = {
        {{" #Garden ", "garden", "##  ", "# #ops", "Ops", ""}, {"Garden", "ops"}},
        {{"##x", "X"}, {"x"}},
        // Full Unicode lower-casing decides repeats, not ASCII folding.
        {{"ΑΒΓ", "αβγ"}, {"ΑΒΓ"}},
        {{"STRASSE", "Straße"}, {"STRASSE", "Straße"}},
        {{"\u3000wide\u00a0", "Wide"}, {"wide"}},
        {{"a#b", "a"}, {"a#b", "a"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_tags(in), want);
}

TEST(Tags, TermTagIsExactFourBytesIgnoringAsciiCase) {
    EXPECT_TRUE(tags_include_term({"x", "Term"}));
    EXPECT_TRUE(tags_include_term({"TERM"}));
    EXPECT_FALSE(tags_include_term({" term"}));
    EXPECT_FALSE(tags_include_term({"#term"}));
    EXPECT_FALSE(tags_include_term({"terms"}));
    EXPECT_FALSE(tags_include_term({}));
}

TEST(Tags, LabelOfHashToken) {
    // Leading hashes are skipped and the label ends at the next one, so "##deep#er" gives deep. A
    // token that does not begin with a hash has no label.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"#Work", "Work"}, {"##deep#er", "deep"}, {"#", std::nullopt}, {"##", std::nullopt},
        {"a#b", std::nullopt}, {"#\u00a0", std::nullopt}, {"#ü", "ü"}, {"", std::nullopt},
    };
    for (const auto& [token, want] : cases) EXPECT_EQ(label_from_hash_token(token), want) << token;
}

TEST(Tags, HashtagLabelsOfText) {
    EXPECT_EQ(extract_hashtag_labels("Plan #Work #work ##deep#er # #x"), (Strings{"Work", "deep", "x"}));
    EXPECT_EQ(extract_hashtag_labels("Idea #Work #ideas"), (Strings{"Work", "ideas"}));
    EXPECT_EQ(extract_hashtag_labels("no tags here"), Strings{});
    EXPECT_EQ(extract_hashtag_labels("#Σίσυφος\u2003#σίσυφος"), Strings{"Σίσυφος"});
}

TEST(Tags, SplitSearchQuery) {
    auto q = split_search_query("  foo #Bar  baz #bar # ");
    // A lone hash has no label, so it stays in the free text; the second spelling of bar is
    // dropped.
    EXPECT_EQ(q.free_text, "foo baz #");
    EXPECT_EQ(q.tags, Strings{"Bar"});
    auto empty = split_search_query(" \t ");
    EXPECT_EQ(empty.free_text, "");
    EXPECT_TRUE(empty.tags.empty());
}

TEST(Text, CharacterIndicesAndByteOffsets) {
    // The characters start at bytes 0, 1, 3 and 7. Positions past the end are clamped, and a byte
    // inside a character counts as that character, so byte 4 gives index 2.
    std::string s = "aé😀b";  // 1 + 2 + 4 + 1 bytes
    EXPECT_EQ(char_count(s), 4u);
    EXPECT_EQ(byte_offset_of_char(s, 2), 3u);
    EXPECT_EQ(byte_offset_of_char(s, 99), s.size());
    EXPECT_EQ(char_index_of_byte(s, 3), 2u);
    EXPECT_EQ(char_index_of_byte(s, 4), 2u);  // inside the emoji
    EXPECT_EQ(char_index_of_byte(s, 99), 4u);
    EXPECT_TRUE(is_valid_utf8(s));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_TRUE(is_valid_utf8("\xef\xbf\xbd"));   // U+FFFD itself
    EXPECT_EQ(trim_whitespace("\u2028 x y\u3000"), "x y");
}
