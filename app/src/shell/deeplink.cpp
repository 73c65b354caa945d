#include "deeplink.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/text.hpp"

#include <utility>
#include <vector>

namespace ulvo_quillery::deeplink {

// Links are read the way a browser reads a URL, not by the older URI grammar that the packaged URI
// library follows (it keeps the scheme's case, has no form decoding and none of the browser's
// clean-up of the input), so this file holds the few steps of the browser's reading that a deep
// link can reach: input clean-up, the scheme, the authority (credentials, an opaque host kept as
// typed, a port that must be valid), the query up to the fragment, and its form decoding.

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading and trailing C0 controls and spaces are dropped, tabs and line breaks anywhere removed.
std::string clean_input(std::string_view in) {
    size_t start = 0, end = in.size();
    while (start < end && static_cast<unsigned char>(in[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(in[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
        char c = in[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// Form decoding of one name or value: '+' is a space, %XX a byte, the bytes read as UTF-8 with
// ill-formed sequences replaced.
std::string form_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return quillery_core::config::utf8_lossy(bytes);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(pos, amp - pos);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos) out.emplace_back(form_decode(piece), "");
            else out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return out;
}

const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace

std::optional<DeepLink> parse(std::string_view raw) {
    const std::string url = quillery_core::config::utf8_lossy(clean_input(raw));

    // Scheme: a letter, then letters, digits, '+', '-' or '.', up to the first ':'.
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::nullopt;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (scheme != "ulvo-quillery") return std::nullopt;

    // Without "//" there is no host (an opaque or plain path), so no deep link.
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);

    const size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view after = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

    // Credentials end at the last '@'; a host must follow them.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
    }
    if (authority.starts_with('[')) return std::nullopt;  // an IP address is never one of our hosts
    std::string_view host = authority;
    if (size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        if (host.empty()) return std::nullopt;
        std::string_view port = authority.substr(port_colon + 1);
        long value = 0;
        for (char c : port) {
            if (!is_ascii_digit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 65535) return std::nullopt;
        }
    }

    // The query runs from the first '?' to the fragment, which is dropped.
    std::string_view query;
    if (size_t q = after.find('?'); q != std::string_view::npos) {
        size_t hash = after.find('#');
        if (hash == std::string_view::npos || hash > q) {
            query = after.substr(q + 1);
            query = query.substr(0, query.find('#'));
        }
    }
    const auto pairs = form_pairs(query);

    DeepLink link;
    if (const std::string* vault = first_value(pairs, "vault"); vault && !quillery_core::trim_whitespace(*vault).empty()) {
        link.vault = *vault;
    }
    if (host == "open") {
        const std::string* id = first_value(pairs, "id");
        // The id later names a note file: anything but one plain file-name component is refused.
        if (!id || id->empty() || !quillery_core::is_safe_outside_id(*id)) return std::nullopt;
        link.kind = DeepLink::Kind::Open;
        link.id = *id;
        return link;
    }
    if (host == "search") {
        const std::string* q = first_value(pairs, "q");
        link.kind = DeepLink::Kind::Search;
        link.query = q ? *q : std::string();
        return link;
    }
    return std::nullopt;
}

}  // namespace ulvo_quillery::deeplink
