/*
 * Checks how a timestamp string and a current time turn into a short age text. The tests pass a
 * fixed noon as the current time, shifted in places by a small offset, so results do not depend on
 * the real clock. They pin the unit boundaries, the dropping of fractions, the conversion of
 * offsets to UTC, and what is left of text that is no valid stamp.
 */
#include "time_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <date/date.h>

using namespace std::chrono;
using ulvo_quillery::time_format::format_relative_time;

namespace {

// 2024-05-10T12:00:00Z
const system_clock::time_point now = sys_days{year{2024} / May / 10} + hours{12};

}  // namespace

TEST(RelativeTime, Thresholds) {
    // Ages come in pairs around a change of unit, such as 3599 s and 3600 s. At 604800 s, seven
    // days, the text becomes a date: 10 May less seven days is 3 May, its day padded to two
    // columns. Negative ages are stamps in the future.
    const std::pair<seconds, std::string> cases[] = {
        {seconds{0}, "just now"},      {seconds{59}, "just now"},    {seconds{60}, "1m ago"},
        {seconds{3599}, "59m ago"},    {seconds{3600}, "1h ago"},    {seconds{86399}, "23h ago"},
        {seconds{86400}, "1d ago"},    {seconds{604799}, "6d ago"},  {seconds{604800}, "May  3"},
        {seconds{-3600}, "just now"},  {seconds{-100000}, "just now"},
    };
    for (const auto& [age, want] : cases) {
        // Whole seconds keep %T from printing the clock's fractional digits.
        const auto stamp = floor<seconds>(now - age);
        const std::string text = date::format("%FT%T", stamp) + "+00:00";
        EXPECT_EQ(format_relative_time(text, now), want) << text;
    }
}

TEST(RelativeTime, FractionsTruncateTowardZero) {
    EXPECT_EQ(format_relative_time("2024-05-10T11:59:00.1+00:00", now), "just now");  // 59.9 s
    EXPECT_EQ(format_relative_time("2024-05-10T11:59:00+00:00", now + milliseconds{1}), "1m ago");
    // The age is 60.000000001 s, just over the minute.
    EXPECT_EQ(format_relative_time("2024-05-10T11:58:59.999999999+00:00", now), "1m ago");
    EXPECT_EQ(format_relative_time("2024-05-10T12:01:00.5+00:00", now), "just now");
}

TEST(RelativeTime, OffsetsAndDates) {
    // The date shown is the UTC one, not the one of the stamp's own offset.
    EXPECT_EQ(format_relative_time("2024-01-05T23:30:00-05:00", now), "Jan  6");
    EXPECT_EQ(format_relative_time("2023-12-24T10:00:00Z", now), "Dec 24");
    EXPECT_EQ(format_relative_time("2024-05-10T14:00:00+02:00", now + minutes{5}), "5m ago");
    // 06:00 at -05:30 is 11:30 UTC, half an hour before noon.
    EXPECT_EQ(format_relative_time("2024-05-10t06:00:00.000-05:30", now), "30m ago");
    EXPECT_EQ(format_relative_time("2024-02-29 12:00:00z", now), "Feb 29");
    // A leap second ends its own day and counts as the next minute's first second for the age.
    EXPECT_EQ(format_relative_time("2023-12-31T23:59:60Z", now), "Dec 31");
    // 11:58:60 counts as 11:59:00, so the age is exactly 60 s.
    EXPECT_EQ(format_relative_time("2024-05-10T11:58:60Z", now), "1m ago");
}

TEST(RelativeTime, UnparsableStampsAreCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"yesterday afternoon", "yesterday "},
        {"2024-05-01", "2024-05-01"},
        {"2024-05-01T10:00:00", "2024-05-01"},        // no offset
        {"2023-02-29T10:00:00Z", "2023-02-29"},       // no such day
        {"2024-05-01T24:00:00Z", "2024-05-01"},
        {"2024-05-01T10:00:00.Z", "2024-05-01"},
        {"2024-05-01T10:00:00+0100", "2024-05-01"},
        {"2024-05-01T10:00:00Z junk", "2024-05-01"},
        {"ÄÖÜäöüßéèêx", "ÄÖÜäöüßéèê"},  // characters, not bytes
    };
    // The cut is at ten characters: "yesterday" has nine letters, so its trailing space stays.
    for (const auto& [stamp, want] : cases) EXPECT_EQ(format_relative_time(stamp, now), want) << stamp;
}
