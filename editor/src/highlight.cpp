#include "quillery_editor/highlight.hpp"

#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>

namespace quillery_editor::highlight {

namespace {

using Line = PreviewLine;

// White space is Unicode White_Space, as the core reads it.
using quillery_core::trim_whitespace;
using quillery_core::trim_whitespace_start;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::size_t count_run(std::string_view s, char c) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == c) ++n;
    return n;
}

// Splits at "\n", dropping a "\r" before it; a final line break opens no extra line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(text.size() / 32 + 1);  // a guess; notes average well above that per line
    std::size_t start = 0;
    while (start < text.size()) {
        const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
        if (hit == nullptr) {
            lines.push_back(text.substr(start));
            break;
        }
        const auto nl = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// split_pipe_cells into a reused vector, with a quick exit for the common line without a pipe.
bool pipe_cells(std::string_view line, std::vector<std::string>& cells) {
    cells.clear();
    if (line.find('|') == std::string_view::npos) return false;
    const std::string_view t = trim_whitespace(line);
    const std::size_t first_bar = t.find('|');
    const std::size_t last_bar = t.rfind('|');
    const bool skip_first = trim_whitespace(t.substr(0, first_bar)).empty();
    const bool skip_last = trim_whitespace(t.substr(last_bar + 1)).empty();
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = t.find('|', start);
        const bool is_first = start == 0;
        const bool is_last = bar == std::string_view::npos;
        // t holds a "|", so there are at least two pieces and the first is not the last.
        if (!(is_first && skip_first) && !(is_last && skip_last)) {
            cells.emplace_back(trim_whitespace(t.substr(start, is_last ? bar : bar - start)));
        }
        if (is_last) break;
        start = bar + 1;
    }
    return !cells.empty();
}

std::optional<Line::Image> image_line(std::string_view line) {
    const std::string_view t = trim_whitespace(line);
    if (!starts_with(t, "![")) return std::nullopt;
    const std::size_t mid = t.find("](", 2);
    if (mid == std::string_view::npos) return std::nullopt;
    const std::string_view rest = t.substr(mid + 2);
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    if (!trim_whitespace(rest.substr(close + 1)).empty()) return std::nullopt;
    const std::string_view url = trim_whitespace(rest.substr(0, close));
    if (url.empty()) return std::nullopt;
    return Line::Image{std::string(t.substr(2, mid - 2)), std::string(url)};
}

bool is_rule(std::string_view line) {
    const std::string_view t = trim_whitespace(line);
    if (t.size() < 3) return false;
    const char c = t.front();
    if (c != '-' && c != '*' && c != '_') return false;
    return count_run(t, c) == t.size();
}

std::uint8_t list_indent(std::string_view line) {
    std::size_t width = 0;
    for (const char c : line) {
        if (c == ' ') {
            width += 1;
        } else if (c == '\t') {
            width += 2;
        } else {
            break;
        }
        if (width >= 6) break;  // the indent is capped at 3
    }
    return static_cast<std::uint8_t>(std::min<std::size_t>(width / 2, 3));
}

// The one-line rules, after fences and tables: image, heading, rule, quote, bullet, numbered.
Line one_line(std::string_view line) {
    if (line.find("![") != std::string_view::npos) {
        if (auto image = image_line(line)) return Line{std::move(*image)};
    }
    const std::string_view s = trim_whitespace_start(line);
    if (!s.empty() && s.front() == '#') {
        const std::size_t n = count_run(s, '#');
        if (n <= 3 && s.size() > n && s[n] == ' ') {
            return Line{Line::Heading{static_cast<std::uint8_t>(n), std::string(trim_whitespace_start(s.substr(n)))}};
        }
    }
    if (is_rule(line)) return Line{Line::Rule{}};
    if (!s.empty() && s.front() == '>') {
        std::string_view rest = s.substr(1);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return Line{Line::Quote{std::string(rest)}};
    }
    if (s.size() >= 2 && (s[0] == '-' || s[0] == '*' || s[0] == '+') && s[1] == ' ') {
        return Line{Line::Bullet{list_indent(line), std::string(s.substr(2))}};
    }
    if (!s.empty() && is_ascii_digit(s.front())) {
        std::size_t n = 0;
        std::uint64_t value = 0;
        bool fits = true;
        while (n < s.size() && is_ascii_digit(s[n])) {
            value = value * 10 + static_cast<std::uint64_t>(s[n] - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                fits = false;
                value = std::numeric_limits<std::uint32_t>::max();  // keep the product bounded
            }
            ++n;
        }
        if (fits && s.size() >= n + 2 && s[n] == '.' && s[n + 1] == ' ') {
            return Line{Line::Numbered{list_indent(line), static_cast<std::uint32_t>(value),
                                       std::string(s.substr(n + 2))}};
        }
    }
    return Line{Line::Text{std::string(line)}};
}

// The language of an opening fence: its rest, ASCII lower-cased; none when blank.
std::optional<std::string> fence_language_name(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    std::string name(rest);
    for (char& c : name) c = ascii_lower(c);
    return name;
}

// The last occurrence of a marker in a line, searched for on first use.
struct LastOf {
    std::string_view line;
    std::string_view marker;
    std::size_t pos = 0;
    bool known = false;

    // True when the marker occurs starting at `from` or later.
    bool at_or_after(std::size_t from) {
        if (!known) {
            pos = line.rfind(marker);
            known = true;
        }
        return pos != std::string_view::npos && pos >= from;
    }
};

// Which bytes may start an inline marker: "**" and "[[" (Pair), a backtick (Single), or the
// first letter of a note-link scheme (Scheme).
enum class StopClass : unsigned char { None, Pair, Single, Scheme };

using StopTable = std::array<StopClass, 256>;

constexpr StopTable make_stop_table(bool with_schemes) {
    StopTable t{};
    t['*'] = StopClass::Pair;
    t['['] = StopClass::Pair;
    t['`'] = StopClass::Single;
    if (with_schemes) t['u'] = t['U'] = t['q'] = t['Q'] = StopClass::Scheme;
    return t;
}

constexpr StopTable stops_with_schemes = make_stop_table(true);
constexpr StopTable stops_without_schemes = make_stop_table(false);

}  // namespace

std::optional<std::size_t> scheme_starts_at(std::string_view text) {
    if (auto tail = quillery_core::scheme_tail_if_any(text)) return tail->prefix_len;
    return std::nullopt;
}

std::optional<std::vector<std::string>> split_pipe_cells(std::string_view line) {
    std::vector<std::string> cells;
    if (!pipe_cells(line, cells)) return std::nullopt;
    return cells;
}

bool is_table_separator(const std::vector<std::string>& cells) {
    if (cells.empty()) return false;
    for (const std::string& cell : cells) {
        std::string_view c = trim_whitespace(cell);
        while (!c.empty() && c.front() == ':') c.remove_prefix(1);
        while (!c.empty() && c.back() == ':') c.remove_suffix(1);
        if (c.empty() || count_run(c, '-') != c.size()) return false;
    }
    return true;
}

namespace {

// split_preview_lines, with each block's first byte put in `starts` when given. Without
// `want_lines` only the starts are found: no block is built.
std::vector<PreviewLine> split_blocks(std::string_view text, std::vector<std::size_t>* starts, bool want_lines = true) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::vector<PreviewLine> out;
    if (want_lines) out.reserve(lines.size());
    if (starts) {
        starts->clear();
        starts->reserve(lines.size());
    }
    auto start_of = [&](std::size_t line) { return static_cast<std::size_t>(lines[line].data() - text.data()); };
    std::size_t fence_start = 0;

    bool fence_open = false;
    std::optional<std::string> language;
    std::string code;
    bool has_code = false;  // the code buffer is not empty (also when it is not kept)
    std::vector<std::string> header;
    std::vector<std::string> cells;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view s = trim_whitespace_start(line);
        if (starts_with(s, "```")) {
            if (fence_open) {
                if (starts) starts->push_back(fence_start);
                if (want_lines) out.push_back(Line{Line::CodeBlock{std::move(language), code}});
                language.reset();
                code.clear();
                has_code = false;
                fence_open = false;
            } else {
                if (want_lines) language = fence_language_name(trim_whitespace(s.substr(3)));
                fence_open = true;
                fence_start = start_of(i);
            }
            continue;
        }
        if (fence_open) {
            if (want_lines) {
                if (!code.empty()) code += '\n';
                code += line;
            }
            has_code = has_code || !line.empty();
            continue;
        }
        if (i + 1 < lines.size() && pipe_cells(line, header) && pipe_cells(lines[i + 1], cells) &&
            is_table_separator(cells) && cells.size() == header.size()) {
            Line::Table table{std::move(header), {}};
            std::size_t next = i + 2;
            while (next < lines.size() && pipe_cells(lines[next], cells) && !is_table_separator(cells)) {
                cells.resize(table.header.size());
                assert(cells.size() == table.header.size());  // the preview draws a cell per column
                table.rows.push_back(std::move(cells));
                cells = {};
                ++next;
            }
            header = {};
            if (starts) starts->push_back(start_of(i));
            if (want_lines) out.push_back(Line{std::move(table)});
            i = next - 1;  // the line that ended the table is read again
            continue;
        }
        if (starts) starts->push_back(start_of(i));
        if (want_lines) out.push_back(one_line(line));
    }
    if (fence_open && has_code) {
        if (starts) starts->push_back(fence_start);
        if (want_lines) out.push_back(Line{Line::CodeBlock{std::move(language), std::move(code)}});
    }
    return out;
}

}  // namespace

std::vector<PreviewLine> split_preview_lines(std::string_view text) { return split_blocks(text, nullptr); }

PreviewBlocks split_preview_blocks(std::string_view text) {
    PreviewBlocks b;
    b.lines = split_blocks(text, &b.starts);
    return b;
}

std::vector<std::size_t> split_preview_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    split_blocks(text, &starts, false);
    return starts;
}

PreviewLine preview_block_at(std::string_view text, const std::vector<std::size_t>& starts, std::size_t index) {
    const std::size_t begin = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : text.size();
    std::vector<PreviewLine> lines = split_blocks(text.substr(begin, end - begin), nullptr);
    assert(lines.size() == 1);  // a block's own lines make that block and nothing else
    return lines.empty() ? PreviewLine{Line::Text{}} : std::move(lines.front());
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kChunk = 4096;
    std::size_t i = 0;
    while (i + kChunk <= n && std::memcmp(a.data() + i, b.data() + i, kChunk) == 0) i += kChunk;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = std::min({a.size(), b.size(), limit});
    constexpr std::size_t kChunk = 4096;
    std::size_t i = 0;
    while (i + kChunk <= n &&
           std::memcmp(a.data() + a.size() - i - kChunk, b.data() + b.size() - i - kChunk, kChunk) == 0)
        i += kChunk;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

PreviewResplit resplit_preview(const std::vector<std::size_t>& old_starts, std::string_view text, std::size_t old_size,
                               std::size_t prefix, std::size_t suffix) {
    PreviewResplit r;
    r.shift = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_size);
    const std::size_t old_end = old_size - suffix;  // the edit's end in the old text
    const std::size_t new_end = text.size() - suffix;
    // A block's kind hangs on its own lines and the line after it, so the split starts again at
    // the block before the one holding the edit; blocks always begin outside any fence or table.
    const auto holding = std::upper_bound(old_starts.begin(), old_starts.end(), prefix);
    std::size_t first = static_cast<std::size_t>(holding - old_starts.begin());
    first = first >= 2 ? first - 2 : 0;
    // The first block starts the text (only a trailing fence with nothing in it makes no block).
    const std::size_t from = first > 0 && first < old_starts.size() ? old_starts[first] : 0;
    if (from == 0) first = 0;
    r.first = first;
    // Split a window after the edit; once a block there starts where an old block started (both
    // past the edit), the rest is the old split moved by the shift. Else widen the window.
    for (std::size_t reach = 4096;; reach *= 4) {
        std::size_t stop = std::min(text.size(), new_end + reach);
        if (stop < text.size()) {
            const void* nl = std::memchr(text.data() + stop, '\n', text.size() - stop);
            stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
        }
        std::vector<std::size_t> starts;
        std::vector<PreviewLine> lines = split_blocks(text.substr(from, stop - from), &starts);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t q = starts[k] + from;
            if (q < new_end) continue;
            // Its whole first line must lie inside the window (a table hangs on it).
            if (stop < text.size() && std::memchr(text.data() + q, '\n', stop - q) == nullptr) break;
            const std::size_t old_q = q - static_cast<std::size_t>(r.shift);
            const auto same = std::lower_bound(old_starts.begin() + static_cast<std::ptrdiff_t>(first), old_starts.end(), old_q);
            if (same == old_starts.end() || *same != old_q || old_q < old_end) continue;
            r.removed = static_cast<std::size_t>(same - old_starts.begin()) - first;
            lines.resize(k);
            starts.resize(k);
            for (auto& s0 : starts) s0 += from;
            r.lines = std::move(lines);
            r.starts = std::move(starts);
            return r;
        }
        if (stop == text.size()) {
            r.removed = old_starts.size() - first;
            for (auto& s0 : starts) s0 += from;
            r.lines = std::move(lines);
            r.starts = std::move(starts);
            return r;
        }
    }
}

std::vector<InlineSegment> parse_inline(std::string_view line) {
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t n = line.size();
    std::vector<InlineSegment> out;
    out.reserve(8);
    // "Another marker occurs later" only needs the last occurrence of each marker, which keeps
    // a line full of unmatched markers linear; each is looked up once, when first needed.
    LastOf last_bold{line, "**"};
    LastOf last_tick{line, "`"};
    LastOf last_close{line, "]]"};
    // Most lines hold no link at all: then the letters that start a scheme need no check.
    const bool may_link = line.find("://") != npos;
    const StopTable& stop_class = may_link ? stops_with_schemes : stops_without_schemes;

    // True when a marker that ends a plain run starts at q.
    const auto marker_at = [&](std::size_t q) {
        switch (stop_class[static_cast<unsigned char>(line[q])]) {
        case StopClass::Pair:
            return q + 1 < n && line[q + 1] == line[q];
        case StopClass::Single:
            return true;
        case StopClass::Scheme:
            return scheme_starts_at(line.substr(q)).has_value();
        default:
            return false;
        }
    };

    std::size_t p = 0;
    while (p < n) {
        if (line[p] == '*' && p + 1 < n && line[p + 1] == '*' && last_bold.at_or_after(p + 2)) {
            const std::size_t close = line.find("**", p + 2);
            out.push_back({InlineSegment::Bold, std::string(line.substr(p + 2, close - p - 2))});
            p = close + 2;
            continue;
        }
        if (line[p] == '`' && last_tick.at_or_after(p + 1)) {
            const std::size_t close = line.find('`', p + 1);
            out.push_back({InlineSegment::Code, std::string(line.substr(p + 1, close - p - 1))});
            p = close + 1;
            continue;
        }
        // Links by the core's rules, so the preview shows as links exactly what the index counts.
        if (line[p] == '[' && p + 1 < n && line[p + 1] == '[' && last_close.at_or_after(p + 2)) {
            if (auto link = quillery_core::wiki_link_at(line, p)) {
                assert(link->end > p && link->end <= n);
                out.push_back({InlineSegment::WikiLink, std::move(link->title)});
                p = link->end;
                continue;
            }
        }
        if (may_link && stop_class[static_cast<unsigned char>(line[p])] == StopClass::Scheme) {
            if (auto link = quillery_core::scheme_link_at(line, p)) {
                assert(link->end > p && link->end <= n);
                out.push_back({InlineSegment::NoteLink, std::move(link->id)});
                p = link->end;
                continue;
            }
        }
        // Plain text: this character, then everything up to the next marker. Markers are ASCII,
        // so stopping on one never splits a character.
        std::size_t q = p + 1;
        while (q < n && !marker_at(q)) ++q;
        out.push_back({InlineSegment::Text, std::string(line.substr(p, q - p))});
        p = q;
    }
    if (out.empty()) out.push_back({InlineSegment::Text, std::string()});
    return out;
}

namespace {

constexpr std::array<std::string_view, 35> rust_keywords = {
    "fn",    "let",   "mut",   "pub",    "struct", "enum",  "impl", "trait", "use",
    "mod",   "if",    "else",  "match",  "for",    "while", "loop", "return", "self",
    "Self",  "crate", "super", "const",  "static", "async", "await", "where", "type",
    "true",  "false", "as",    "in",     "ref",    "move",  "unsafe", "extern"};
constexpr std::array<std::string_view, 21> shell_keywords = {
    "if",     "then",   "else",  "elif",     "fi",     "for",   "while",
    "do",     "done",   "case",  "esac",     "function", "return", "export",
    "local",  "readonly", "select", "until", "in",     "true",  "false"};
constexpr std::array<std::string_view, 3> json_keywords = {"true", "false", "null"};

struct FenceLanguage {
    bool slash_comment;  // "//"
    bool hash_comment;   // "#"
    const std::string_view* keywords;
    std::size_t keyword_count;
};

FenceLanguage fence_language(std::string_view name) {
    if (name == "rs" || name == "rust") return {true, false, rust_keywords.data(), rust_keywords.size()};
    if (name == "sh" || name == "bash" || name == "zsh" || name == "shell") {
        return {false, true, shell_keywords.data(), shell_keywords.size()};
    }
    if (name == "json") return {true, true, json_keywords.data(), json_keywords.size()};
    return {true, true, nullptr, 0};
}

}  // namespace

std::vector<FenceToken> highlight_fence(std::optional<std::string_view> language, std::string_view code) {
    const FenceLanguage lang = fence_language(language ? trim_whitespace(*language) : std::string_view());
    std::vector<FenceToken> out;
    if (code.empty()) {
        out.push_back({std::string(), TokenKind::Plain});
        return out;
    }
    const std::size_t n = code.size();
    const auto comment_at = [&](std::size_t q) {
        return (lang.hash_comment && code[q] == '#') ||
               (lang.slash_comment && code[q] == '/' && q + 1 < n && code[q + 1] == '/');
    };
    const auto emit = [&](std::size_t from, std::size_t to, TokenKind kind) {
        out.push_back({std::string(code.substr(from, to - from)), kind});
    };

    std::size_t p = 0;
    while (p < n) {
        const char c = code[p];
        if (comment_at(p)) {
            const std::size_t nl = code.find('\n', p);
            const std::size_t end = nl == std::string_view::npos ? n : nl;
            emit(p, end, TokenKind::Comment);
            p = end;
        } else if (c == '"' || c == '\'') {
            // A string stops at its closing quote, before an unescaped line break, or at the
            // end; a backslash protects the whole character after it, a line break included.
            std::size_t q = p + 1;
            while (q < n) {
                const char d = code[q];
                if (d == '\\') {
                    ++q;
                    if (q < n) ++q;
                    while (q < n && (static_cast<unsigned char>(code[q]) & 0xC0) == 0x80) ++q;
                    continue;
                }
                if (d == c) {
                    ++q;
                    break;
                }
                if (d == '\n') break;
                ++q;
            }
            emit(p, q, TokenKind::Str);
            p = q;
        } else if (is_ident_start(c)) {
            std::size_t q = p + 1;
            while (q < n && is_ident_char(code[q])) ++q;
            const std::string_view word = code.substr(p, q - p);
            const bool keyword = std::find(lang.keywords, lang.keywords + lang.keyword_count, word) !=
                                 lang.keywords + lang.keyword_count;
            emit(p, q, keyword ? TokenKind::Keyword : TokenKind::Plain);
            p = q;
        } else {
            std::size_t q = p + 1;
            while (q < n && code[q] != '"' && code[q] != '\'' && !is_ident_start(code[q]) && !comment_at(q)) ++q;
            emit(p, q, TokenKind::Plain);
            p = q;
        }
    }
    return out;
}

std::optional<std::string> first_atx_heading(std::string_view body) {
    for (const std::string_view line : split_lines(body)) {
        const std::string_view t = trim_whitespace(line);
        const std::size_t n = count_run(t, '#');
        if (n < 1 || n > 3 || t.size() <= n || t[n] != ' ') continue;
        const std::string_view rest = trim_whitespace(t.substr(n));
        if (!rest.empty()) return std::string(rest);
    }
    return std::nullopt;
}

}  // namespace quillery_editor::highlight
