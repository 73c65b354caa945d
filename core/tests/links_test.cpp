/*
 * Runs tables of short texts through the link functions and compares spans, ids, rows and
 * rewritten text with exact results. Span tests use half-open byte offsets, while the caret
 * helpers for completion count characters, so multi-byte letters appear in both groups. Later
 * tests build on the scanners: rewriting and bracket repair take the same `[[...]]` forms that the
 * span table defines. Texts without a match must come back unchanged with a count of zero.
 */
#include "quillery_core/links.hpp"

#include <gtest/gtest.h>

using namespace quillery_core;
using Strings = std::vector<std::string>;

TEST(Links, WikiSpans) {
    // Each span covers the brackets as well as the title, and the title is trimmed. In the first
    // row `[[ Alpha ]]` is 11 bytes, giving 0 to 11; five bytes of " and " follow, so Beta starts
    // at 16.
    const std::pair<std::string, std::vector<WikiSpan>> cases[] = {
        {"[[ Alpha ]] and [[Beta]]", {{"Alpha", 0, 11}, {"Beta", 16, 24}}},
        {"[[]]", {}},
        {"[[   ]] [[x]]", {{"x", 8, 13}}},  // the search goes on after a blank link
        {"x [[a", {}},
        {"[[a]", {}},
        {"[[a [[b]] c]]", {{"a [[b", 0, 9}}},
        {"[[a]]", {{"a", 0, 5}}},
        {"x[[a", {}},                          // "[[" in the last three bytes
        {"[[[x]]", {{"[x", 0, 6}}},
        {"[[x]] [[y", {{"x", 0, 5}}},
        {"[[ab]][[cd]]", {{"ab", 0, 6}, {"cd", 6, 12}}},
        {"é [[Grüße]]", {{"Grüße", 3, 14}}},    // byte offsets
        {"[[\u00a0Tab\u3000]]", {{"Tab", 0, 12}}},
        {"[[a]]]]", {{"a", 0, 5}}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(find_wiki_spans(text), want) << text;
}

TEST(Links, WikiTargetsWithoutRepeats) {
    // Repeats are found after trimming but with exact case: `[[ A ]]` is dropped, while `[[a]]`
    // stays as a target of its own. First appearance sets the order.
    EXPECT_EQ(extract_wiki_bracket_targets("[[A]] [[B]] [[ A ]] [[a]]"), (Strings{"A", "B", "a"}));
}

TEST(Links, SchemeSpans) {
    // 128 characters is the longest id accepted. With 129 the link is dropped as a whole, not cut
    // to fit.
    const std::string id129(129, 'a');
    const std::string id128(128, 'b');
    // An id needs at least 8 characters from letters, digits, "-" and "_". The long prefix is 16
    // bytes, so an 8-character id ends at 24. With the prefix doubled, the second "ulvo-quillery"
    // is itself a valid 13-character id, ending at 29, and the search resumes behind it.
    const std::pair<std::string, std::vector<SchemeSpan>> cases[] = {
        {"see ULVO-QUILLERY://ABCdef12_- now", {{"ABCdef12_-", 4, 30}}},
        {"quillery://abc", {}},
        {"ulvo-quillery://" + id129, {}},
        {"ulvo-quillery://" + id128 + "!", {{id128, 0, 144}}},
        {"ulvo-quillery://abcdefgh?x=1", {{"abcdefgh", 0, 24}}},
        {"ulvo-quillery://open?id=abcdefghij", {}},
        {"ulvo-quillery://abcdefgh ulvo-quillery://abcdefgh", {{"abcdefgh", 0, 24}, {"abcdefgh", 25, 49}}},
        {"xquillery://abcdefgh", {{"abcdefgh", 1, 20}}},          // inside a word
        {"Quillery://ABCDEFGH", {{"ABCDEFGH", 0, 19}}},
        {"é😀quillery://abcdefgh", {{"abcdefgh", 6, 25}}},         // byte offsets after multi-byte
        {"ulvo-quillery://ulvo-quillery://abcdefgh", {{"ulvo-quillery", 0, 29}}},
        {"ulvo-quillery://short quillery://longenough", {{"longenough", 22, 43}}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(find_scheme_spans(text), want) << text;
}

TEST(Links, SchemeHelpers) {
    // The helper only splits off the prefix, ignoring case. It does not check the id, so a short
    // or empty tail is still a result.
    auto tail = scheme_tail_if_any("Ulvo-Quillery://xyz");
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->tail, "xyz");
    EXPECT_EQ(tail->prefix_len, 16u);
    tail = scheme_tail_if_any("quillery://");
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->tail, "");
    EXPECT_EQ(tail->prefix_len, 11u);
    EXPECT_FALSE(scheme_tail_if_any("ulvo-quillery:/x"));

    EXPECT_EQ(take_alnum_id_prefix("abcdefgh?x"), "abcdefgh");
    EXPECT_EQ(take_alnum_id_prefix("abcdefg"), std::nullopt);
    EXPECT_EQ(take_alnum_id_prefix(std::string(129, 'z')), std::nullopt);
    EXPECT_EQ(take_alnum_id_prefix(""), std::nullopt);

    EXPECT_EQ(extract_scheme_ids("ulvo-quillery://abcdefgh ulvo-quillery://abcdefgh quillery://ABCDEFGH"),
              (Strings{"abcdefgh", "ABCDEFGH"}));
}

TEST(Links, LinkRowsOfBody) {
    // The second argument is the note's own id, and links to it make no row. Title rows come
    // before id rows whatever their order in the text: `[[T|shown]]` stands last in the body but
    // second in the result.
    auto rows = parse_links_from_body("[[A]] [[A]] ulvo-quillery://selfid01 quillery://other001 [[T|shown]]", "selfid01");
    std::vector<ParsedLink> want = {
        {"markdown", std::nullopt, "A", true},
        {"markdown", std::nullopt, "T|shown", true},
        {"markdown", "other001", std::nullopt, false},
    };
    EXPECT_EQ(rows, want);
}

TEST(Links, RenameRewrite) {
    struct Case {
        std::string text, old_title, new_title, want;
        size_t count;
    };
    // Old and new titles are trimmed, and a blank one turns the call into a no-op. So does a new
    // title differing from the old only in ASCII case.
    const Case cases[] = {
        {"[[old]] [[ OLD ]] [[Older]]", "Old", "New", "[[New]] [[New]] [[Older]]", 2},
        {"[[old]]", "Old", "OLD", "[[old]]", 0},
        {"[[old]]", " ", "New", "[[old]]", 0},
        {"[[old]]", "Old", "  ", "[[old]]", 0},
        {"a [[ Old ]] é [[Old]]", " Old ", " Nü ", "a [[Nü]] é [[Nü]]", 2},
        {"[[Ölb]]", "ölb", "x", "[[Ölb]]", 0},  // only ASCII letters fold
    };
    for (const auto& c : cases) {
        auto got = rewrite_wiki_titles(c.text, c.old_title, c.new_title);
        EXPECT_EQ(got.text, c.want) << c.text;
        EXPECT_EQ(got.count, c.count) << c.text;
    }
}

TEST(Links, MangledBracketRepair) {
    struct Case {
        std::string text, want;
        size_t count;
    };
    // A repair takes in at most as many extra closing brackets as it removed opening ones.
    // `[[[C]]]]` loses one "[" and one "]", which leaves `[[C]]]`. Surplus closing brackets alone
    // do not count as damage.
    const Case cases[] = {
        {"[[[[Title]]]] and [[[X]]]", "[[Title]] and [[X]]", 2},
        {"[[[Title]]]", "[[Title]]", 1},
        {"[[ [Title] ]]", "[[Title]]", 1},
        {"[[Title]]]", "[[Title]]]", 0},
        {"[[[]]]", "[[[]]]", 0},
        {"[[[[Title]]", "[[Title]]", 1},   // nothing to take in at the end
        {"no links", "no links", 0},
        {"[[[[A]]]] [[B]] [[[C]]]]", "[[A]] [[B]] [[C]]]", 2},
    };
    for (const auto& c : cases) {
        auto got = normalize_mangled_wiki_body(c.text);
        EXPECT_EQ(got.text, c.want) << c.text;
        EXPECT_EQ(got.count, c.count) << c.text;
        // The counting function must agree with the repair, or a caller would announce a different
        // number of changes than it makes.
        EXPECT_EQ(count_mangled_wiki_spans(c.text), c.count) << c.text;
    }
    std::string text = "x [[[[Title]]]] y";
    auto spans = find_wiki_spans(text);
    ASSERT_EQ(spans.size(), 1u);
    // The plain span stops at the first "]]", at byte 13. The repair extends it to 15 to replace
    // the two surplus brackets too.
    EXPECT_EQ(peel_mangled_wiki_span(text, spans[0]), (MangledRepair{2, 15, "Title"}));
}

TEST(Links, CompletionHelpersUseCharacterIndices) {
    EXPECT_EQ(open_wiki_prefix_at("see [[Proj", 10), (WikiPrefix{6, 10, "Proj"}));
    EXPECT_EQ(open_wiki_prefix_at("see [[Proj", 99), (WikiPrefix{6, 10, "Proj"}));  // clamped
    EXPECT_EQ(open_wiki_prefix_at("see [[Proj]] x", 14), std::nullopt);
    EXPECT_EQ(open_wiki_prefix_at("see Proj", 8), std::nullopt);
    EXPECT_EQ(open_wiki_prefix_at("é😀 [[Gr ü [x", 12), (WikiPrefix{5, 12, "Gr ü [x"}));
    EXPECT_EQ(open_wiki_prefix_at("[[a]] [[b", 7), std::nullopt);  // caret before the second "[["

    // The look-back from a known byte offset agrees with the whole-text form at every caret.
    for (std::string text : {"see [[Proj", "see [[Proj]] x", "é😀 [[Gr ü [x", "[[a]] [[b", "[[[x]]] [[ü]]]", "a[]]b[[c]d]]e[[",
                             "]] [[", "[[\nline two ]", ""}) {
        size_t chars = 0;
        for (size_t b = 0; b <= text.size(); ++b) {
            // Continuation bytes have the form 10xxxxxx; an offset there lies inside a character
            // and is no caret position. Skipping them keeps `chars` equal to the number of
            // characters before `b`.
            if (b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) continue;
            EXPECT_EQ(open_wiki_prefix_before(text, b, chars), open_wiki_prefix_at(text, chars)) << text << " @" << b;
            ++chars;
        }
    }

    // Both brackets must still lie ahead: index 6 has two, index 7 only one.
    EXPECT_TRUE(wiki_closing_follows("[[Proj]]", 6));
    EXPECT_FALSE(wiki_closing_follows("[[Proj]]", 7));
    EXPECT_FALSE(wiki_closing_follows("[[Proj]]", 99));
    EXPECT_TRUE(wiki_closing_follows("[[Prüj]]", 6));
}
