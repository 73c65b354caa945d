// The preview's block books without a window: an edit spliced in (told by the editor or found by
// comparing) leaves the same blocks, heights and tops as the new body split afresh, having laid
// out only the edit's blocks; blocks not measured yet stand in with estimates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview_blocks.hpp"

using namespace ulvo_quillery;
using preview_blocks::BodyVersion;
using preview_blocks::PreviewLine;

namespace {

// A layout that remembers what it was made of.
struct FakeLayout {
    std::string text;
};
using Book = preview_blocks::PreviewBlocks<FakeLayout>;

std::string text_of(const PreviewLine& line) {
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (requires { v.text; })
                return v.text;
            else if constexpr (requires { v.code; })
                return v.code;
            else
                return "";
        },
        line.value);
}

// Every block's height is its text's length plus 10: never what the estimate says.
struct Measurer {
    std::vector<std::string> measured;  // in order
    Book::Measure fn() {
        return [this](const PreviewLine& line, FakeLayout& out) {
            out.text = text_of(line);
            measured.push_back(out.text);
            return 10.0f + static_cast<float>(out.text.size());
        };
    }
};

const preview_blocks::Metrics kMetrics{.width = 100, .char_width = 10, .row_height = 20, .gap = 5, .blank_height = 6};
const auto kStart = preview_blocks::Clock::time_point{} + std::chrono::hours(1);

// A book of `body`, every block measured.
void fill(Book& book, const std::string& body, Measurer& m, const std::optional<BodyVersion>& version = std::nullopt) {
    book.take(body, version, kMetrics, kStart);
    book.lay_out_fresh(body, m.fn());
    book.measure_some(body, m.fn(), 0);
}

// The two books hold the same blocks with the same heights and tops.
void expect_same_books(const Book& got, const Book& fresh) {
    ASSERT_EQ(got.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_TRUE(got.held(i)) << i;
        EXPECT_EQ(got.held(i)->line, fresh.held(i)->line) << i;
        EXPECT_EQ(got.height(i), fresh.height(i)) << i;
        EXPECT_EQ(got.top(i), fresh.top(i)) << i;
        EXPECT_TRUE(got.measured(i)) << i;
    }
    EXPECT_EQ(got.top(got.size()), fresh.top(fresh.size()));
}

struct EditCase {
    const char* name;
    std::string before, after;
    size_t relaid;  // blocks laid out to take the edit in
};

TEST(PreviewBlocks, AnEditIsSplicedInAndLaysOutOnlyItsOwnBlocks) {
    const std::string base = "# Title\n\nfirst line\n\nsecond line\n\n- item\n\nlast line\n";
    const std::vector<EditCase> cases = {
        {"a key typed in a line", base, "# Title\n\nfirst lines\n\nsecond line\n\n- item\n\nlast line\n", 1},
        {"a paragraph added", base, "# Title\n\nfirst line\n\nnew one\n\nsecond line\n\n- item\n\nlast line\n", 2},
        {"a line removed", base, "# Title\n\nfirst line\n\n- item\n\nlast line\n", 0},
        {"an edit at the very start", base, "## Title\n\nfirst line\n\nsecond line\n\n- item\n\nlast line\n", 1},
        {"an edit at the very end", base, "# Title\n\nfirst line\n\nsecond line\n\n- item\n\nlast line!\n", 1},
        {"a fence opened that takes the lines after it", base,
         "# Title\n\n```\nfirst line\n\nsecond line\n\n- item\n\nlast line\n", 1},
        {"the body emptied", base, "", 0},
        {"a body into an empty one", "", base, 9},
    };
    for (const EditCase& c : cases) {
        for (const bool told : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (told ? ", told by the editor" : ", found by comparing"));
            Measurer m;
            Book book;
            std::optional<BodyVersion> version;
            if (told) version = BodyVersion{1, 1, 1, 0, 0, c.before.size()};
            fill(book, c.before, m, version);

            if (told) {
                const size_t prefix = quillery_editor::highlight::common_prefix(c.before, c.after);
                const size_t suffix = quillery_editor::highlight::common_suffix(
                    c.before, c.after, std::min(c.before.size(), c.after.size()) - prefix);
                version = BodyVersion{1, 2, 2, prefix, c.before.size() - prefix - suffix, c.after.size() - prefix - suffix};
            }
            const std::uint64_t splits = book.splits;
            m.measured.clear();
            book.take(c.after, version, kMetrics, kStart);
            book.lay_out_fresh(c.after, m.fn());
            book.measure_some(c.after, m.fn(), 0);
            EXPECT_EQ(book.splits, splits + 1);
            EXPECT_EQ(m.measured.size(), c.relaid) << ::testing::PrintToString(m.measured);

            Measurer fresh_m;
            Book fresh;
            fill(fresh, c.after, fresh_m);
            expect_same_books(book, fresh);
        }
    }
}

TEST(PreviewBlocks, TheEditorsVersionDecidesWhatIsComparedOrSplitAgain) {
    const std::string before = "one\n\ntwo\n\nthree\n";
    const std::string after = "one\n\ntwo!\n\nthree\n";
    struct Case {
        const char* name;
        std::optional<BodyVersion> second;
        std::string body;
        std::uint64_t splits;  // taken in anew or around an edit
    };
    const std::vector<Case> cases = {
        {"same revision: nothing to do", BodyVersion{1, 5, 5, 0, 0, 0}, before, 0},
        {"the next revision and its change", BodyVersion{1, 6, 6, 8, 0, 1}, after, 1},
        {"a revision skipped: compared", BodyVersion{1, 7, 7, 8, 0, 1}, after, 1},
        {"another editor's history: compared", BodyVersion{2, 6, 6, 8, 0, 1}, after, 1},
        {"no editor, the same text: nothing to do", std::nullopt, before, 0},
        {"no editor, another text: compared", std::nullopt, after, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measurer m;
        Book book;
        fill(book, before, m, BodyVersion{1, 5, 5, 0, 0, before.size()});
        const std::uint64_t splits = book.splits;
        m.measured.clear();
        book.take(c.body, c.second, kMetrics, kStart);
        book.lay_out_fresh(c.body, m.fn());
        book.measure_some(c.body, m.fn(), 0);
        EXPECT_EQ(book.splits - splits, c.splits);
        EXPECT_LE(m.measured.size(), c.splits) << "only the edited block, if any, is laid out again";
        Measurer fresh_m;
        Book fresh;
        fill(fresh, c.body, fresh_m);
        expect_same_books(book, fresh);
    }
}

TEST(PreviewBlocks, UnmeasuredBlocksAreEstimatedAndMeasuringMovesWhatIsBelow) {
    // A blank block's height is exact; text takes rows of 10 characters (100 wide), at least a
    // row per line, and the gap after it.
    EXPECT_EQ(preview_blocks::estimate_height("  \n", kMetrics), 6.0f);
    EXPECT_EQ(preview_blocks::estimate_height("short\n", kMetrics), 25.0f);
    EXPECT_EQ(preview_blocks::estimate_height("twenty-five characters...\n", kMetrics), 65.0f);
    EXPECT_EQ(preview_blocks::estimate_height("a\nb\nc", kMetrics), 65.0f);

    const std::string body = "alpha\n\nbeta gamma\n\ndelta\n";
    Measurer m;
    Book book;
    book.take(body, std::nullopt, kMetrics, kStart);
    book.lay_out_fresh(body, m.fn());
    ASSERT_EQ(book.size(), 5u);
    EXPECT_EQ(book.estimated(), 5u);
    EXPECT_TRUE(m.measured.empty());
    const double estimated_total = book.top(5);

    // Measuring with block 2 at the top of the view: what the heights above it changed by.
    const double above = book.measure_some(body, m.fn(), 2);
    EXPECT_EQ(book.estimated(), 0u);
    EXPECT_EQ(m.measured.size(), 5u);
    double changed_above = 0;
    for (size_t i = 0; i < 2; ++i)
        changed_above += book.height(i) - preview_blocks::estimate_height(i == 0 ? "alpha\n" : "\n", kMetrics);
    EXPECT_DOUBLE_EQ(above, changed_above);
    EXPECT_NE(book.top(5), estimated_total);
    EXPECT_EQ(book.top(3), book.top(2) + book.height(2));

    // Nothing more to measure; a layout forgotten (another width) is measured again, with the old
    // heights standing in meanwhile.
    EXPECT_EQ(book.measure_some(body, m.fn(), 0), 0.0);
    EXPECT_EQ(m.measured.size(), 5u);
    const double total = book.top(5);
    book.forget_layouts();
    EXPECT_EQ(book.estimated(), 5u);
    EXPECT_EQ(book.top(5), total);
    EXPECT_FALSE(book.held(0));
    book.measure_some(body, m.fn(), 0);
    EXPECT_EQ(m.measured.size(), 10u);
}

TEST(PreviewBlocks, TypingPausesTheMeasuring) {
    Measurer m;
    Book book;
    fill(book, "one\n", m);
    EXPECT_FALSE(book.typing(kStart)) << "a first body is no edit";
    book.take("one!\n", std::nullopt, kMetrics, kStart);
    EXPECT_TRUE(book.typing(kStart + std::chrono::milliseconds(499)));
    EXPECT_FALSE(book.typing(kStart + preview_blocks::kTypingPause));
}

}  // namespace
