#include "quillery_core/query.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace quillery_core::query;

TEST(FtsMatchPattern, QuotedPrefixPhrasesJoinedWithAnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"alpha beta", R"("alpha"* AND "beta"*)"},
        {R"(say "hi")", R"("say"* AND """hi"""*)"},
        {"  one\u3000two\t", R"("one"* AND "two"*)"},
        {"NEAR(a b) OR NOT c*", R"x("NEAR(a"* AND "b)"* AND "OR"* AND "NOT"* AND "c*"*)x"},
        {"title:x ^y", R"("title:x"* AND "^y"*)"},
        {"ünï 東京 ٣", R"("ünï"* AND "東京"* AND "٣"*)"},
        // Words the tokenizer sees nothing in are left out.
        {"# alpha - ... \"\" … €", R"("alpha"*)"},
        {"# -", ""},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(fts_match_pattern(text), want) << text;
}

TEST(FtsMatchPattern, NoUserTextGivesAnFts5Error) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE VIRTUAL TABLE notes_fts USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61')");
    db.exec("INSERT INTO notes_fts VALUES ('n1', 'Alpha plan', 'say \"hi\" to the team; costs 5€ - ok')");
    const std::pair<std::string, int> cases[] = {
        {"alp", 1},
        {"ALPHA #", 1},
        {"alpha -", 1},
        {R"(say "hi")", 1},
        {"hi\"", 1},
        {"team; costs", 1},
        {"n1", 0},  // the id column is not searched
        {"note_id:n1", 0},
        {"title:alpha", 0},
        {"alpha beta", 0},
        {"NEAR( ) * ^ : + AND OR NOT \" '", 0},
        {std::string("al\0pha", 6), 0},
        {std::string("alpha\0", 6), 1},
        {"\xff\xfe alpha \xc3", 1},
        {"\x01\x02\x7f", 0},
    };
    for (const auto& [text, hits] : cases) {
        const std::string pattern = fts_match_pattern(text);
        if (pattern.empty()) continue;
        SQLite::Statement stmt(db, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1");
        stmt.bind(1, pattern);
        ASSERT_NO_THROW(stmt.executeStep()) << pattern;
        EXPECT_EQ(stmt.getColumn(0).getInt(), hits) << pattern;
    }
}
