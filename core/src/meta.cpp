/*
 * Splits `meta:key=value` filters out of a search query and tests them against a note's stored
 * metas, resolving relative dates such as `rolling:+3d` at the moment of comparison. Stored values
 * pass through `evaluate_meta_value`, which turns a rolling expression into `YYYY-MM-DD` text, so
 * matching is a comparison of strings. The zone and the instant are passed in, so results depend
 * on the clock only through `local_today`. A null zone means UTC throughout.
 */
#include "quillery_core/meta.hpp"

#include "quillery_core/text.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <cstdio>
#include <limits>

namespace quillery_core::meta {

namespace {

constexpr std::string_view kRollingPrefix = "rolling:";
constexpr std::string_view kMetaPrefix = "meta:";

// The calendar day in `zone`, carried as `sys_days` so that later arithmetic counts whole calendar
// days and daylight saving shifts cannot move it. At 23:30 UTC, a zone two hours ahead already
// yields the next day.
date::sys_days local_date(TimeZone zone, std::chrono::system_clock::time_point now) {
    if (zone == nullptr) return date::floor<date::days>(now);
    auto local = zone->to_local(date::floor<std::chrono::seconds>(now));
    return date::sys_days(date::floor<date::days>(local).time_since_epoch());
}

// "%Y-%m-%d" for a date within the four-digit years; none outside them.
std::optional<std::string> format_day(date::sys_days day) {
    const date::year_month_day ymd(day);
    const int year = static_cast<int>(ymd.year());
    if (!ymd.ok() || year < 0 || year > 9999) return std::nullopt;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return std::string(buf);
}

// A decimal integer with an optional sign that fits 64 bits, the whole text.
std::optional<int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign has become empty here and is rejected like empty text.
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits too.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With `value` at
        // -922337203685477580, a digit 8 lands exactly on the minimum, while a 9 is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out
        // of range.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

// today + delta (or - delta), none when the result leaves the four-digit years.
std::optional<std::string> shift_days(date::sys_days today, int64_t delta, bool subtract) {
    // Anything beyond this many days lands outside the years 0000-9999 from any valid today.
    constexpr int64_t kSpan = 4'000'000;
    // Must precede the negation and the cast: the 64-bit minimum cannot be negated, and a larger
    // count might not fit an `int`.
    if (delta > kSpan || delta < -kSpan) return std::nullopt;
    if (subtract) delta = -delta;
    return format_day(today + date::days(static_cast<int>(delta)));
}

std::optional<std::string> evaluate_rolling(std::string_view rest, date::sys_days today) {
    if (rest == "today") return format_day(today);
    if (rest == "yesterday") return format_day(today - date::days(1));
    if (rest == "tomorrow") return format_day(today + date::days(1));
    if (rest == "next-monday") {
        // ISO numbering runs from Monday 1 to Sunday 7. A Wednesday gives 2 and moves 5 days on; a
        // Monday gives 0 and moves a full week, never staying on today.
        const auto since_monday = static_cast<int>(date::weekday(today).iso_encoding()) - 1;
        return format_day(today + date::days(7 - since_monday));
    }
    if (rest.empty() || rest.back() != 'd') return std::nullopt;
    const char op = rest.front();
    if (op != '+' && op != '-') return std::nullopt;
    std::string_view number = rest;
    while (!number.empty() && number.front() == op) number.remove_prefix(1);
    while (!number.empty() && number.back() == 'd') number.remove_suffix(1);
    const auto count = parse_i64(number);
    if (!count) return std::nullopt;
    return shift_days(today, *count, op == '-');
}

}  // namespace

TimeZone local_time_zone() {
    try {
        return date::current_zone();
    } catch (...) {
        // No zone name, a name the database lacks, or no database at all: UTC.
        return nullptr;
    }
}

Today local_today() { return Today{local_time_zone(), std::chrono::system_clock::now()}; }

std::string today_text(TimeZone zone, std::chrono::system_clock::time_point now) {
    // A system clock outside the four-digit years cannot happen in practice; fall back to
    // the plain date text rather than nothing.
    const auto day = local_date(zone, now);
    if (auto text = format_day(day)) return *text;
    return date::format("%F", day);
}

MetaQuery parse_meta_filters(std::string_view query) {
    MetaQuery out;
    for (std::string_view token : split_whitespace(query)) {
        // A bare `meta:` or one without `=` is kept as ordinary search text.
        if (token.size() > kMetaPrefix.size() && token.starts_with(kMetaPrefix)) {
            const std::string_view body = token.substr(kMetaPrefix.size());
            // The first `=` splits, so `meta:a=b=c` has key `a` and value `b=c`.
            const size_t eq = body.find('=');
            if (eq != std::string_view::npos) {
                out.filters.push_back({std::string(body.substr(0, eq)), std::string(body.substr(eq + 1))});
                continue;
            }
        }
        // Remaining words are rejoined with single spaces, whatever whitespace separated them.
        if (!out.rest.empty()) out.rest += ' ';
        out.rest += token;
    }
    return out;
}

// Ordinary values come back trimmed; none is returned only for a rolling expression that cannot be
// evaluated.
std::optional<std::string> evaluate_meta_value(std::string_view value, TimeZone zone,
                                               std::chrono::system_clock::time_point now) {
    const std::string_view trimmed = trim_whitespace(value);
    if (!trimmed.starts_with(kRollingPrefix)) return std::string(trimmed);
    return evaluate_rolling(trimmed.substr(kRollingPrefix.size()), local_date(zone, now));
}

bool meta_filter_matches(const std::map<std::string, std::string>& metas, std::string_view key,
                         std::string_view expected, TimeZone zone,
                         std::chrono::system_clock::time_point now) {
    const auto it = metas.find(std::string(key));
    if (it == metas.end()) return false;
    // A rolling value that fails to evaluate is compared as its raw stored text.
    const std::string actual = evaluate_meta_value(it->second, zone, now).value_or(it->second);
    // Only the word `today` is resolved on the query side; other expected values are compared
    // literally, ignoring ASCII case.
    if (eq_ignore_ascii_case(expected, "today")) return actual == today_text(zone, now);
    return eq_ignore_ascii_case(actual, expected);
}

}  // namespace quillery_core::meta
