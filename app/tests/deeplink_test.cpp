/*
 * Compares what parse makes of a URL with the link expected, or with nullopt where the URL is
 * refused. One table holds the cases; open() and search() build the expected links, and PrintTo
 * lets a failed comparison show both sides in readable form. Each row stands alone, so their order
 * does not matter.
 */
#include "deeplink.hpp"

#include <gtest/gtest.h>

using ulvo_quillery::deeplink::DeepLink;
using ulvo_quillery::deeplink::parse;

namespace {

// The query stays empty for this kind, as the id does in search() below; the braces follow the
// member order kind, id, query, vault.
DeepLink open(std::string id, std::optional<std::string> vault = std::nullopt) {
    return {DeepLink::Kind::Open, std::move(id), {}, std::move(vault)};
}

DeepLink search(std::string query, std::optional<std::string> vault = std::nullopt) {
    return {DeepLink::Kind::Search, {}, std::move(query), std::move(vault)};
}

}  // namespace

namespace ulvo_quillery::deeplink {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// DeepLink and not in the unnamed one above.
void PrintTo(const DeepLink& link, std::ostream* os) {
    *os << (link.kind == DeepLink::Kind::Open ? "Open{id=\"" + link.id : "Search{query=\"" + link.query) << "\"";
    if (link.vault) *os << ", vault=\"" << *link.vault << "\"";
    *os << "}";
}
}  // namespace ulvo_quillery::deeplink

TEST(DeepLink, ParsesTheTwoForms) {
    // The first of repeated keys counts: id=a&id=b gives a, and id=&id=abc is refused for its
    // empty first id. A blank vault counts as none, without a look at a later one. The URL is
    // split before decoding, so %23 stays in the text while # ends it; %2B gives a plus and a bare
    // + a space. Broken escapes such as %zz stay as typed, and bytes that are not UTF-8 become
    // U+FFFD. The scheme ignores case, the host does not. A port may be empty, but 65536, past the
    // 16-bit range, is refused.
    const std::pair<std::string, std::optional<DeepLink>> cases[] = {
        {"ulvo-quillery://open?id=abc", open("abc")},
        {"ulvo-quillery://open?id=abc&vault=work", open("abc", "work")},
        {"ulvo-quillery://open?vault=%20&vault=work&id=abc", open("abc")},
        {"ulvo-quillery://open?vault=+%20/my%20vault%20&id=%20abc", open(" abc", "  /my vault ")},
        {"ulvo-quillery://open", std::nullopt},
        {"ulvo-quillery://open?id=", std::nullopt},
        {"ulvo-quillery://open?id=&id=abc", std::nullopt},
        {"ulvo-quillery://open?id", std::nullopt},
        {"ulvo-quillery://open?id=a&id=b", open("a")},
        {"ulvo-quillery://search", search("")},
        {"ulvo-quillery://search?", search("")},
        {"ulvo-quillery://search?q=a+b%2Bc", search("a b+c")},
        {"ulvo-quillery://search?q=two words", search("two words")},
        {"ulvo-quillery://search?q=%E2%9C%93%zz%4", search("\u2713%zz%4")},
        {"ulvo-quillery://search?q=%FFx%C3", search("\uFFFDx\uFFFD")},
        {"ulvo-quillery://search?q=caf\xc3\xa9", search("café")},
        {"ulvo-quillery://search?q=a\xff\xe2\x82" "b", search("a\uFFFD\uFFFD" "b")},
        {"ulvo-quillery://search?q=%e2%82%ac+%2b", search("\u20ac +")},
        {"ulvo-quillery://search?%71=x", search("x")},
        {"ulvo-quillery://search?q+=x&q=y", search("y")},
        {"ulvo-quillery://search?q=a&&q=b&vault", search("a")},
        {"ulvo-quillery://search?x=1&q==eq&q=2", search("=eq")},
        {"ulvo-quillery://search?q=a#frag", search("a")},
        {"ulvo-quillery://search#q=a?q=b", search("")},
        {"ulvo-quillery://search?q=%23x#y", search("#x")},
        {"ULVO-QUILLERY://open?id=x", open("x")},
        {"Ulvo-Quillery://search?q=x", search("x")},
        {"ulvo-quillery://OPEN?id=x", std::nullopt},
        {"ulvo-quillery://op%65n?id=x", std::nullopt},
        {"ulvo-quillery://open/more?id=x", open("x")},
        {"ulvo-quillery://user:pw@open?id=x", open("x")},
        {"ulvo-quillery://a@b@search?q=x", search("x")},
        {"ulvo-quillery://user@?q=x", std::nullopt},
        {"ulvo-quillery://open:8080?id=x", open("x")},
        {"ulvo-quillery://open:?id=x", open("x")},
        {"ulvo-quillery://open:65536?id=x", std::nullopt},
        {"ulvo-quillery://open:80a?id=x", std::nullopt},
        {"ulvo-quillery://:80?id=x", std::nullopt},
        {"ulvo-quillery://[::1]/?id=x", std::nullopt},
        {"  ulvo-quillery://open?id=x \n", open("x")},
        {"ulvo-quillery://op\ten?i\nd=x", open("x")},
        {"ulvo-quillery://abc123", std::nullopt},
        {"ulvo-quillery:open?id=x", std::nullopt},
        {"ulvo-quillery:/open?id=x", std::nullopt},
        {"quillery://open?id=x", std::nullopt},
        {"https://open?id=x", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"://open?id=x", std::nullopt},
        {"1ulvo-quillery://open?id=x", std::nullopt},
        // An id from a link becomes a file name later: only one plain component is accepted.
        {"ulvo-quillery://open?id=..%2F..%2Fetc%2Fpasswd", std::nullopt},
        {"ulvo-quillery://open?id=a/b", std::nullopt},
        {"ulvo-quillery://open?id=.hidden", std::nullopt},
        {"ulvo-quillery://open?id=%2e%2e", std::nullopt},
        {"ulvo-quillery://open?id=a%00b", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(parse(url), expected) << url;
}
