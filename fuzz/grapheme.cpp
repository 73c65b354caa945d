// Grapheme stepping on arbitrary bytes: no step throws, reads outside the text or goes the wrong
// way, whatever the bytes; on well-formed text short enough to be looked at whole (1 KB), every
// answer equals the character break iterator's over the whole text.
#include "grapheme.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

using namespace ulvo_quillery;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void compare_with_whole_text(std::string_view text, const std::vector<std::size_t>& starts) {
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(&ut, status);
    check(U_SUCCESS(status));
    for (const std::size_t b : starts) {
        const auto at = static_cast<int32_t>(b);
        check(grapheme::is_boundary(text, b) == static_cast<bool>(it->isBoundary(at)));
        if (b < text.size()) check(grapheme::next_boundary(text, b) == static_cast<std::size_t>(it->following(at)));
        if (b > 0) check(grapheme::prev_boundary(text, b) == static_cast<std::size_t>(it->preceding(at)));
    }
    utext_close(&ut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Character starts as decoding finds them (a malformed byte is a character of its own).
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < size;) {
        starts.push_back(pos);
        quillery_core::decode_utf8(text, pos);
    }
    starts.push_back(size);
    auto is_start = [&](std::size_t b) { return std::binary_search(starts.begin(), starts.end(), b); };

    for (const std::size_t b : starts) {
        const std::size_t next = grapheme::next_boundary(text, b);
        const std::size_t prev = grapheme::prev_boundary(text, b);
        check(b == size ? next == size : next > b && next <= size && is_start(next));
        check(b == 0 ? prev == 0 : prev < b && is_start(prev));
        if (b > 0) {
            const std::size_t from = grapheme::backspace_start(text, b);
            check(from < b && from >= prev && is_start(from));
        }
    }
    // Any byte, a character's start or not, floors and ceils within the text.
    for (std::size_t b = 0; b <= size + 1; ++b) {
        const std::size_t lo = grapheme::floor_boundary(text, b);
        const std::size_t hi = grapheme::ceil_boundary(text, b);
        check(lo <= b && lo <= size && hi <= size && (b > size || hi >= b));
        check(grapheme::next_boundary(text, b) <= size && grapheme::prev_boundary(text, b) <= size);
        (void)grapheme::is_boundary(text, b);
    }
    if (size <= 1024 && quillery_core::is_valid_utf8(text)) compare_with_whole_text(text, starts);
    return 0;
}
