// The updater's readers of outside text on arbitrary bytes: version parsing and ordering, and the
// minisign key and signature decoding. No crash, no hang; the version order is a total order on
// what parses; nothing verifies against a key the input cannot know the secret of.
#include "quillery_core/error.hpp"
#include "quillery_core/updater.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace quillery_core;
using namespace quillery_core::updater;

namespace {

std::optional<Version> try_parse(std::string_view text) {
    try {
        return parse_version(text);
    } catch (const QuilleryError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Line 1 and line 2 are versions; the rest is a signature file over line 1.
    const std::size_t nl1 = input.find('\n');
    const std::string_view first = input.substr(0, nl1);
    const std::string_view rest = nl1 == std::string_view::npos ? std::string_view() : input.substr(nl1 + 1);
    const std::size_t nl2 = rest.find('\n');
    const std::string_view second = rest.substr(0, nl2);
    const std::string_view signature = nl2 == std::string_view::npos ? std::string_view() : rest.substr(nl2 + 1);

    const auto a = try_parse(first);
    const auto b = try_parse(second);
    if (a && b) {
        const auto ab = *a <=> *b, ba = *b <=> *a;
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
        if ((ab == 0) != (*a == *b)) std::abort();
        if ((*a <=> *a) != 0) std::abort();
    }

    // The release key: its secret is not in any input, so nothing may verify.
    try {
        verify_minisign(first, signature, kPublicKey);
        std::abort();
    } catch (const QuilleryError&) {
    }
    return 0;
}
