// Short age texts for note time stamps ("just now", "5m ago", "May  1").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ulvo_quillery::time_format {

// The age of the RFC 3339 time stamp `stamp` relative to `now`: "just now" (under a minute,
// or in the future), "{}m ago", "{}h ago", "{}d ago" (under a week), else the UTC date as
// "Mon dd" with the day space-padded. A stamp that does not parse is shown as its first 10
// characters. Never fails.
std::string format_relative_time(std::string_view stamp, std::chrono::system_clock::time_point now);

// The same against the system clock's current time.
std::string format_relative_time(std::string_view stamp);

}  // namespace ulvo_quillery::time_format
