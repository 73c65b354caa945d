#include "time_format.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace ulvo_quillery::time_format {

namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Whole seconds plus a nanosecond part in [0, 1e9): years 0000-9999 do not fit a single
// nanosecond count.
struct Instant {
    sys_seconds seconds;
    std::int64_t nanos;
    bool leap_second = false;  // written as second 60: `seconds` is then the next minute's first
};

// Our own table, so the text never depends on the process locale.
constexpr std::array<std::string_view, 12> month_abbrev = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Reader {
    std::string_view s;
    std::size_t pos = 0;

    // Exactly `count` ASCII digits as a number.
    std::optional<int> digits(std::size_t count) {
        if (s.size() - pos < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos += count;
        return value;
    }
    bool take(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set) {
        if (pos < s.size() && set.find(s[pos]) != std::string_view::npos) {
            ++pos;
            return true;
        }
        return false;
    }
};

// An RFC 3339 date-time with a UTC offset ("Z" or "+hh:mm"), fractional seconds kept to the
// nanosecond; none for anything else.
std::optional<Instant> parse_rfc3339(std::string_view text) {
    Reader r{text};
    const auto year = r.digits(4);
    if (!year || !r.take('-')) return std::nullopt;
    const auto month = r.digits(2);
    if (!month || !r.take('-')) return std::nullopt;
    const auto day = r.digits(2);
    if (!day || !r.take_any("Tt ")) return std::nullopt;
    const auto hour = r.digits(2);
    if (!hour || !r.take(':')) return std::nullopt;
    const auto minute = r.digits(2);
    if (!minute || !r.take(':')) return std::nullopt;
    const auto second = r.digits(2);
    if (!second) return std::nullopt;

    std::int64_t fraction_ns = 0;
    if (r.take('.')) {
        std::size_t count = 0;
        std::int64_t scale = 100000000;
        while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') {
            fraction_ns += (text[r.pos] - '0') * scale;
            scale /= 10;
            ++r.pos;
            ++count;
        }
        if (count == 0) return std::nullopt;
    }

    int offset_minutes = 0;
    if (!r.take_any("Zz")) {
        int sign = 1;
        if (r.take('-')) {
            sign = -1;
        } else if (!r.take('+')) {
            return std::nullopt;
        }
        const auto oh = r.digits(2);
        if (!oh || !r.take(':')) return std::nullopt;
        const auto om = r.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    }
    if (r.pos != text.size()) return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // A leap second (60) is accepted and counts as the first second of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return Instant{sys_seconds{sys_days{date}} + std::chrono::hours{*hour} +
                       std::chrono::minutes{*minute - offset_minutes} + std::chrono::seconds{*second},
                   fraction_ns, *second == 60};
}

// The first `count` characters of UTF-8 text (continuation bytes stay with their character).
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string month_day(Instant instant) {
    // A leap second belongs to the day it closes, not to the next one.
    const sys_seconds shown = instant.seconds - std::chrono::seconds{instant.leap_second ? 1 : 0};
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(shown)};
    const unsigned day = static_cast<unsigned>(date.day());
    std::string out(month_abbrev[static_cast<unsigned>(date.month()) - 1]);
    out += ' ';
    out += day < 10 ? ' ' : static_cast<char>('0' + day / 10);
    out += static_cast<char>('0' + day % 10);
    return out;
}

}  // namespace

std::string format_relative_time(std::string_view stamp, std::chrono::system_clock::time_point now) {
    const std::optional<Instant> instant = parse_rfc3339(stamp);
    if (!instant) return first_chars(stamp, 10);
    // Whole seconds from the stamp to now, truncated toward zero.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t now_nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_seconds).count();
    std::int64_t s = (now_seconds - instant->seconds).count();
    const std::int64_t d_nanos = now_nanos - instant->nanos;
    if (s > 0 && d_nanos < 0) --s;
    if (s < 0 && d_nanos > 0) ++s;
    if (s < 60) return "just now";
    if (s < 3600) return std::to_string(s / 60) + "m ago";
    if (s < 86400) return std::to_string(s / 3600) + "h ago";
    if (s < 604800) return std::to_string(s / 86400) + "d ago";
    return month_day(*instant);
}

std::string format_relative_time(std::string_view stamp) {
    return format_relative_time(stamp, std::chrono::system_clock::now());
}

}  // namespace ulvo_quillery::time_format
