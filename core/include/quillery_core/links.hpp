// The two link syntaxes of note bodies: wiki links "[[Title]]" and note-id links
// "ulvo-quillery://<id>" (or "quillery://<id>"). All functions are pure and never fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery_core {

// One wiki link: the inner text trimmed, byte offsets of the first "[" and just after "]]".
struct WikiSpan {
    std::string title;
    size_t start = 0;
    size_t end = 0;  // exclusive
    bool operator==(const WikiSpan&) const = default;
};

// One note-id link: byte offsets of the scheme prefix's first character and just after the id.
struct SchemeSpan {
    std::string id;
    size_t start = 0;
    size_t end = 0;  // exclusive
    bool operator==(const SchemeSpan&) const = default;
};

// One link row of a note for the index. A wiki link has target_title set and is unresolved;
// a note-id link has target_id set and is resolved.
struct ParsedLink {
    std::string link_type = "markdown";
    std::optional<std::string> target_id;
    std::optional<std::string> target_title;
    bool unresolved = false;
    bool operator==(const ParsedLink&) const = default;
};

// A rewritten text and the number of links changed in it.
struct LinkRewrite {
    std::string text;
    size_t count = 0;
    bool operator==(const LinkRewrite&) const = default;
};

// The text after a scheme prefix and the prefix's length in bytes.
struct SchemeTail {
    std::string_view tail;
    size_t prefix_len = 0;
};

// The repair of an over-bracketed wiki span: replace bytes [start, end) by "[[" + title + "]]".
struct MangledRepair {
    size_t start = 0;
    size_t end = 0;  // exclusive
    std::string title;
    bool operator==(const MangledRepair&) const = default;
};

// An open wiki link before the caret, in character indices: the query runs from query_start
// to caret.
struct WikiPrefix {
    size_t query_start = 0;
    size_t caret = 0;
    std::string query;
    bool operator==(const WikiPrefix&) const = default;
};

// The two link rules, shared by the index and the editor's preview so that both always agree
// on what a link is:
// - the wiki link whose "[[" starts at byte `pos`: it ends at the first "]]" after it (no
//   nesting) and its title is the text between, trimmed of Unicode white space; none when there
//   is no "[[" at `pos`, no "]]" after it, or the title is blank;
std::optional<WikiSpan> wiki_link_at(std::string_view text, size_t pos);
// - the note-id link whose scheme prefix starts at byte `pos`: the prefix, then an id of 8 to
//   128 ASCII letters, digits, "-" and "_" (the whole run); none otherwise.
std::optional<SchemeSpan> scheme_link_at(std::string_view text, size_t pos);

// Every wiki link of `text`, left to right. "[[" ends at the first "]]" after it (no nesting);
// empty or blank titles are no link.
std::vector<WikiSpan> find_wiki_spans(std::string_view text);

// The titles of find_wiki_spans without repeats (exact comparison), in first-seen order.
std::vector<std::string> extract_wiki_bracket_targets(std::string_view text);

// When `text` starts with "ulvo-quillery://" or "quillery://" (any ASCII case), the rest and the
// prefix length; otherwise none. The returned tail points into `text`.
std::optional<SchemeTail> scheme_tail_if_any(std::string_view text);

// The id at the start of `text`: the run of ASCII letters, digits, "-" and "_", when it is 8 to
// 128 characters long; otherwise none.
std::optional<std::string> take_alnum_id_prefix(std::string_view text);

// Every note-id link of `text`, left to right, repeats included.
std::vector<SchemeSpan> find_scheme_spans(std::string_view text);

// The ids of find_scheme_spans without repeats (exact comparison), in first-seen order.
std::vector<std::string> extract_scheme_ids(std::string_view text);

// The link rows of a body: one unresolved row per distinct wiki title, then one row per distinct
// note id other than `own_id`.
std::vector<ParsedLink> parse_links_from_body(std::string_view body, std::string_view own_id);

// Points every wiki link to `old_title` (trimmed, ASCII case ignored) at `new_title` (trimmed).
// Nothing changes when either title is blank or they differ only in ASCII letter case.
LinkRewrite rewrite_wiki_titles(std::string_view text, std::string_view old_title, std::string_view new_title);

// The repair of an over-bracketed span of `text` such as "[[[[Title]]]]", or none.
std::optional<MangledRepair> peel_mangled_wiki_span(std::string_view text, const WikiSpan& span);

// How many wiki spans of `text` peel_mangled_wiki_span would repair.
size_t count_mangled_wiki_spans(std::string_view text);

// `text` with every over-bracketed wiki link repaired, and the number of repairs.
LinkRewrite normalize_mangled_wiki_body(std::string_view text);

// The wiki query being typed at `caret` (character index, clamped): none unless an unclosed
// "[[" stands before the caret.
std::optional<WikiPrefix> open_wiki_prefix_at(std::string_view text, size_t caret);

// The same for a caret known both as byte offset `caret_byte` (a character boundary, clamped) and
// as character index `caret`: looks back only as far as the nearest "[[" or "]]", so its cost
// does not grow with the text.
std::optional<WikiPrefix> open_wiki_prefix_before(std::string_view text, size_t caret_byte, size_t caret);

// True when the text at `caret` (character index, clamped) starts with "]]".
bool wiki_closing_follows(std::string_view text, size_t caret);

}  // namespace quillery_core
