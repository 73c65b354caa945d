// The program's deep-link URLs: ulvo-quillery://open?id=...&vault=... and
// ulvo-quillery://search?q=...&vault=...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ulvo_quillery::deeplink {

// A parsed deep link. `id` is set for Open (never empty), `query` for Search (may be empty).
struct DeepLink {
    enum class Kind { Open, Search };
    Kind kind = Kind::Search;
    std::string id;
    std::string query;
    std::optional<std::string> vault;  // the first "vault" value when it is not blank, untrimmed

    bool operator==(const DeepLink&) const = default;
};

// Parses a deep link the way a browser reads a URL (scheme case ignored, host kept as typed,
// query read as form data, first pair of a key wins, fragment and path ignored). None for any
// other text, another scheme or host, an Open without an id, or an id that is not one safe
// file-name component.
std::optional<DeepLink> parse(std::string_view url);

}  // namespace ulvo_quillery::deeplink
