#include "quillery_core/links.hpp"

#include "quillery_core/text.hpp"

#include <cstring>
#include <string.h>
#include <cassert>
#include <unordered_set>

namespace quillery_core {

namespace {

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && eq_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr size_t min_id_len = 8;
constexpr size_t max_id_len = 128;

// One step of a scan for spans: the span `span_at` finds at `i` goes into `out` and the scan goes
// on after it; without one, at the next byte.
template <class Span>
size_t take_span_at(std::string_view text, size_t i, std::optional<Span> (*span_at)(std::string_view, size_t),
                    std::vector<Span>& out) {
    std::optional<Span> span = span_at(text, i);
    if (!span) return i + 1;
    assert(span->end > i);  // the scan always moves on
    out.push_back(std::move(*span));
    return out.back().end;
}

}  // namespace

std::optional<WikiSpan> wiki_link_at(std::string_view text, size_t pos) {
    if (pos + 1 >= text.size() || text[pos] != '[' || text[pos + 1] != '[') return std::nullopt;
    const size_t close = text.find("]]", pos + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view title = trim_whitespace(text.substr(pos + 2, close - pos - 2));
    if (title.empty()) return std::nullopt;
    return WikiSpan{std::string(title), pos, close + 2};
}

std::optional<SchemeSpan> scheme_link_at(std::string_view text, size_t pos) {
    auto tail = scheme_tail_if_any(text.substr(pos));
    if (!tail) return std::nullopt;
    auto id = take_alnum_id_prefix(tail->tail);
    if (!id) return std::nullopt;
    const size_t end = pos + tail->prefix_len + id->size();
    return SchemeSpan{std::move(*id), pos, end};
}

std::vector<WikiSpan> find_wiki_spans(std::string_view text) {
    std::vector<WikiSpan> out;
    // A "[[" after the last "]]" cannot open a link: stop there rather than search the rest of
    // the text again for every "[" that follows.
    const size_t last_close = text.rfind("]]");
    if (last_close == std::string_view::npos) return out;
    size_t i = 0;
    while (i + 2 <= last_close) {
        const void* hit = std::memchr(text.data() + i, '[', last_close - i);
        if (!hit) break;
        i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        i = take_span_at(text, i, wiki_link_at, out);
    }
    return out;
}

namespace {

// The field `member` of every span, each text once, in the order first met.
template <class Span>
std::vector<std::string> distinct_texts(std::vector<Span> spans, std::string Span::*member) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (Span& span : spans) {
        if (seen.insert(span.*member).second) out.push_back(std::move(span.*member));
    }
    return out;
}

}  // namespace

std::vector<std::string> extract_wiki_bracket_targets(std::string_view text) {
    return distinct_texts(find_wiki_spans(text), &WikiSpan::title);
}

std::optional<SchemeTail> scheme_tail_if_any(std::string_view text) {
    for (std::string_view prefix : {std::string_view("ulvo-quillery://"), std::string_view("quillery://")}) {
        if (starts_with_ignore_ascii_case(text, prefix)) return SchemeTail{text.substr(prefix.size()), prefix.size()};
    }
    return std::nullopt;
}

std::optional<std::string> take_alnum_id_prefix(std::string_view text) {
    size_t len = 0;
    while (len < text.size() && is_id_char(text[len])) {
        if (++len > max_id_len) return std::nullopt;
    }
    if (len < min_id_len) return std::nullopt;
    return std::string(text.substr(0, len));
}

std::vector<SchemeSpan> find_scheme_spans(std::string_view text) {
    std::vector<SchemeSpan> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Both prefixes begin with u or q; skip everything else cheaply.
        if (c != 'u' && c != 'U' && c != 'q' && c != 'Q') {
            ++i;
            continue;
        }
        i = take_span_at(text, i, scheme_link_at, out);
    }
    return out;
}

std::vector<std::string> extract_scheme_ids(std::string_view text) {
    return distinct_texts(find_scheme_spans(text), &SchemeSpan::id);
}

std::vector<ParsedLink> parse_links_from_body(std::string_view body, std::string_view own_id) {
    std::vector<ParsedLink> out;
    for (auto& title : extract_wiki_bracket_targets(body)) {
        out.push_back({"markdown", std::nullopt, std::move(title), true});
    }
    for (auto& id : extract_scheme_ids(body)) {
        if (id == own_id) continue;
        out.push_back({"markdown", std::move(id), std::nullopt, false});
    }
    return out;
}

LinkRewrite rewrite_wiki_titles(std::string_view text, std::string_view old_title, std::string_view new_title) {
    std::string_view old_t = trim_whitespace(old_title);
    std::string_view new_t = trim_whitespace(new_title);
    if (old_t.empty() || new_t.empty() || eq_ignore_ascii_case(old_t, new_t)) return {std::string(text), 0};
    // Spans do not overlap, so the new text is built front to back in one pass.
    LinkRewrite out;
    out.text.reserve(text.size());
    size_t copied = 0;
    for (const auto& span : find_wiki_spans(text)) {
        if (!eq_ignore_ascii_case(span.title, old_t)) continue;
        out.text.append(text.substr(copied, span.start - copied));
        out.text += "[[";
        out.text += new_t;
        out.text += "]]";
        copied = span.end;
        ++out.count;
    }
    out.text.append(text.substr(copied));
    return out;
}

std::optional<MangledRepair> peel_mangled_wiki_span(std::string_view text, const WikiSpan& span) {
    std::string_view title = trim_whitespace(span.title);
    if (title.empty()) return std::nullopt;
    std::string_view peeled = title;
    size_t opening = 0;
    while (!peeled.empty() && peeled.front() == '[') {
        peeled = trim_whitespace_start(peeled.substr(1));
        ++opening;
    }
    if (peeled.empty()) return std::nullopt;
    while (!peeled.empty() && peeled.back() == ']') {
        peeled = trim_whitespace_end(peeled.substr(0, peeled.size() - 1));
        if (opening > 0) --opening;
    }
    if (peeled.empty()) return std::nullopt;
    if (title.front() != '[' && title.back() != ']') return std::nullopt;
    size_t end = span.end;
    if (end > text.size()) return std::nullopt;  // a span that does not belong to this text
    while (opening > 0 && end < text.size() && text[end] == ']') {
        ++end;
        --opening;
    }
    return MangledRepair{span.start, end, std::string(trim_whitespace(peeled))};
}

size_t count_mangled_wiki_spans(std::string_view text) {
    size_t count = 0;
    for (const auto& span : find_wiki_spans(text)) {
        if (peel_mangled_wiki_span(text, span)) ++count;
    }
    return count;
}

LinkRewrite normalize_mangled_wiki_body(std::string_view text) {
    // A repair reaches at most over the "]" that follow its span, and the next span begins with
    // "[", so repairs never overlap and each one reads the same bytes whether the later spans
    // were repaired first or not: one front-to-back pass gives the same text.
    LinkRewrite out;
    out.text.reserve(text.size());
    size_t copied = 0;
    for (const auto& span : find_wiki_spans(text)) {
        auto repair = peel_mangled_wiki_span(text, span);
        if (!repair) continue;
        std::string replacement = "[[" + repair->title + "]]";
        if (text.substr(repair->start, repair->end - repair->start) == replacement) continue;
        out.text.append(text.substr(copied, repair->start - copied));
        out.text += replacement;
        copied = repair->end;
        ++out.count;
    }
    out.text.append(text.substr(copied));
    return out;
}

std::optional<WikiPrefix> open_wiki_prefix_at(std::string_view text, size_t caret) {
    size_t chars = char_count(text);
    if (caret > chars) caret = chars;
    size_t byte = byte_offset_of_char(text, caret);
    std::string_view before = text.substr(0, byte);
    size_t open = before.rfind("[[");
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view query = before.substr(open + 2);
    if (query.find("]]") != std::string_view::npos) return std::nullopt;
    return WikiPrefix{char_index_of_byte(text, open + 2), caret, std::string(query)};
}

std::optional<WikiPrefix> open_wiki_prefix_before(std::string_view text, size_t caret_byte, size_t caret) {
    caret_byte = std::min(caret_byte, text.size());
    // The nearest pair of brackets before the caret decides: a "]]" closes any "[[" before it.
    const char* base = text.data();
    size_t end = caret_byte;  // pairs must end at or before the caret
    const void* open_hit = end ? ::memrchr(base, '[', end) : nullptr;
    const void* close_hit = end ? ::memrchr(base, ']', end) : nullptr;
    for (;;) {
        if (!open_hit && !close_hit) return std::nullopt;
        const bool is_open = open_hit && (!close_hit || open_hit > close_hit);
        const char* hit = static_cast<const char*>(is_open ? open_hit : close_hit);
        const size_t i = static_cast<size_t>(hit - base);
        if (i > 0 && base[i - 1] == *hit) {
            if (!is_open) return std::nullopt;
            const std::string_view query = text.substr(i + 1, caret_byte - i - 1);
            return WikiPrefix{caret - char_count(query), caret, std::string(query)};
        }
        end = i;
        if (is_open) open_hit = end ? ::memrchr(base, '[', end) : nullptr;
        else close_hit = end ? ::memrchr(base, ']', end) : nullptr;
    }
}

bool wiki_closing_follows(std::string_view text, size_t caret) {
    size_t byte = byte_offset_of_char(text, caret);
    return text.substr(byte).starts_with("]]");
}

}  // namespace quillery_core
