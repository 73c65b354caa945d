#include "quillery_core/note.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"

#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

namespace quillery_core {

// ---------------------------------------------------------------------------------------------
// YAML values

YamlValue::YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;
YamlValue::~YamlValue() = default;

YamlValue YamlValue::string(std::string text) {
    YamlValue v;
    v.text = std::move(text);
    v.style = ScalarStyle::SingleQuoted;
    return v;
}

YamlValue YamlValue::plain(std::string text) {
    YamlValue v;
    v.text = std::move(text);
    return v;
}

YamlValue YamlValue::sequence(std::vector<YamlValue> items) {
    YamlValue v;
    v.kind = Kind::Sequence;
    v.items = std::move(items);
    return v;
}

YamlValue YamlValue::mapping(std::vector<std::pair<std::string, YamlValue>> entries) {
    YamlValue v;
    v.kind = Kind::Mapping;
    v.entries = std::move(entries);
    return v;
}

namespace {

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool is_bool_text(std::string_view s) {
    static const char* const words[] = {"true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes", "YES",
                                        "no",   "No",   "NO",   "on",    "On",    "ON",    "off", "Off", "OFF",
                                        "y",    "Y",    "n",    "N"};
    for (const char* w : words) {
        if (s == w) return true;
    }
    return false;
}

bool all_of_chars(std::string_view s, std::string_view allowed) {
    if (s.empty()) return false;
    for (char c : s) {
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Texts that a YAML 1.1 or 1.2 reader would take as a number: decimal, hexadecimal, octal and
// binary integers (with "_" separators), floats with an optional exponent, infinities and NaN.
bool is_number_text(std::string_view s) {
    if (s.empty()) return false;
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    if (s.size() > 2 && s[0] == '0') {
        if (s[1] == 'x' || s[1] == 'X') return all_of_chars(s.substr(2), "0123456789abcdefABCDEF_");
        if (s[1] == 'o' || s[1] == 'O') return all_of_chars(s.substr(2), "01234567_");
        if (s[1] == 'b' || s[1] == 'B') return all_of_chars(s.substr(2), "01_");
    }
    size_t i = 0;
    size_t digits = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) digits += s[i++] != '_';
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) digits += s[i++] != '_';
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

bool reads_as_non_text(std::string_view s) { return is_null_text(s) || is_bool_text(s) || is_number_text(s); }

}  // namespace

bool YamlValue::is_null() const { return kind == Kind::Scalar && style == ScalarStyle::Plain && is_null_text(text); }

bool YamlValue::is_text() const {
    return kind == Kind::Scalar && !(style == ScalarStyle::Plain && reads_as_non_text(text));
}

bool YamlValue::operator==(const YamlValue& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::Scalar: return text == other.text && is_text() == other.is_text();
    case Kind::Sequence: return items == other.items;
    case Kind::Mapping: return entries == other.entries;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Times

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    int64_t secs = ns / 1000000000;
    int64_t frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (frac != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
        size_t len = 9;
        while (len > 3 && digits[len - 1] == '0' && digits[len - 2] == '0' && digits[len - 3] == '0') len -= 3;
        out += '.';
        out.append(digits, len);
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

// ---------------------------------------------------------------------------------------------
// Reading YAML with libyaml's event parser

namespace {

constexpr int max_depth = 200;
// Anchors and aliases copy values: both the number of copied values and their bytes are capped,
// so that a small file cannot expand into gigabytes.
constexpr size_t max_alias_nodes = 100000;
constexpr size_t max_alias_bytes = size_t{32} << 20;

struct Parser {
    yaml_parser_t parser;
    std::map<std::string, YamlValue> anchors;
    size_t alias_nodes = 0;
    size_t alias_bytes = 0;

    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    [[noreturn]] void fail() {
        std::string text = parser.problem ? parser.problem : "invalid YAML";
        if (parser.problem) {
            text += " at line " + std::to_string(parser.problem_mark.line + 1) + " column " +
                    std::to_string(parser.problem_mark.column + 1);
        }
        if (parser.context) text = std::string(parser.context) + ": " + text;
        throw_yaml(text);
    }

    // The next event; the caller owns it through the returned holder.
    struct Event {
        yaml_event_t e;
        ~Event() { yaml_event_delete(&e); }
    };
    std::unique_ptr<Event> next() {
        auto ev = std::make_unique<Event>();
        if (!yaml_parser_parse(&parser, &ev->e)) {
            ev->e.type = YAML_NO_EVENT;
            fail();
        }
        return ev;
    }

    static std::string anchor_of(const unsigned char* anchor) {
        return anchor ? reinterpret_cast<const char*>(anchor) : std::string();
    }

    // Adds the values and bytes of `v` to the alias budget; fails once it is spent. Returns how
    // many levels `v` nests below itself (0 for a scalar).
    int charge_alias(const YamlValue& v) {
        alias_nodes += 1;
        alias_bytes += v.text.size();
        if (alias_nodes > max_alias_nodes || alias_bytes > max_alias_bytes) throw_yaml("too many alias expansions");
        int height = 0;
        for (const auto& item : v.items) height = std::max(height, 1 + charge_alias(item));
        for (const auto& [k, item] : v.entries) {
            alias_bytes += k.size();
            height = std::max(height, 1 + charge_alias(item));
        }
        return height;
    }

    YamlValue node(std::unique_ptr<Event> ev, int depth) {
        if (depth > max_depth) throw_yaml("front matter nested too deeply");
        yaml_event_t& e = ev->e;
        YamlValue v;
        std::string anchor;
        switch (e.type) {
        case YAML_ALIAS_EVENT: {
            auto it = anchors.find(anchor_of(e.data.alias.anchor));
            if (it == anchors.end()) throw_yaml("unknown anchor " + anchor_of(e.data.alias.anchor));
            // The copy nests as deep as its anchor does, here: a value deeper than a file may be
            // would be written out as a note that cannot be read back.
            if (depth + charge_alias(it->second) > max_depth) throw_yaml("front matter nested too deeply");
            return it->second;
        }
        case YAML_SCALAR_EVENT: {
            anchor = anchor_of(e.data.scalar.anchor);
            v.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
            switch (e.data.scalar.style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE: v.style = ScalarStyle::SingleQuoted; break;
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE: v.style = ScalarStyle::DoubleQuoted; break;
            case YAML_LITERAL_SCALAR_STYLE: v.style = ScalarStyle::Literal; break;
            case YAML_FOLDED_SCALAR_STYLE: v.style = ScalarStyle::Folded; break;
            default: v.style = ScalarStyle::Plain; break;
            }
            // An explicit string tag makes a plain "12" a text.
            if (v.style == ScalarStyle::Plain && e.data.scalar.tag &&
                std::string_view(reinterpret_cast<const char*>(e.data.scalar.tag)) == YAML_STR_TAG) {
                v.style = ScalarStyle::SingleQuoted;
            }
            break;
        }
        case YAML_SEQUENCE_START_EVENT: {
            anchor = anchor_of(e.data.sequence_start.anchor);
            v.kind = YamlValue::Kind::Sequence;
            while (true) {
                auto child = next();
                if (child->e.type == YAML_SEQUENCE_END_EVENT) break;
                v.items.push_back(node(std::move(child), depth + 1));
            }
            break;
        }
        case YAML_MAPPING_START_EVENT: {
            anchor = anchor_of(e.data.mapping_start.anchor);
            v.kind = YamlValue::Kind::Mapping;
            std::set<std::string> keys;
            while (true) {
                auto key_event = next();
                if (key_event->e.type == YAML_MAPPING_END_EVENT) break;
                YamlValue key = node(std::move(key_event), depth + 1);
                if (key.kind != YamlValue::Kind::Scalar) throw_yaml("a mapping key must be a scalar");
                if (!keys.insert(key.text).second) {
                    if (depth == 0) throw_yaml("duplicate field `" + key.text + "`");
                    throw_yaml("duplicate entry with key \"" + key.text + "\"");
                }
                YamlValue value = node(next(), depth + 1);
                v.entries.emplace_back(std::move(key.text), std::move(value));
            }
            break;
        }
        default: throw_yaml("unexpected YAML event");
        }
        if (!anchor.empty()) {
            // Keeping the anchor's value is a copy too; nested anchors would each copy it again.
            charge_alias(v);
            anchors[anchor] = v;
        }
        return v;
    }
};

const char* shape_name(const YamlValue& v) {
    switch (v.kind) {
    case YamlValue::Kind::Sequence: return "a list";
    case YamlValue::Kind::Mapping: return "a map";
    default: return "a scalar";
    }
}

std::string expect_text(const YamlValue& v, std::string_view field) {
    if (v.kind != YamlValue::Kind::Scalar) {
        throw_yaml("invalid type for `" + std::string(field) + "`: " + shape_name(v) + ", expected text");
    }
    return v.text;
}

std::optional<std::string> expect_optional_text(const YamlValue& v, std::string_view field) {
    if (v.is_null()) return std::nullopt;
    return expect_text(v, field);
}

// A key with nothing after it stands for an empty list or map.
bool is_empty_plain(const YamlValue& v) {
    return v.kind == YamlValue::Kind::Scalar && v.style == ScalarStyle::Plain && v.text.empty();
}

}  // namespace

NoteFrontmatter parse_frontmatter_yaml(std::string_view yaml) {
    Parser p(yaml);
    auto ev = p.next();
    if (ev->e.type != YAML_STREAM_START_EVENT) throw_yaml("unexpected YAML event");
    ev = p.next();
    if (ev->e.type != YAML_DOCUMENT_START_EVENT) throw_yaml("invalid type: empty document, expected the front matter mapping");
    YamlValue root = p.node(p.next(), 0);
    ev = p.next();
    if (ev->e.type != YAML_DOCUMENT_END_EVENT) throw_yaml("unexpected YAML event");
    ev = p.next();
    if (ev->e.type != YAML_STREAM_END_EVENT) throw_yaml("front matter holds more than one YAML document");
    if (root.kind != YamlValue::Kind::Mapping) {
        throw_yaml(std::string("invalid type: ") + shape_name(root) + ", expected the front matter mapping");
    }

    NoteFrontmatter fm;
    bool has_id = false, has_title = false, has_updated = false;
    std::set<std::string> seen;
    for (auto& [key, value] : root.entries) {
        if (!seen.insert(key).second) throw_yaml("duplicate field `" + key + "`");
        if (key == "id") {
            fm.id = expect_text(value, key);
            has_id = true;
        } else if (key == "title") {
            fm.title = expect_text(value, key);
            has_title = true;
        } else if (key == "updated") {
            fm.updated = expect_text(value, key);
            has_updated = true;
        } else if (key == "workspace_id") {
            fm.workspace_id = expect_optional_text(value, key);
        } else if (key == "created_at") {
            fm.created_at = expect_optional_text(value, key);
        } else if (key == "tags") {
            if (value.kind == YamlValue::Kind::Sequence) {
                for (const auto& item : value.items) fm.tags.push_back(expect_text(item, "tags"));
            } else if (!is_empty_plain(value)) {
                throw_yaml("invalid type for `tags`: " + std::string(shape_name(value)) + ", expected a list");
            }
        } else if (key == "metas") {
            if (value.kind == YamlValue::Kind::Mapping) {
                for (const auto& [mk, mv] : value.entries) fm.metas[mk] = expect_text(mv, "metas");
            } else if (!is_empty_plain(value)) {
                throw_yaml("invalid type for `metas`: " + std::string(shape_name(value)) + ", expected a map");
            }
        } else {
            fm.extra[key] = std::move(value);
        }
    }
    if (!has_id) throw_yaml("missing field `id`");
    if (!has_title) throw_yaml("missing field `title`");
    if (!has_updated) throw_yaml("missing field `updated`");
    return fm;
}

// ---------------------------------------------------------------------------------------------
// Writing YAML: our own emitter, so that the layout is exactly the note format's.

namespace {

enum class TextForm { Plain, SingleQuoted, DoubleQuoted, Literal };

// Control characters (the tab among them) and the characters that a reader would take as a
// line break or drop: these texts are written double-quoted with escapes.
bool needs_escape(char32_t c) {
    if (c < 0x20) return c != '\n';
    return c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
           c == 0xFFFF;
}

bool plain_allowed(std::string_view s) {
    if (s.empty() || reads_as_non_text(s)) return false;
    static constexpr std::string_view indicators = "#,[]{}&*!|>%@'\"`";
    char first = s.front();
    if (indicators.find(first) != std::string_view::npos) return false;
    if ((first == '-' || first == '?' || first == ':') && (s.size() == 1 || s[1] == ' ' || s[1] == '\t')) return false;
    if (s.starts_with("---") || s.starts_with("...")) return false;
    if (s.front() == ' ' || s.back() == ' ') return false;
    if (s.back() == ':') return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    return true;
}

// A literal block carries every text with a line feed that is not line feeds alone (those are
// written double-quoted); control characters are ruled out before this.
bool literal_allowed(std::string_view s) { return s.find_first_not_of('\n') != std::string_view::npos; }

// A first line with content that starts with a space would be taken as indentation, so such a
// block states its indentation ("|2-").
bool literal_needs_indent_indicator(std::string_view s) {
    size_t first = s.find_first_not_of('\n');
    return first != std::string_view::npos && s[first] == ' ';
}

TextForm text_form(std::string_view s) {
    if (!is_valid_utf8(s)) throw_yaml("text is not valid UTF-8");
    bool line_feed = false;
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = decode_utf8(s, pos);
        if (needs_escape(c)) return TextForm::DoubleQuoted;
        if (c == '\n') line_feed = true;
    }
    if (line_feed) return literal_allowed(s) ? TextForm::Literal : TextForm::DoubleQuoted;
    return plain_allowed(s) ? TextForm::Plain : TextForm::SingleQuoted;
}

void put_single_quoted(std::string& out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

void put_double_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        char32_t c = decode_utf8(s, pos);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\0': out += "\\0"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\v': out += "\\v"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        case 0x85: out += "\\N"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (needs_escape(c)) {
            if (c <= 0xFF) {
                out += "\\x";
                out += hex[(c >> 4) & 15];
                out += hex[c & 15];
            } else {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
            }
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    out += '"';
}

// The literal block after "key:" or "-": header, then each line indented; empty lines stay empty.
void put_literal(std::string& out, std::string_view s, int indent) {
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    out += literal_needs_indent_indicator(s) ? " |2" : " |";
    out += trailing == 0 ? "-\n" : trailing == 1 ? "\n" : "+\n";
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    size_t pos = 0;
    while (true) {
        size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty()) {
            out.append(static_cast<size_t>(indent), ' ');
            out += line;
        }
        out += '\n';
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

// A text value after "key:" or "-", up to and including its line feed.
void put_text_value(std::string& out, std::string_view s, int indent) {
    switch (text_form(s)) {
    case TextForm::Plain: out += ' '; out += s; out += '\n'; return;
    case TextForm::SingleQuoted: out += ' '; put_single_quoted(out, s); out += '\n'; return;
    case TextForm::DoubleQuoted: out += ' '; put_double_quoted(out, s); out += '\n'; return;
    case TextForm::Literal: put_literal(out, s, indent); return;
    }
}

// Longer keys must be written as explicit "? key" entries: YAML readers limit implicit keys.
constexpr size_t max_implicit_key = 1000;

// A key as one line of text (no block scalars for keys).
std::string key_text(std::string_view key) {
    std::string out;
    TextForm form = text_form(key);
    if (form == TextForm::Plain) {
        out = key;
    } else if (form == TextForm::SingleQuoted) {
        put_single_quoted(out, key);
    } else {
        put_double_quoted(out, key);
    }
    return out;
}

void put_value(std::string& out, const YamlValue& v, int indent);

// "key:" for a key whose line starts at column `indent` (the indent itself already written).
// A key too long to be implicit becomes "? key", then ":" on the next line at the same column;
// the return value says so.
bool put_key(std::string& out, std::string_view key, int indent) {
    std::string k = key_text(key);
    if (k.size() <= max_implicit_key) {
        out += k;
        out += ':';
        return false;
    }
    out += "? ";
    out += k;
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += ':';
    return true;
}

// One entry of a block mapping at column `indent`, after the key's indentation.
void put_entry(std::string& out, std::string_view key, const YamlValue& value, int indent) {
    bool explicit_key = put_key(out, key, indent);
    if (value.kind == YamlValue::Kind::Mapping && !value.entries.empty()) {
        out += '\n';
        for (const auto& [k, v] : value.entries) {
            out.append(static_cast<size_t>(indent + 2), ' ');
            put_entry(out, k, v, indent + 2);
        }
    } else if (value.kind == YamlValue::Kind::Sequence && !value.items.empty()) {
        // After an explicit key the list is indented, to stay inside the entry.
        int item_indent = explicit_key ? indent + 2 : indent;
        out += '\n';
        for (const auto& item : value.items) {
            out.append(static_cast<size_t>(item_indent), ' ');
            out += '-';
            put_value(out, item, item_indent + 2);
        }
    } else {
        put_value(out, value, indent + 2);
    }
}

// A value after "key:" or "-" (nothing written yet after the colon or dash). `indent` is the
// column for the value's own lines (block scalar lines, nested entries).
void put_value(std::string& out, const YamlValue& v, int indent) {
    switch (v.kind) {
    case YamlValue::Kind::Scalar:
        if (v.style == ScalarStyle::Plain && reads_as_non_text(v.text)) {
            if (!v.text.empty()) {
                out += ' ';
                out += v.text;
            }
            out += '\n';
        } else {
            put_text_value(out, v.text, indent);
        }
        return;
    case YamlValue::Kind::Sequence:
        if (v.items.empty()) {
            out += " []\n";
            return;
        }
        // A list inside a list item: the first nested "-" continues the line.
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i == 0) {
                out += ' ';
            } else {
                out.append(static_cast<size_t>(indent), ' ');
            }
            out += '-';
            put_value(out, v.items[i], indent + 2);
        }
        return;
    case YamlValue::Kind::Mapping:
        if (v.entries.empty()) {
            out += " {}\n";
            return;
        }
        // A map inside a list item: the first key continues the line after "- ".
        for (size_t i = 0; i < v.entries.size(); ++i) {
            if (i == 0) {
                out += ' ';
            } else {
                out.append(static_cast<size_t>(indent), ' ');
            }
            put_entry(out, v.entries[i].first, v.entries[i].second, indent);
        }
        return;
    }
}

// The front matter YAML with `tags` in place of the note's own list, appended to `out`.
void put_frontmatter(std::string& out, const NoteFrontmatter& fm, const std::vector<std::string>& tags) {
    out += "id:";
    put_text_value(out, fm.id, 2);
    out += "title:";
    put_text_value(out, fm.title, 2);
    if (tags.empty()) {
        out += "tags: []\n";
    } else {
        out += "tags:\n";
        for (const auto& tag : tags) {
            out += '-';
            put_text_value(out, tag, 2);
        }
    }
    if (fm.metas.empty()) {
        out += "metas: {}\n";
    } else {
        out += "metas:\n";
        for (const auto& [key, value] : fm.metas) {
            out += "  ";
            put_key(out, key, 2);
            put_text_value(out, value, 4);
        }
    }
    if (fm.workspace_id) {
        out += "workspace_id:";
        put_text_value(out, *fm.workspace_id, 2);
    }
    if (fm.created_at) {
        out += "created_at:";
        put_text_value(out, *fm.created_at, 2);
    }
    out += "updated:";
    put_text_value(out, fm.updated, 2);
    for (const auto& [key, value] : fm.extra) put_entry(out, key, value, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Notes

namespace {

NoteFrontmatter default_frontmatter() {
    NoteFrontmatter fm;
    fm.id = new_id();
    fm.title = "Untitled";
    fm.created_at = now_rfc3339();
    fm.updated = now_rfc3339();
    return fm;
}

std::string file_text(const NoteFrontmatter& fm, std::string_view body, bool checked) {
    // A note without tags is written with the hashtags of its title.
    std::vector<std::string> title_tags;
    if (fm.tags.empty()) title_tags = extract_hashtag_labels(fm.title);
    const std::vector<std::string>& tags = fm.tags.empty() ? title_tags : fm.tags;
    std::string out;
    out.reserve(body.size() + 512);
    out += "---\n";
    const size_t yaml_start = out.size();
    if (checked) {
        put_frontmatter(out, fm, tags);
    } else {
        try {
            put_frontmatter(out, fm, tags);
        } catch (const QuilleryError&) {
            out.resize(yaml_start);  // the YAML part stays empty
        }
    }
    out += "---\n";
    out += body;
    return out;
}

}  // namespace

Note Note::new_note(std::string_view title, std::string_view body) {
    Note note;
    note.frontmatter.id = new_id();
    note.frontmatter.title = std::string(title);
    note.frontmatter.tags = extract_hashtag_labels(title);
    std::string now = now_rfc3339();
    note.frontmatter.created_at = now;
    note.frontmatter.updated = now;
    note.body = std::string(body);
    return note;
}

namespace {

// A note's text parsed but for its body: the body is the text from `body_start` on.
Note parse_head(std::string_view text, std::filesystem::path path, size_t& body_start) {
    Note note;
    note.path = std::move(path);
    // Some editors begin a file with a byte order mark: it is no part of the note, and a save
    // writes the note without it.
    const size_t bom = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    std::string_view start = trim_whitespace_start(text.substr(bom));
    if (start.size() < 3 || !start.starts_with("---")) {
        note.frontmatter = default_frontmatter();
        body_start = bom;
    } else {
        std::string_view rest = start.substr(3);
        size_t close = rest.find("\n---");
        if (close == std::string_view::npos) throw_message("unclosed frontmatter");
        std::string_view yaml = rest.substr(0, close);
        std::string_view body = rest.substr(close + 4);
        if (body.starts_with('\n')) body.remove_prefix(1);
        body_start = static_cast<size_t>(body.data() - text.data());
        if (trim_whitespace(yaml).empty()) {
            note.frontmatter = default_frontmatter();
        } else {
            // The line feed before the closing marker ends the last YAML line; without it a
            // block scalar at the end would lose its final line break.
            std::string terminated(yaml);
            terminated += '\n';
            note.frontmatter = parse_frontmatter_yaml(terminated);
        }
    }
    if (note.frontmatter.tags.empty()) note.frontmatter.tags = extract_hashtag_labels(note.frontmatter.title);
    return note;
}

}  // namespace

Note Note::parse(std::string_view text, std::filesystem::path path) {
    size_t body_start = 0;
    Note note = parse_head(text, std::move(path), body_start);
    note.body = std::string(text.substr(body_start));
    return note;
}

std::string read_text_file(const std::filesystem::path& path) {
    // Non-blocking, and only a regular file is read: a pipe left in a note's place (a vault can
    // come from anywhere) must not hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw_io(errno);
    struct stat st;
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(fd);
        throw_io(err);
    }
    // Read straight into a text of the file's size (one allocation however long the note), then
    // on in case the file grew meanwhile.
    const auto size = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
    std::string text;
    reserve_text(text, size);
    text.resize(size);
    size_t filled = 0;
    char more[65536];
    while (true) {
        const bool full = filled == text.size();
        ssize_t n = full ? ::read(fd, more, sizeof more) : ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw_io(err);
        }
        if (n == 0) break;
        if (full) text.append(more, static_cast<size_t>(n));
        filled += static_cast<size_t>(n);
    }
    text.resize(filled);
    ::close(fd);
    if (!is_valid_utf8(text)) throw_io_text("stream did not contain valid UTF-8");
    return text;
}

Note Note::read(const std::filesystem::path& path) {
    // The body keeps the text's own memory: a long note is not copied once more.
    std::string text = read_text_file(path);
    size_t body_start = 0;
    Note note = parse_head(text, path, body_start);
    text.erase(0, body_start);
    note.body = std::move(text);
    return note;
}

std::string Note::serialize() const { return file_text(frontmatter, body, false); }

std::string Note::serialize_checked() const {
    if (!is_valid_utf8(body)) throw_message("note body is not valid UTF-8");
    return file_text(frontmatter, body, true);
}

std::optional<FileStamp> Note::write(const SeenTarget* seen) const {
    if (path.empty()) throw_message("note path not set");
    if (!is_valid_utf8(body)) throw_message("note body is not valid UTF-8");
    // The front matter and the body go to the file one after the other: a long body is not
    // copied into one text first.
    const std::string head = file_text(frontmatter, {}, true);
    // A note that is a symbolic link is replaced where it points, as a plain write would do.
    try {
        WholeFileOptions options(LinkedTarget::Follow);
        if (seen) options.seen = *seen;
        WholeFileWriter writer(path, options);
        writer.write(head);
        writer.write(body);
        writer.commit();
        return writer.written();
    } catch (const std::filesystem::filesystem_error& e) {
        throw_io(e.code());
    }
}

bool Note::has_term_tag() const { return tags_include_term(frontmatter.tags); }

void Note::touch_updated() { frontmatter.updated = now_rfc3339(); }

}  // namespace quillery_core
