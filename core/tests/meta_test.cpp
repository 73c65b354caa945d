/*
 * Checks how `meta:key=value` filters are cut out of a search query and how their values are
 * compared with a note's metas. Stored values may be relative dates such as `rolling:+7d`, which
 * are turned into calendar dates before the comparison. The zone and the moment are passed in, so
 * the tests fix both and expect exact dates; a null zone gives the UTC date. Only the local zone
 * test depends on the machine's settings.
 */
#include "quillery_core/meta.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

using namespace quillery_core::meta;
using namespace std::chrono_literals;
using Opt = std::optional<std::string>;

namespace {

// Gives midnight UTC of the day plus `time`. Hours convert to minutes without loss, so `12h` and
// `23h + 30min` both fit.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, std::chrono::minutes time = 0min) {
    return date::sys_days{date::year{y} / m / d} + time;
}

}  // namespace

TEST(MetaFilters, TakenOutOfTheQueryInOrder) {
    struct Case {
        std::string query;
        std::string rest;
        std::vector<MetaFilter> filters;
    };
    // The key ends at the first "=", so `meta:a=b=c` yields key "a" and value "b=c". An empty key
    // or value is still a filter. The remaining words are rejoined without a gap or outer spaces,
    // and the ideographic space U+3000 separates words as well.
    const Case cases[] = {
        {"alpha meta:status=done #x", "alpha #x", {{"status", "done"}}},
        {"meta:=x meta:a=b=c meta:k=", "", {{"", "x"}, {"a", "b=c"}, {"k", ""}}},
        // Not filters: too short, no "=", wrong case of the prefix.
        {"meta: meta:key Meta:a=b", "meta: meta:key Meta:a=b", {}},
        // Filters come out first, so a "#" in a value is not a tag.
        {"  meta:status=#done\u3000beta  ", "beta", {{"status", "#done"}}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_meta_filters(c.query);
        EXPECT_EQ(got.rest, c.rest) << c.query;
        EXPECT_EQ(got.filters, c.filters) << c.query;
    }
}

TEST(MetaValues, RollingFormsAgainstAFixedDay) {
    // Wednesday 2025-03-05 at noon UTC.
    const auto now = utc(2025, 3, 5, 12h);
    // There are three outcomes: a date, no value for a malformed or out-of-range form, and the
    // trimmed text for anything without the exact lowercase prefix. The number after the first
    // sign may carry a sign of its own, so `-+2d` is two days back, and repeated trailing "d"
    // letters are accepted. The largest 64-bit number parses but must fail on range, without
    // overflowing when it is negated or added to the day.
    const std::pair<std::string, Opt> cases[] = {
        {"rolling:today", "2025-03-05"},
        {"rolling:yesterday", "2025-03-04"},
        {"rolling:tomorrow", "2025-03-06"},
        {"rolling:next-monday", "2025-03-10"},
        {"rolling:+7d", "2025-03-12"},
        {"rolling:-3d", "2025-03-02"},
        {"rolling:+0d", "2025-03-05"},
        {"rolling:+30d", "2025-04-04"},
        {"rolling:+007dd", "2025-03-12"},
        {"rolling:++7d", "2025-03-12"},
        {"rolling:-+2d", "2025-03-03"},
        {"rolling:+-2d", "2025-03-03"},
        {"  rolling:tomorrow\t", "2025-03-06"},
        // Malformed relative dates.
        {"rolling:", std::nullopt},
        {"rolling:soon", std::nullopt},
        {"rolling:Today", std::nullopt},
        {"rolling:+d", std::nullopt},
        {"rolling:+7", std::nullopt},
        {"rolling:7d", std::nullopt},
        {"rolling:+", std::nullopt},
        {"rolling:+-d", std::nullopt},
        {"rolling:+7xd", std::nullopt},
        {"rolling:+ 7d", std::nullopt},
        {"rolling:+9223372036854775808d", std::nullopt},
        // Beyond the four-digit years, also at the edges of 64 bits.
        {"rolling:+100000000d", std::nullopt},
        {"rolling:+9223372036854775807d", std::nullopt},
        {"rolling:--9223372036854775808d", std::nullopt},
        {"rolling:+-9223372036854775808d", std::nullopt},
        {"rolling:-739680d", "0000-01-01"},
        {"rolling:-739681d", std::nullopt},
        {"rolling:+2912744d", "9999-12-31"},
        {"rolling:+2912745d", std::nullopt},
        // Not relative: trimmed and otherwise unchanged.
        {" 2025-01-31 ", "2025-01-31"},
        {"Rolling:today", "Rolling:today"},
        {"done", "done"},
        {"", ""},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(evaluate_meta_value(value, nullptr, now), want) << value;
}

TEST(MetaValues, NextMondayFromEachWeekday) {
    // 2025-03-03 is a Monday: a Monday gives the next week's, a Sunday the next day.
    const std::pair<unsigned, std::string> cases[] = {
        {3, "2025-03-10"}, {4, "2025-03-10"}, {8, "2025-03-10"}, {9, "2025-03-10"}, {10, "2025-03-17"},
    };
    // The step is between one and seven days, not zero: from the 4th to the 10th it is six, from
    // the 10th to the 17th seven.
    for (const auto& [day, want] : cases)
        EXPECT_EQ(evaluate_meta_value("rolling:next-monday", nullptr, utc(2025, 3, day, 8h)), want) << day;
}

TEST(MetaValues, TodayIsTheDateInTheGivenZone) {
    // Monday 2025-03-03 23:30 UTC is already Tuesday in Tokyo; Monday evening in New York.
    const auto now = utc(2025, 3, 3, 23h + 30min);
    // `locate_zone` throws for an unknown name, so these tests need a time zone database on the
    // machine.
    const TimeZone tokyo = date::locate_zone("Asia/Tokyo");
    const TimeZone new_york = date::locate_zone("America/New_York");
    EXPECT_EQ(evaluate_meta_value("rolling:today", nullptr, now), "2025-03-03");
    EXPECT_EQ(evaluate_meta_value("rolling:today", tokyo, now), "2025-03-04");
    EXPECT_EQ(evaluate_meta_value("rolling:next-monday", tokyo, now), "2025-03-10");
    EXPECT_EQ(evaluate_meta_value("rolling:next-monday", new_york, now), "2025-03-10");
    // 03:00 UTC on the 4th is still 22:00 on the 3rd in New York, five hours behind, so yesterday
    // is the 2nd.
    EXPECT_EQ(evaluate_meta_value("rolling:yesterday", new_york, utc(2025, 3, 4, 3h)), "2025-03-02");
    EXPECT_EQ(today_text(tokyo, now), "2025-03-04");
    EXPECT_EQ(today_text(date::locate_zone("Etc/UTC"), now), "2025-03-03");
}

TEST(MetaValues, LocalZoneIsUsableWhateverTheSystemSays) {
    // The machine's zone or UTC; either way a date comes out.
    const Today today = local_today();
    // Both sides use the one captured moment. Reading the clock twice could straddle midnight and
    // give two different dates.
    EXPECT_EQ(evaluate_meta_value("rolling:today", today.zone, today.now), today_text(today.zone, today.now));
}

TEST(MetaFilterMatch, ComparesEvaluatedValuesIgnoringAsciiCase) {
    const auto now = utc(2025, 3, 5, 12h);
    // Stored values cover the kinds of evaluation: relative, a plain date with spaces around it,
    // and a malformed form that yields no date.
    const std::map<std::string, std::string> metas = {
        {"status", "Done"},     {"due", "rolling:today"}, {"next", "rolling:tomorrow"},
        {"plain", " 2025-03-05 "}, {"odd", "rolling:soon"}, {"Key", "ÄX"},
    };
    struct Case {
        std::string key, expected;
        bool want;
    };
    // The expected side knows just the word "today", in any ASCII case, which stands for the
    // current date. That is why it matches "plain", a fixed date that happens to be the 5th. A
    // missing key fails even against an empty expected value.
    const Case cases[] = {
        {"status", "done", true},
        {"status", "DONE", true},
        {"status", "don", false},
        {"Status", "done", false},  // keys are exact
        {"missing", "", false},
        {"due", "today", true},
        {"due", "ToDay", true},
        {"due", "2025-03-05", true},
        {"due", "rolling:today", false},  // the expected value is not evaluated
        {"next", "2025-03-06", true},
        {"next", "today", false},
        {"plain", "today", true},
        {"odd", "rolling:soon", true},  // malformed: compared as stored
        {"odd", "today", false},
        {"Key", "äx", false},  // only ASCII letters fold
        {"Key", "Äx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meta_filter_matches(metas, c.key, c.expected, nullptr, now), c.want) << c.key << "=" << c.expected;
}
