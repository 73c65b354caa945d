/*
 * Runs note search from query string to ordered hits against a temporary vault. The first two
 * tests take the pattern builder alone, once by comparing strings and once by handing its output
 * to an in-memory FTS5 table. The SearchNotes tests mostly start with put_notes, which must come
 * before any search because it sets the recency order of the notes and rebuilds the index from
 * their files; later changes made straight to a file are therefore seen by the filter step but not
 * by the index. Tests whose filters depend on today's date pass their own clock, so the machine's
 * date and time zone play no part.
 */
#include "quillery_core/query.hpp"

#include "quillery_core/error.hpp"
#include "vault_fixture.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdio>
#include "cat.hpp"

using namespace quillery_core;
using namespace quillery_core::query;
using quillery_test::TempVault;

TEST(FtsMatchPattern, QuotedPrefixPhrasesJoinedWithAnd) {
    // Each word becomes a quoted phrase with a star for prefix matching, and quotes inside a word
    // are doubled: the word "hi" with its quotes turns into three quotes, hi, three quotes, star.
    // Inside quotes NEAR, OR, NOT, colons and carets are plain text to FTS5. Words split at any
    // Unicode space, such as U+3000, and not only at ASCII blanks.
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
    // UNINDEXED keeps note_id out of the searchable text, which is why "n1" has to find nothing.
    // The unicode61 tokenizer folds case, so "ALPHA" can find "Alpha".
    db.exec("CREATE VIRTUAL TABLE notes_fts USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61')");
    db.exec("INSERT INTO notes_fts VALUES ('n1', 'Alpha plan', 'say \"hi\" to the team; costs 5€ - ok')");
    // Each text is paired with its expected row count. "title:alpha" counts 0 because the quoted
    // form looks for the words title and alpha side by side, not for alpha in the title column.
    // The NUL cases need an explicit length, as a C string would end early; a pattern cut at the
    // NUL in "al\0pha" would become the prefix "al" and wrongly find the row.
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
        // No searchable word left means an empty pattern. Such a text never reaches MATCH, and its
        // expected count is not compared.
        if (pattern.empty()) continue;
        SQLite::Statement stmt(db, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1");
        stmt.bind(1, pattern);
        // This has to be an ASSERT: after a failed step there is no row for getColumn to read.
        ASSERT_NO_THROW(stmt.executeStep()) << pattern;
        EXPECT_EQ(stmt.getColumn(0).getInt(), hits) << pattern;
    }
}


namespace {

// Rows are written as brace lists, so the field order is part of how the tests read. The defaults
// let a row stop after the body or after the tags.
struct NoteRow {
    std::string id;
    std::string title;
    std::string body;
    std::vector<std::string> tags = {};
    std::map<std::string, std::string> metas = {};
    // Without a value the note belongs to no workspace and passes the workspace check of any
    // search.
    std::optional<std::string> workspace = std::nullopt;
};

// Notes written as files with ascending `updated` times (the last one is the most recent),
// then indexed in one rebuild.
void put_notes(TempVault& tv, const std::vector<NoteRow>& rows) {
    int n = 0;
    for (const auto& s : rows) {
        Note note;
        note.path = tv.vault.note_path_root(s.id);
        note.frontmatter.id = s.id;
        note.frontmatter.title = s.title;
        note.frontmatter.tags = s.tags;
        note.frontmatter.metas = s.metas;
        note.frontmatter.workspace_id = s.workspace;
        char stamp[64];
        // The counter is taken as seconds since midnight, so row 0 gets 00:00:00 and row 204 gets
        // 00:03:24. Zero padding keeps text order and time order the same.
        std::snprintf(stamp, sizeof stamp, "2025-01-01T%02d:%02d:%02d+00:00", n / 3600, n / 60 % 60, n % 60);
        note.frontmatter.updated = stamp;
        note.body = s.body;
        note.write();
        ++n;
    }
    // Only now does the index learn of the files. A search before this call would not see the
    // notes.
    tv.vault.rebuild_index();
}

// Keeps the order of the hits, so comparing with an Ids list checks ranking or recency as well as
// membership.
std::vector<std::string> ids(const std::vector<NoteHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

// The default clock is the real local one. A test that filters on a rolling date or on "today" has
// to pass its own, or its result changes from day to day.
std::vector<std::string> search_ids(TempVault& tv, std::string_view q, query::SearchOptions opts = {},
                                    const query::TodaySource& today = meta::local_today) {
    return ids(query::search_notes(tv.vault, q, opts, today));
}

using Ids = std::vector<std::string>;

// Wednesday 2025-03-05 at 20:00 UTC: already Thursday 2025-03-06 in Tokyo.
meta::Today fixed_today() {
    // Tokyo is nine hours ahead, so 20:00 UTC is 05:00 the next morning there. Code that took the
    // UTC day would get 2025-03-05 and fail the due-date tests.
    return {date::locate_zone("Asia/Tokyo"), date::sys_days{date::year{2025} / 3 / 5} + std::chrono::hours(20)};
}

}  // namespace

TEST(SearchNotes, FreeWordsAskTheFullTextIndexWithPrefixes) {
    TempVault tv;
    // For "gard alpha", a1 has Alpha in the title and garden in the body, while b1 has both in the
    // body as Alphabet and garden. The words may thus be spread over the columns, but each has to
    // occur.
    put_notes(tv, {{"a1", "Alpha plan", "The garden needs water."},
                   {"b1", "Other", "Alphabet soup and garden tools."},
                   {"c1", "Third", "Nothing here."}});
    EXPECT_EQ(search_ids(tv, "gard alpha"), (Ids{"a1", "b1"}));  // same rank order as the index gives
    EXPECT_EQ(search_ids(tv, "alphabet"), (Ids{"b1"}));
    EXPECT_EQ(search_ids(tv, "GARDEN   tools"), (Ids{"b1"}));
    EXPECT_EQ(search_ids(tv, "zebra"), Ids{});
    // Called directly here because search_ids drops the title, path and snippet that are checked
    // next. The path is relative to the vault, and the snippet marks the matched word with double
    // asterisks.
    const auto hits = query::search_notes(tv.vault, "water", {});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].title, "Alpha plan");
    EXPECT_EQ(hits[0].path, "notes/a1.md");
    EXPECT_EQ(hits[0].snippet, "The garden needs **water**.");
}

TEST(SearchNotes, NoFreeWordsGiveRecentNotesAndTheLimitIsClamped) {
    TempVault tv;
    std::vector<NoteRow> rows;
    // 205 notes exceed the upper limit of 200, so the clamp shows. Starting at 1000 gives ids of
    // equal length, n1000 to n1204.
    for (int i = 0; i < 205; ++i) rows.push_back({quillery_test::cat("n", 1000 + i), "Note", "common words"});
    put_notes(tv, rows);

    // Blank text lists by recency with the default limit of 50, which runs from n1204 down to
    // n1155 (1204 - 49).
    const auto blank = search_ids(tv, "  \t ");
    ASSERT_EQ(blank.size(), 50u);
    EXPECT_EQ(blank.front(), "n1204");  // most recently updated first
    EXPECT_EQ(blank.back(), "n1155");
    EXPECT_EQ(search_ids(tv, "").size(), 50u);
    // A limit of 0 is raised to 1 and one of 1000 is cut to 200. The same bounds hold for the
    // full-text route with "common" below.
    EXPECT_EQ(search_ids(tv, "", {.limit = 0}), Ids{"n1204"});
    EXPECT_EQ(search_ids(tv, "", {.limit = 7}).size(), 7u);
    EXPECT_EQ(search_ids(tv, "", {.limit = 1000}).size(), 200u);
    EXPECT_EQ(search_ids(tv, "common", {.limit = 1000}).size(), 200u);
    EXPECT_EQ(search_ids(tv, "common", {.limit = 0}).size(), 1u);
}

TEST(SearchNotes, TagFilterLooksAtTheLimitedRowsOnly) {
    TempVault tv;
    put_notes(tv, {{"old", "Old", "alpha", {"work"}},
                   {"hash", "Hash", "alpha", {"#work"}},
                   {"mixed", "Mixed", "alpha", {"Other", "WORK"}},
                   {"both", "Both", "alpha beta", {"work", "x"}},
                   {"none", "None", "alpha"}});
    // Newest first, and case is ignored. The note "hash" stays out: the query's own # is stripped
    // to give Work, while its stored tag "#work" is compared with the # still on it.
    EXPECT_EQ(search_ids(tv, "#Work"), (Ids{"both", "mixed", "old"}));
    // Several tags must all be present; naming one twice, as in the next query, changes nothing.
    EXPECT_EQ(search_ids(tv, "#work #X"), Ids{"both"});
    EXPECT_EQ(search_ids(tv, "#work #work beta"), Ids{"both"});
    EXPECT_EQ(search_ids(tv, "#wor"), Ids{});  // tags compare whole, not as prefixes
    // The two most recent notes are looked at; "old" is not among them.
    EXPECT_EQ(search_ids(tv, "#work", {.limit = 2}), Ids{"both"});
}

TEST(SearchNotes, MetaFiltersCompareEvaluatedValues) {
    TempVault tv;
    put_notes(tv, {{"d1", "One", "alpha", {}, {{"status", "done"}}},
                   {"d2", "Two", "alpha", {}, {{"status", "DONE"}, {"due", "rolling:today"}}},
                   {"d3", "Three", "beta", {"x"}, {{"status", "Done"}, {"due", "2025-03-06"}}},
                   {"d4", "Four", "alpha", {"x"}, {{"status", "open"}, {"due", "2025-03-05"}}},
                   {"d5", "Five", "alpha", {}, {{"status", "#done"}, {"due", "rolling:soon"}}}});
    const auto today = fixed_today;
    // Case is ignored in values, so done, DONE and Done all match. d5 does not, because its
    // "#done" is compared with the # included.
    EXPECT_EQ(search_ids(tv, "meta:status=Done", {}, today), (Ids{"d3", "d2", "d1"}));
    // The word today in a filter stands for the clock's date. d2 stores rolling:today, which
    // evaluates to 2025-03-06, and d3 stores that date outright, so both match; d4 is due a day
    // earlier.
    EXPECT_EQ(search_ids(tv, "meta:status=done meta:due=today", {}, today), (Ids{"d3", "d2"}));
    EXPECT_EQ(search_ids(tv, "#x meta:due=today", {}, today), Ids{"d3"});
    // Among the notes with the word alpha only d4 carries the tag x, and it is due on 2025-03-05,
    // so nothing is left. The query that drops the word alpha finds d3, whose body is beta.
    EXPECT_EQ(search_ids(tv, "alpha #x meta:due=TODAY", {}, today), Ids{});
    EXPECT_EQ(search_ids(tv, "alpha meta:due=2025-03-06", {}, today), Ids{"d2"});
    // The expected value is not evaluated; malformed stored values compare as written.
    EXPECT_EQ(search_ids(tv, "meta:due=rolling:today", {}, today), Ids{});
    EXPECT_EQ(search_ids(tv, "meta:due=rolling:soon", {}, today), Ids{"d5"});
    // Meta filters are taken first: "#done" is a value here, not a tag.
    EXPECT_EQ(search_ids(tv, "meta:status=#done", {}, today), Ids{"d5"});
    // Keys, unlike values, are compared with their case: Status is not status.
    EXPECT_EQ(search_ids(tv, "meta:Status=done", {}, today), Ids{});
    EXPECT_EQ(search_ids(tv, "meta:missing=", {}, today), Ids{});
    // Incomplete meta tokens are free words.
    EXPECT_EQ(search_ids(tv, "meta:status", {}, today), Ids{});
}

TEST(SearchNotes, EachRollingFormInAFilter) {
    TempVault tv;
    // Today is Thursday 2025-03-06 in Tokyo (fixed_today).
    const std::pair<std::string, std::string> forms[] = {
        {"rolling:today", "2025-03-06"},     {"rolling:yesterday", "2025-03-05"},
        {"rolling:tomorrow", "2025-03-07"},  {"rolling:next-monday", "2025-03-10"},
        {"rolling:+7d", "2025-03-13"},       {"rolling:-3d", "2025-03-03"},
        {"rolling:+007dd", "2025-03-13"},    {"rolling:-+2d", "2025-03-04"},
        {"rolling:+-2d", "2025-03-04"},      {"rolling:+100000000d", "rolling:+100000000d"},
        {"rolling:+7", "rolling:+7"},
    };
    // Counting from 2025-03-06, "+7d" gives the 13th, "-3d" the 3rd, and next-monday the 10th.
    // "+007dd" is read as plus seven, and "-+2d" and "+-2d" both as minus two. The last two forms,
    // one far out of range and one without its d, stay as written, so a filter finds them only by
    // that same text.
    std::vector<NoteRow> rows;
    // Row i gets the id r followed by i, which ties each hit back to its form.
    for (size_t i = 0; i < std::size(forms); ++i)
        rows.push_back({quillery_test::cat("r", i), "Rolling", "x", {}, {{"due", forms[i].first}}});
    put_notes(tv, rows);
    for (size_t i = 0; i < std::size(forms); ++i) {
        // Where two forms give one date, the later row is the more recent and comes first, hence
        // r6 before r4 and r8 before r7.
        Ids got = search_ids(tv, "meta:due=" + forms[i].second, {}, fixed_today);
        // "+7d" and "+007dd" are one date, "-+2d" and "+-2d" too.
        const Ids want = forms[i].second == "2025-03-13"   ? Ids{"r6", "r4"}
                         : forms[i].second == "2025-03-04" ? Ids{"r8", "r7"}
                                                           : Ids{quillery_test::cat("r", i)};
        EXPECT_EQ(got, want) << forms[i].first;
    }
    EXPECT_EQ(search_ids(tv, "meta:due=today", {}, fixed_today), Ids{"r0"});
}

TEST(SearchNotes, TodayIsAskedForEachNoteChecked) {
    TempVault tv;
    put_notes(tv, {{"a", "A", "x", {}, {{"due", "rolling:today"}}},
                   {"b", "B", "x", {}, {{"due", "rolling:today"}}},
                   {"c", "C", "x", {}, {}}});
    // Counts the calls to the clock while still answering with the set date.
    int asked = 0;
    auto counting = [&] { ++asked; return fixed_today(); };
    EXPECT_EQ(search_ids(tv, "meta:due=today", {}, counting), (Ids{"b", "a"}));
    // Three calls for three notes: note c has no due value at all and still costs one. A tag-only
    // query, counted next, must not touch the clock.
    EXPECT_EQ(asked, 3);
    asked = 0;
    search_ids(tv, "#tag", {}, counting);
    EXPECT_EQ(asked, 0);
}

TEST(SearchNotes, WorkspaceNotesOnlyPassFiltersOfTheirWorkspace) {
    TempVault tv;
    put_notes(tv, {{"plain", "Plain", "alpha", {"x"}},
                   {"ws", "In workspace", "alpha", {"x"}, {}, "w1"}});
    EXPECT_EQ(search_ids(tv, "alpha").size(), 2u);  // no filter step at all
    // Any tag or meta filter switches on the per-note check, and that check drops a note of a
    // workspace the search did not name.
    EXPECT_EQ(search_ids(tv, "alpha #x"), Ids{"plain"});
    EXPECT_EQ(search_ids(tv, "alpha", {.workspace_id = "w1"}).size(), 2u);
    // A workspace that does not match drops "ws", while a note without a workspace passes under
    // any name.
    EXPECT_EQ(search_ids(tv, "alpha #x", {.workspace_id = "w2"}), Ids{"plain"});
    EXPECT_EQ(search_ids(tv, "", {.workspace_id = "w1"}), (Ids{"ws", "plain"}));
}

TEST(SearchNotes, UnreadableNotesAreDroppedFromFilteredResults) {
    TempVault tv;
    put_notes(tv, {{"good", "Good", "alpha", {"x"}}, {"broken", "Broken", "alpha", {"x"}}, {"gone", "Gone", "alpha", {"x"}}});
    // Written after the index was built, so the index still lists the note while its front matter
    // can no longer be parsed.
    quillery_test::write_bytes(tv.root / "notes" / "broken.md", "---\ntitle: [unclosed\n");
    std::filesystem::remove(tv.root / "notes" / "gone.md");
    EXPECT_EQ(search_ids(tv, "alpha #x"), Ids{"good"});
    EXPECT_EQ(search_ids(tv, "alpha").size(), 3u);  // without filters the index alone answers
    // Checking a single note reports the missing file as an error even with no filters given; the
    // search above turns the same condition into a missing hit.
    EXPECT_THROW(query::note_matches_filters(tv.vault, "gone", {}, {}, std::nullopt), QuilleryError);
}

TEST(SearchNotes, WordsWithoutLettersDoNotEmptyTheSearch) {
    TempVault tv;
    put_notes(tv, {{"a", "Alpha", "first - note"}, {"b", "Beta", "second note"}});
    // The lone dash yields no token and is left out of the pattern, so the search is the same as
    // for "alpha".
    EXPECT_EQ(search_ids(tv, "alpha -"), Ids{"a"});
    EXPECT_EQ(search_ids(tv, "note … —"), search_ids(tv, "note"));
    EXPECT_EQ(search_ids(tv, "- note").size(), 2u);
    // Nothing but such words: they are free words all the same, and the index matches no note
    // for them; only a query without free words lists the recent notes.
    EXPECT_EQ(search_ids(tv, "#"), Ids{});
    // "#alpha" is taken as a tag, leaving "- ..." as free words. They match no note, so the tag
    // check gets nothing to look at and the recent notes are not used instead.
    EXPECT_EQ(search_ids(tv, "- ... #alpha"), Ids{});
    EXPECT_EQ(search_ids(tv, " "), (Ids{"b", "a"}));
}

TEST(SearchNotes, FilteredHitsKeepTheOrderAndExcerptsOfTheIndex) {
    TempVault tv;
    // Equal bodies rank alike; the tags decide what a filter keeps.
    put_notes(tv, {{"t1", "One", "shared words about kiwi and more kiwi", {"keep"}},
                   {"t2", "Two", "shared words about kiwi and more kiwi", {"Keep", "x"}},
                   {"t3", "Three", "shared words about kiwi", {"other"}},
                   {"t4", "Four", "kiwi alone", {"KEEP"}},
                   {"t5", "Five", "shared kiwi", {"keep\"q"}},
                   {"t6", "Six", "kiwi in a workspace", {}, {{"due", "x"}}, "w1"}});
    // The index's own answer for the pattern that "kiwi" turns into. Expected lists are cut from
    // it, so no rank order has to be written into the test.
    const auto all = index::fts_search(tv.vault.conn, "\"kiwi\"*", 50);
    ASSERT_EQ(all.size(), 6u);
    // Picks hits by id without reordering them. Whole NoteHit values are compared below, so a
    // changed excerpt fails as well.
    auto only = [&](auto keep) {
        std::vector<NoteHit> out;
        for (const auto& h : all)
            if (keep(h.id)) out.push_back(h);
        return out;
    };
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi #keep", {}),
              only([](const std::string& id) { return id == "t1" || id == "t2" || id == "t4"; }));
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi #keep\"q", {}), only([](const std::string& id) { return id == "t5"; }));
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi meta:none=", {}), std::vector<NoteHit>{});
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi meta:due=X", {.workspace_id = "w1"}),
              only([](const std::string& id) { return id == "t6"; }));
    // Naming a workspace is enough to start the per-note check, even with no tag or meta filter:
    // t6 belongs to w1 and is dropped under w2.
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi", {.workspace_id = "w2"}),
              only([](const std::string& id) { return id != "t6"; }));

    // The files decide, not the indexed tags: a note tagged on disk since it was indexed is kept
    // with its excerpt, and one untagged on disk is dropped.
    Note four = tv.vault.read_note("t4");
    // No rebuild follows these writes. The index still has the old tags of t3, t4 and t6, and the
    // next search can only be right by reading the files.
    four.frontmatter.tags = {};
    four.write();
    Note three = tv.vault.read_note("t3");
    three.frontmatter.tags = {"keep"};
    three.write();
    Note six = tv.vault.read_note("t6");
    six.frontmatter.tags = {"keep"};
    // The workspace has to go too: the search below names none, so t6 would be dropped whatever
    // its tags.
    six.frontmatter.workspace_id = std::nullopt;
    six.write();
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi #keep", {}),
              only([](const std::string& id) { return id == "t1" || id == "t2" || id == "t3" || id == "t6"; }));
    Note one = tv.vault.read_note("t1");
    one.frontmatter.metas = {{"due", "x"}};
    one.write();
    EXPECT_EQ(query::search_notes(tv.vault, "kiwi meta:due=x", {}),
              only([](const std::string& id) { return id == "t1" || id == "t6"; }));
}

TEST(SearchNotes, NoQueryTextGivesAnError) {
    TempVault tv;
    put_notes(tv, {{"a", "Alpha", "say \"hi\" (now)"}});
    // Query operators, column prefixes, lone quotes, half meta tokens, NUL bytes and broken UTF-8.
    // The loop asks only that none of them throws; what they find is left open.
    const std::string queries[] = {
        "\"", "\"\"\"", "a\"b", "NEAR(alpha", "alpha OR", "AND", "NOT alpha", "title:alpha", "note_id:a",
        "*", "alpha*", "^alpha", "(", ")", "{title}: x", "+", "-alpha", "'", ";", "meta:=", "meta:a==",
        std::string("al\0pha", 6), std::string("\0", 1), "\xff\xfe", "\xc3", "#\"", "##\"x",
    };
    for (const auto& q : queries) EXPECT_NO_THROW(search_ids(tv, q)) << q;
    EXPECT_EQ(search_ids(tv, "\"hi\""), Ids{"a"});
    // A leading minus does not exclude a word: "-alpha" finds the note titled Alpha.
    EXPECT_EQ(search_ids(tv, "-alpha"), Ids{"a"});
}

TEST(SearchNotes, IndexFailureIsReturnedUnchanged) {
    TempVault tv;
    put_notes(tv, {{"a", "Alpha", "x"}});
    tv.vault.conn.exec("DROP TABLE notes_fts");
    try {
        query::search_notes(tv.vault, "alpha", {});
        FAIL() << "no error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Db);
    }
    // A query without free words takes the recent-notes route, so a second table is dropped to
    // make that route fail as well.
    tv.vault.conn.exec("DROP TABLE note_files");
    EXPECT_THROW(query::search_notes(tv.vault, "", {}), QuilleryError);
}

TEST(SearchNotes, NulBytesInNoteTextNeitherBreakIndexingNorSearch) {
    TempVault tv;
    tv.add("ab", "ab", "x");
    // A wiki link whose title holds a NUL byte: its lookup goes through the full-text index.
    const Note n = tv.add("nul", "T", std::string("see [[a\0b]] and [[ab]]", 23));
    // The literal has 22 characters, so a length of 23 also takes its closing NUL. The body has
    // one NUL inside the link and one at its end, and both have to survive.
    EXPECT_EQ(n.body.size(), 23u);
    // Cut at the NUL, this would be the prefix "se" and would find "see". No hit shows that the
    // whole word was used.
    EXPECT_EQ(search_ids(tv, std::string("se\0e", 4)), Ids{});
    EXPECT_EQ(search_ids(tv, "see"), Ids{"nul"});
    EXPECT_NO_THROW(tv.vault.rebuild_index());
}
