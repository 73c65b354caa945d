// Texts joined by appending, for the tests' numbered ids and expected lines: GCC 12 at -O2 and
// above reports a false -Wrestrict on "literal" + a temporary std::string (the library inserts
// the literal at the temporary's front), so the tests build such texts with cat instead.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quillery_test {

inline void append_part(std::string& out, std::string_view part) { out.append(part); }

// A number is appended in decimal (a char is text, not a number).
template <std::integral N>
    requires(!std::same_as<N, char>)
void append_part(std::string& out, N number) {
    out.append(std::to_string(number));
}

template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (append_part(out, parts), ...);
    return out;
}

}  // namespace quillery_test
