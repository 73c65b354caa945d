// Link scanners on arbitrary bytes: spans lie inside the text, in order, without overlap, and
// hold what their kind promises; the rewrites agree with a plain last-to-first replacement;
// the completion helpers stay within the text's characters.
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillery_core;

namespace {

// Checks the link scanners against the text itself, against each other and against slower rewrites
// kept here. Wiki and scheme spans are verified first, then the number of parsed links is derived
// from the separate extractors. The reference rewrites also start from find_wiki_spans, so they
// lean on the span checks that ran before them. Completion is tried last, at several carets
// counted in characters.
void check(bool ok) {
    if (!ok) std::abort();
}

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void check_wiki_spans(std::string_view text) {
    size_t prev_end = 0;
    for (const auto& s : find_wiki_spans(text)) {
        // Spans may touch but not overlap. The four bytes are the two bracket pairs, without which
        // the length of inner below would wrap around. For "[[A]]" at 0 the end is 5 and inner is
        // one byte.
        check(s.start >= prev_end && s.start + 4 <= s.end && s.end <= text.size());
        check(text.substr(s.start, 2) == "[[" && text.substr(s.end - 2, 2) == "]]");
        std::string_view inner = text.substr(s.start + 2, s.end - s.start - 4);
        check(inner.find("]]") == std::string_view::npos);
        check(!s.title.empty() && trim_whitespace(inner) == s.title);
        prev_end = s.end;
    }
}

void check_scheme_spans(std::string_view text) {
    size_t prev_end = 0;
    for (const auto& s : find_scheme_spans(text)) {
        check(s.start >= prev_end && s.end <= text.size());
        auto tail = scheme_tail_if_any(text.substr(s.start));
        check(tail.has_value());
        check(s.end == s.start + tail->prefix_len + s.id.size());
        check(text.substr(s.start + tail->prefix_len, s.id.size()) == s.id);
        check(s.id.size() >= 8 && s.id.size() <= 128);
        for (char c : s.id) check(is_id_char(c));
        // The id must take in the whole run of id characters: a run of 129 may not be reported as
        // its first 128.
        check(s.end == text.size() || !is_id_char(text[s.end]));
        prev_end = s.end;
    }
}

// The rewrites as first described: replace from the last span to the first.
LinkRewrite reference_rename(std::string_view text, std::string_view old_title, std::string_view new_title) {
    std::string_view o = trim_whitespace(old_title), n = trim_whitespace(new_title);
    LinkRewrite out{std::string(text), 0};
    // A rename that changes only ASCII case, such as "note" to "Note", leaves the text alone and
    // counts nothing.
    if (o.empty() || n.empty() || eq_ignore_ascii_case(o, n)) return out;
    auto spans = find_wiki_spans(text);
    // Going backwards keeps the offsets of earlier spans valid. With "[[ab]] [[ab]]" renamed to
    // "X", replacing the first span first would move the second from 7 to 6.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (!eq_ignore_ascii_case(it->title, o)) continue;
        out.text.replace(it->start, it->end - it->start, "[[" + std::string(n) + "]]");
        ++out.count;
    }
    return out;
}

LinkRewrite reference_normalize(std::string_view text) {
    LinkRewrite out{std::string(text), 0};
    auto spans = find_wiki_spans(text);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        // Reads the text as edited so far, and the range replaced is the repair's own, not the
        // span's.
        auto repair = peel_mangled_wiki_span(out.text, *it);
        if (!repair) continue;
        std::string replacement = "[[" + repair->title + "]]";
        // A repair that would write the same bytes is not counted, so count means real changes.
        if (out.text.compare(repair->start, repair->end - repair->start, replacement) == 0) continue;
        out.text.replace(repair->start, repair->end - repair->start, replacement);
        ++out.count;
    }
    return out;
}

// Caret and query_start count characters, while substr needs bytes. In "Ä[[b" with caret 4,
// query_start is 3 but its byte offset is 4, and the two bytes before that are the brackets.
void check_completion(std::string_view text, size_t caret) {
    const size_t chars = char_count(text);
    if (auto p = open_wiki_prefix_at(text, caret)) {
        check(p->caret == std::min(caret, chars));
        check(p->query_start >= 2 && p->query_start <= p->caret);
        size_t from = byte_offset_of_char(text, p->query_start);
        size_t to = byte_offset_of_char(text, p->caret);
        check(text.substr(from - 2, 2) == "[[");
        check(text.substr(from, to - from) == p->query);
        check(p->query.find("]]") == std::string::npos);
    }
    // A caret past the end must still map to an offset within the text, or substr throws.
    size_t at = byte_offset_of_char(text, caret);
    check(wiki_closing_follows(text, caret) == text.substr(at).starts_with("]]"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_wiki_spans(text);
    check_scheme_spans(text);

    auto titles = extract_wiki_bracket_targets(text);
    auto ids = extract_scheme_ids(text);
    auto rows = parse_links_from_body(text, ids.empty() ? std::string() : ids.front());
    // The first id is passed as the note's own, and one row fewer is expected for it: 2 titles and
    // 3 ids give 4 rows.
    check(rows.size() == titles.size() + ids.size() - (ids.empty() ? 0 : 1));

    auto spans = find_wiki_spans(text);
    if (!spans.empty()) {
        // The second title has outer spaces to trim and a two-byte character.
        for (std::string_view new_title : {std::string_view("X"), std::string_view(" Ä b ")}) {
            auto got = rewrite_wiki_titles(text, spans.front().title, new_title);
            auto want = reference_rename(text, spans.front().title, new_title);
            check(got == want);
        }
    }
    auto normalized = normalize_mangled_wiki_body(text);
    check(normalized == reference_normalize(text));
    check(normalized.count <= count_mangled_wiki_spans(text));

    const size_t chars = char_count(text);
    // The last caret lies past the end, to reach the clamping.
    for (size_t caret : {size_t{0}, chars / 3, chars / 2, chars, chars + 5}) check_completion(text, caret);
    return 0;
}
