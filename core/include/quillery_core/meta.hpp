// Meta filters in search queries ("meta:key=value") and meta values, including the relative
// dates "rolling:today", "rolling:+7d" and the like, evaluated against the local date.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace quillery_core::meta {

// A time zone from the IANA database; nullptr stands for UTC.
using TimeZone = const date::time_zone*;

// The system's IANA time zone looked up in the time-zone database, or nullptr (UTC) when the
// name cannot be had or is not in the database. Looked up afresh on every call; never fails.
TimeZone local_time_zone();

// What "today" is measured against: a zone and an instant.
struct Today {
    TimeZone zone = nullptr;
    std::chrono::system_clock::time_point now;
};

// The local zone (local_time_zone) and the current instant of the system clock.
Today local_today();

// The date of `now` in `zone`, written "%Y-%m-%d".
std::string today_text(TimeZone zone, std::chrono::system_clock::time_point now);

// One "meta:key=value" token of a query.
struct MetaFilter {
    std::string key;
    std::string value;  // the expected value, as written
    bool operator==(const MetaFilter&) const = default;
};

struct MetaQuery {
    std::string rest;                 // the other tokens joined by one space
    std::vector<MetaFilter> filters;  // in query order
};

// Takes the meta filters out of `query` (split at white space): a token that starts with "meta:",
// is longer than that and has an "=" after it. Key and value are kept as written and may be
// empty ("meta:=x", "meta:a=b=c" gives the value "b=c"); "meta:" and "meta:key" stay in the
// rest. Never fails.
MetaQuery parse_meta_filters(std::string_view query);

// The value of a meta to compare and show: the trimmed value, or for a relative date
// ("rolling:today", "yesterday", "tomorrow", "next-monday", "+Nd", "-Nd") the date it stands
// for in `zone` at `now`, written "%Y-%m-%d". None for a malformed relative date, including one
// whose result lies outside the years 0000-9999.
std::optional<std::string> evaluate_meta_value(
    std::string_view value, TimeZone zone,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when the note's meta `key` (exact) exists and its evaluated value (the stored value when
// it does not evaluate) matches `expected`: equal to today's date when `expected` is "today" in
// any ASCII case, otherwise equal ignoring ASCII case. `expected` itself is not evaluated.
bool meta_filter_matches(const std::map<std::string, std::string>& metas, std::string_view key,
                         std::string_view expected, TimeZone zone,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quillery_core::meta
