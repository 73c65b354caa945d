#include "quillery_core/import_markdown.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <sodium.h>
#include <sys/stat.h>
#include <yaml.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

constexpr const char* kMarkerFolder = ".ulvo-quillery";
constexpr const char* kImportMapName = "import-map.json";

// ---- YAML ----------------------------------------------------------------------------------

bool is_yaml_null(std::string_view v) { return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL"; }

std::optional<bool> yaml_bool(std::string_view v) {
    if (v == "true" || v == "True" || v == "TRUE") return true;
    if (v == "false" || v == "False" || v == "FALSE") return false;
    return std::nullopt;
}

// The decimal form of a YAML 1.2 core-schema integer, or none when `v` is not one.
std::optional<std::string> yaml_int(std::string_view v) {
    std::string_view digits = v;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
        if (v.size() != digits.size()) return std::nullopt;  // no sign before 0x / 0o
        base = digits[1] == 'x' ? 16 : 8;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return std::nullopt;
    unsigned long long magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        if (magnitude > 9223372036854775808ULL) return std::nullopt;
        return magnitude == 0 ? std::string("0") : "-" + std::to_string(magnitude);
    }
    return std::to_string(magnitude);
}

// The printed form of a YAML 1.2 core-schema float, or none when `v` is not one.
std::optional<std::string> yaml_float(std::string_view v) {
    if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF") return ".inf";
    if (v == "-.inf" || v == "-.Inf" || v == "-.INF") return "-.inf";
    if (v == ".nan" || v == ".NaN" || v == ".NAN") return ".nan";
    // [-+]? (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') { ++i; ++int_digits; }
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') { ++i; ++frac_digits; }
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') { ++i; ++exp_digits; }
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != v.size()) return std::nullopt;
    double d = std::strtod(std::string(v).c_str(), nullptr);
    if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc()) return std::string(v);
    std::string out(buf, end);
    auto e = out.find('e');
    if (e == std::string::npos) {
        if (out.find('.') == std::string::npos) out += ".0";
    } else {
        // "1e+20" -> "1e20", "1e-07" -> "1e-7"
        std::string mant = out.substr(0, e);
        std::string exp = out.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        out = mant + "e" + (neg ? "-" : "") + exp;
    }
    return out;
}

SourceYaml resolve_scalar(const yaml_event_t& ev) {
    std::string_view value(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
    std::string tag = ev.data.scalar.tag ? reinterpret_cast<const char*>(ev.data.scalar.tag) : "";
    SourceYaml out;
    const bool plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    auto as_text = [&] {
        out.kind = SourceYaml::Kind::Text;
        out.text = std::string(value);
    };
    auto resolve_plain = [&]() -> bool {
        if (is_yaml_null(value)) { out.kind = SourceYaml::Kind::Null; return true; }
        if (auto b = yaml_bool(value)) { out.kind = SourceYaml::Kind::Bool; out.flag = *b; return true; }
        if (auto n = yaml_int(value)) { out.kind = SourceYaml::Kind::Number; out.text = *n; return true; }
        if (auto f = yaml_float(value)) { out.kind = SourceYaml::Kind::Number; out.text = *f; return true; }
        return false;
    };
    const std::string core = "tag:yaml.org,2002:";
    if (tag.empty()) {
        if (!plain || !resolve_plain()) as_text();
    } else if (tag == "!") {
        as_text();
    } else if (tag == core + "str") {
        as_text();
    } else if (tag == core + "null" || tag == core + "bool" || tag == core + "int" || tag == core + "float") {
        if (!resolve_plain()) as_text();
    } else {
        // A custom tag wraps the value its scalar would have without the tag.
        if (!plain || !resolve_plain()) as_text();
        SourceYaml inner = std::move(out);
        out = SourceYaml{};
        out.kind = SourceYaml::Kind::Tagged;
        out.text = tag.rfind('!', 0) == 0 ? tag.substr(1) : tag;
        out.items.push_back(std::move(inner));
    }
    return out;
}

// A value in one-line flow form, texts quoted, so that two equal trees give the same text and
// different trees different texts: how a collection used as a key is told apart from another.
std::string flow_text(const SourceYaml& v) {
    switch (v.kind) {
    case SourceYaml::Kind::Null: return "null";
    case SourceYaml::Kind::Bool: return v.flag ? "true" : "false";
    case SourceYaml::Kind::Number: return v.text;
    case SourceYaml::Kind::Text: {
        std::string out = "\"";
        for (char c : v.text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + '"';
    }
    case SourceYaml::Kind::List: {
        std::string out = "[";
        for (size_t i = 0; i < v.items.size(); ++i) out += (i ? ", " : "") + flow_text(v.items[i]);
        return out + "]";
    }
    case SourceYaml::Kind::Map: {
        std::string out = "{";
        for (size_t i = 0; i < v.items.size(); ++i) {
            // A map's keys are kept as text; a collection key's text is already its flow form.
            out += (i ? ", " : "") + flow_text(SourceYaml{SourceYaml::Kind::Text, v.keys[i], false, {}, {}}) + ": " +
                   flow_text(v.items[i]);
        }
        return out + "}";
    }
    case SourceYaml::Kind::Tagged:
        return "!" + v.text + " " + (v.items.empty() ? std::string("null") : flow_text(v.items[0]));
    }
    return "";
}

// Builds a value tree from libyaml's events; aliases are resolved by copying their anchor.
class YamlLoader {
public:
    explicit YamlLoader(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~YamlLoader() { yaml_parser_delete(&parser_); }
    YamlLoader(const YamlLoader&) = delete;
    YamlLoader& operator=(const YamlLoader&) = delete;

    // The single document's root, or none on any error or a second document.
    std::optional<SourceYaml> load() {
        Event ev;
        if (!next(ev) || ev.e.type != YAML_STREAM_START_EVENT) return std::nullopt;
        if (!next(ev)) return std::nullopt;
        if (ev.e.type == YAML_STREAM_END_EVENT) return SourceYaml{};  // empty text: null
        if (ev.e.type != YAML_DOCUMENT_START_EVENT) return std::nullopt;
        if (!next(ev)) return std::nullopt;
        auto root = node(ev, 0);
        if (!root) return std::nullopt;
        if (!next(ev) || ev.e.type != YAML_DOCUMENT_END_EVENT) return std::nullopt;
        if (!next(ev) || ev.e.type != YAML_STREAM_END_EVENT) return std::nullopt;
        return root;
    }

private:
    struct Event {
        yaml_event_t e{};
        bool live = false;
        ~Event() { reset(); }
        void reset() {
            if (live) yaml_event_delete(&e);
            live = false;
        }
    };

    bool next(Event& ev) {
        ev.reset();
        if (!yaml_parser_parse(&parser_, &ev.e)) return false;
        ev.live = true;
        return true;
    }

    static std::string anchor_of(const unsigned char* a) { return a ? reinterpret_cast<const char*>(a) : ""; }

    static std::string collection_tag(const unsigned char* t) { return t ? reinterpret_cast<const char*>(t) : ""; }

    // Wraps a collection in a Tagged value unless its tag is absent or a core one.
    static SourceYaml tag_collection(SourceYaml v, const std::string& tag) {
        if (tag.empty() || tag == "!" || tag.rfind("tag:yaml.org,2002:", 0) == 0) return v;
        SourceYaml t;
        t.kind = SourceYaml::Kind::Tagged;
        t.text = tag.rfind('!', 0) == 0 ? tag.substr(1) : tag;
        t.items.push_back(std::move(v));
        return t;
    }

    std::optional<SourceYaml> node(Event& ev, int depth) {
        if (depth > 256) return std::nullopt;  // deep nesting is not a front matter
        switch (ev.e.type) {
        case YAML_ALIAS_EVENT: {
            auto it = anchors_.find(anchor_of(ev.e.data.alias.anchor));
            if (it == anchors_.end()) return std::nullopt;
            // Every alias copies its anchor's tree: nested aliases could multiply a few lines into
            // billions of values, so the copies share one budget.
            if (!charge(it->second)) return std::nullopt;
            return it->second;
        }
        case YAML_SCALAR_EVENT: {
            SourceYaml v = resolve_scalar(ev.e);
            std::string anchor = anchor_of(ev.e.data.scalar.anchor);
            if (!anchor.empty() && !remember(anchor, v)) return std::nullopt;
            return v;
        }
        case YAML_SEQUENCE_START_EVENT: {
            std::string anchor = anchor_of(ev.e.data.sequence_start.anchor);
            std::string tag = collection_tag(ev.e.data.sequence_start.tag);
            SourceYaml v;
            v.kind = SourceYaml::Kind::List;
            for (;;) {
                Event item;
                if (!next(item)) return std::nullopt;
                if (item.e.type == YAML_SEQUENCE_END_EVENT) break;
                auto child = node(item, depth + 1);
                if (!child) return std::nullopt;
                v.items.push_back(std::move(*child));
            }
            v = tag_collection(std::move(v), tag);
            if (!anchor.empty() && !remember(anchor, v)) return std::nullopt;
            return v;
        }
        case YAML_MAPPING_START_EVENT: {
            std::string anchor = anchor_of(ev.e.data.mapping_start.anchor);
            std::string tag = collection_tag(ev.e.data.mapping_start.tag);
            SourceYaml v;
            v.kind = SourceYaml::Kind::Map;
            std::set<std::string> seen;
            std::set<std::string> seen_collections;  // keys that are collections, by flow_text
            for (;;) {
                Event key;
                if (!next(key)) return std::nullopt;
                if (key.e.type == YAML_MAPPING_END_EVENT) break;
                auto k = node(key, depth + 1);
                if (!k) return std::nullopt;
                std::string key_text;
                bool scalar_key = true;
                switch (k->kind) {
                case SourceYaml::Kind::Text:
                case SourceYaml::Kind::Number: key_text = k->text; break;
                case SourceYaml::Kind::Bool: key_text = k->flag ? "true" : "false"; break;
                case SourceYaml::Kind::Null: key_text = ""; break;
                default:
                    // Only the front matter's own keys must be text. Deeper down a collection
                    // may be a key: a template's "created: {{date}}" is a mapping whose key is
                    // a mapping, and nothing reads such keys.
                    if (depth == 0) return std::nullopt;
                    key_text = flow_text(*k);
                    scalar_key = false;
                    break;
                }
                Event value;
                if (!next(value)) return std::nullopt;
                auto val = node(value, depth + 1);
                if (!val) return std::nullopt;
                if (!(scalar_key ? seen : seen_collections).insert(key_text).second) return std::nullopt;
                v.keys.push_back(std::move(key_text));
                v.items.push_back(std::move(*val));
            }
            v = tag_collection(std::move(v), tag);
            if (!anchor.empty() && !remember(anchor, v)) return std::nullopt;
            return v;
        }
        default:
            return std::nullopt;
        }
    }

    yaml_parser_t parser_{};
    std::map<std::string, SourceYaml> anchors_;
    static constexpr size_t kCopyBudget = 100000;
    size_t copied_ = 0;

    // Counts a copy of `v` against the budget; false once the budget is spent.
    bool charge(const SourceYaml& v) {
        copied_ += node_count(v, kCopyBudget - std::min(copied_, kCopyBudget));
        return copied_ <= kCopyBudget;
    }

    // Keeps a copy of an anchored value for its aliases. The copy is charged too: anchors nested
    // inside one another each copy everything below them, so a short text of nested anchors
    // would otherwise cost memory quadratic in its length.
    bool remember(const std::string& anchor, const SourceYaml& v) {
        if (!charge(v)) return false;
        anchors_[anchor] = v;
        return true;
    }

    // The number of values in `v`'s tree, counting no further than `limit` + 1.
    static size_t node_count(const SourceYaml& v, size_t limit) {
        size_t n = 1;
        for (const auto& child : v.items) {
            if (n > limit) break;
            n += node_count(child, limit - n);
        }
        return n;
    }
};

const SourceYaml* find_key(const SourceFrontMatter& fm, std::string_view key) {
    for (const auto& [k, v] : fm) {
        if (k == key) return &v;
    }
    return nullptr;
}

// ---- files ---------------------------------------------------------------------------------

fs::path import_map_path(const fs::path& vault_root) { return vault_root / kMarkerFolder / kImportMapName; }

// ---- walk ----------------------------------------------------------------------------------

bool ends_with_md_ascii_ci(std::string_view name) {
    if (name.size() < 3) return false;
    std::string_view tail = name.substr(name.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

std::string rel_path_text(const fs::path& source, const fs::path& file) {
    fs::path rel = file.lexically_relative(source);
    std::string text;
    if (rel.empty() || *rel.begin() == "..") {
        text = config::utf8_lossy(file.filename().native());
    } else {
        text = config::utf8_lossy(rel.generic_string());
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

using FolderKey = std::pair<dev_t, ino_t>;

void walk_folder(const fs::path& source, const fs::path& current, bool markdown_mode,
                 std::vector<CollectedSource>& out, ExternalImportReport& report,
                 std::set<FolderKey>& walked) {
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) {
        report.errors.push_back(config::utf8_lossy(current.native()) + ": " + os_error_text(ec.value()));
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            // The listing itself broke; nothing more can be read from this folder.
            report.errors.push_back(os_error_text(ec.value()));
            break;
        }
        const fs::path& path = it->path();
        const std::string name = config::utf8_lossy(path.filename().native());
        if (name == ".git" || name == ".trash") continue;
        if (!markdown_mode && name == ".obsidian") continue;

        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // dangling link or vanished entry
        if (S_ISDIR(st.st_mode)) {
            if (name == "node_modules") continue;
            // A link back into a walked folder would otherwise make the walk endless.
            if (!walked.insert({st.st_dev, st.st_ino}).second) continue;
            walk_folder(source, path, markdown_mode, out, report, walked);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (!ends_with_md_ascii_ci(name)) {
            ++report.attachments_skipped;
            continue;
        }
        std::string rel = rel_path_text(source, path);
        std::string text;
        try {
            text = read_text_file(path);
        } catch (const QuilleryError& e) {
            report.errors.push_back(rel + ": " + e.detail());
            continue;
        }
        out.push_back(collect_source_text(std::move(rel), text));
    }
}

// ---- import map JSON -----------------------------------------------------------------------

// Read into sorted maps: ordered_json looks keys up one by one, which a large map cannot afford.
using json = nlohmann::json;

std::string json_kind(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

// nlohmann prefixes its texts with "[json.exception.<kind>.<n>] "; the rest is the message.
std::string json_error_text(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text[0] == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

[[noreturn]] void invalid_type(const json& v, const std::string& expected) {
    throw_json("invalid type: " + json_kind(v) + ", expected " + expected);
}

std::string required_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw_json(std::string("missing field `") + key + "`");
    if (!it->is_string()) invalid_type(*it, "a string");
    return it->get<std::string>();
}

// Refuses repeated keys of the record: a map that says two things is damaged. Keys of objects
// the record does not know are left alone, as unknown keys are.
class DuplicateKeyCheck {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) {
        open_.push_back({child_level(), false, {}, {}});
        return true;
    }
    bool end_object() {
        if (!open_.empty()) open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back({child_level(), true, {}, {}});
        return true;
    }
    bool end_array() { return end_object(); }
    bool key(string_t& key) {
        if (open_.empty()) return true;
        Open& obj = open_.back();
        obj.last_key = key;
        if (obj.seen.insert(key).second) return true;
        if (obj.level == Level::Entries) throw_json("duplicate entry `" + key + "`");
        if ((obj.level == Level::Root && (key == "version" || key == "entries")) ||
            (obj.level == Level::Entry && (key == "id" || key == "source_hash"))) {
            throw_json("duplicate field `" + key + "`");
        }
        return true;
    }
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw_json(json_error_text(e));
    }

private:
    enum class Level { Root, Entries, Entry, Other };
    struct Open {
        Level level;
        bool is_array;
        std::string last_key;
        std::set<std::string> seen;
    };

    Level child_level() const {
        if (open_.empty()) return Level::Root;
        const Open& parent = open_.back();
        if (parent.is_array) return Level::Other;
        if (parent.level == Level::Root && parent.last_key == "entries") return Level::Entries;
        if (parent.level == Level::Entries) return Level::Entry;
        return Level::Other;
    }

    std::vector<Open> open_;
};

}  // namespace

// ---- public --------------------------------------------------------------------------------

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::optional<SourceFrontMatter> parse_source_front_matter(std::string_view yaml) {
    YamlLoader loader(yaml);
    auto root = loader.load();
    if (!root || root->kind != SourceYaml::Kind::Map) return std::nullopt;
    SourceFrontMatter fm;
    fm.reserve(root->keys.size());
    for (size_t i = 0; i < root->keys.size(); ++i) fm.emplace_back(std::move(root->keys[i]), std::move(root->items[i]));
    return fm;
}

bool looks_encrypted(std::string_view text, const SourceFrontMatter* front_matter) {
    if (front_matter) {
        if (const SourceYaml* v = find_key(*front_matter, "encrypted")) {
            const SourceYaml* inner = v;
            while (inner->kind == SourceYaml::Kind::Tagged && !inner->items.empty()) inner = &inner->items[0];
            if (inner->kind == SourceYaml::Kind::Bool && inner->flag) return true;
        }
        if (find_key(*front_matter, "encrypted_data")) return true;
    }
    // Only the head of the file is probed: encrypted notes announce themselves at once.
    return text.substr(0, byte_offset_of_char(text, 200)).find("encrypted_data") != std::string_view::npos;
}

CollectedSource collect_source_text(std::string rel_path, std::string_view text) {
    CollectedSource src;
    src.rel_path = std::move(rel_path);
    src.source_hash = sha256_hex(text);

    auto without_front_matter = [&] {
        src.body = std::string(text);
        src.encrypted = looks_encrypted(text, nullptr);
    };
    std::string_view trimmed = trim_whitespace_start(text);
    if (trimmed.substr(0, 3) != "---") {
        without_front_matter();
        return src;
    }
    std::string_view rest = trimmed.substr(3);
    size_t close = rest.find("\n---");
    if (close == std::string_view::npos) {
        without_front_matter();
        return src;
    }
    std::string_view yaml = rest.substr(0, close);
    std::string_view body = rest.substr(close + 4);
    if (!body.empty() && body[0] == '\n') body.remove_prefix(1);
    src.body = std::string(body);

    auto fm = parse_source_front_matter(yaml);
    if (!fm) {
        src.encrypted = looks_encrypted(text, nullptr);
        return src;
    }
    if (const SourceYaml* t = find_key(*fm, "title")) {
        if (t->kind == SourceYaml::Kind::Text || t->kind == SourceYaml::Kind::Number) src.title = t->text;
    }
    if (const SourceYaml* t = find_key(*fm, "tags")) {
        if (t->kind == SourceYaml::Kind::Text) {
            src.tags.push_back(t->text);
        } else if (t->kind == SourceYaml::Kind::List) {
            for (const auto& item : t->items) {
                if (item.kind == SourceYaml::Kind::Text) src.tags.push_back(item.text);
            }
        }
    }
    src.encrypted = looks_encrypted(text, &*fm);
    return src;
}

void walk_collect(const fs::path& source, const fs::path& current, bool markdown_mode,
                  std::vector<CollectedSource>& out, ExternalImportReport& report) {
    std::set<FolderKey> walked;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) walked.insert({st.st_dev, st.st_ino});
    walk_folder(source, current, markdown_mode, out, report, walked);
}

ImportMapFile parse_import_map(std::string_view text) {
    json doc;
    try {
        // A first pass refuses repeated keys, which the reader would merge silently; the second
        // builds the document.
        DuplicateKeyCheck check;
        json::sax_parse(text, &check);
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw_json(json_error_text(e));
    }

    if (!doc.is_object()) invalid_type(doc, "struct ImportMapFile");
    ImportMapFile map;
    auto version = doc.find("version");
    if (version == doc.end()) throw_json("missing field `version`");
    if (!version->is_number_integer()) invalid_type(*version, "u32");
    if (!version->is_number_unsigned() || version->get<uint64_t>() > 0xFFFFFFFFull) {
        throw_json("invalid value: integer `" + version->dump() + "`, expected u32");
    }
    map.version = static_cast<uint32_t>(version->get<uint64_t>());
    auto entries = doc.find("entries");
    if (entries != doc.end()) {
        if (!entries->is_object()) invalid_type(*entries, "a map");
        for (auto it = entries->begin(); it != entries->end(); ++it) {
            if (!it.value().is_object()) invalid_type(it.value(), "struct ImportMapEntry");
            ImportMapEntry entry;
            entry.id = required_string(it.value(), "id");
            entry.source_hash = required_string(it.value(), "source_hash");
            map.entries[it.key()] = std::move(entry);
        }
    }
    return map;
}

std::string render_import_map(const ImportMapFile& map) {
    // Written by hand in the layout dump(2) gives, with dump()'s escaping for every text: a map
    // of thousands of entries is rendered in one pass.
    try {
        auto quoted = [](const std::string& text) { return json(text).dump(); };
        std::string out = "{\n  \"version\": " + std::to_string(map.version) + ",\n  \"entries\": ";
        if (map.entries.empty()) {
            out += "{}";
        } else {
            out += "{\n";
            size_t left = map.entries.size();
            for (const auto& [key, entry] : map.entries) {
                out += "    " + quoted(key) + ": {\n      \"id\": " + quoted(entry.id) +
                       ",\n      \"source_hash\": " + quoted(entry.source_hash) + "\n    }";
                out += --left ? ",\n" : "\n";
            }
            out += "  }";
        }
        out += "\n}";
        return out;
    } catch (const json::exception& e) {
        throw_json(json_error_text(e));
    }
}

ImportMapFile load_import_map(const fs::path& vault_root) {
    const fs::path path = import_map_path(vault_root);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ImportMapFile{};
    return parse_import_map(read_text_file(path));
}

void save_import_map(const fs::path& vault_root, const ImportMapFile& map) {
    const std::string text = render_import_map(map);
    try {
        // Inside the vault, which may come from someone else: a link planted in the map's place
        // is replaced, never written through.
        config::write_file_whole(import_map_path(vault_root), text, /*follow_links=*/false);
    } catch (const fs::filesystem_error& e) {
        throw_io(e.code());
    }
}

// ---- plan ----------------------------------------------------------------------------------

namespace {

// Number of components of the folder that holds `rel_path` ("Plan.md" 0, "Work/Plan.md" 1).
size_t folder_depth(std::string_view rel_path) {
    size_t depth = 0;
    for (const auto& part : fs::path(std::string(rel_path)).parent_path()) {
        if (!part.empty()) ++depth;
    }
    return depth;
}

// The file name of `rel_path` without its last extension ("Report.final.md" -> "Report.final").
std::string file_stem(std::string_view rel_path) { return fs::path(std::string(rel_path)).stem().string(); }

std::string_view strip_md(std::string_view text) {
    if (text.ends_with(".md") || text.ends_with(".MD")) text.remove_suffix(3);
    return text;
}

std::string replace_backslashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The last component of a '/'-separated path, or the path itself when it has none.
std::string_view last_component(std::string_view path) {
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    size_t slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    return name;
}

// Paths equal component by component ("a//b" and "a/./b" both equal "a/b").
bool same_place(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

bool exists_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The display text of the exception in flight, as an error line shows it.
std::string current_error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

std::optional<std::string> parent_name(std::string_view rel_path) {
    fs::path parent = fs::path(std::string(rel_path)).parent_path();
    std::string name = parent.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::string normalize_wiki_target(std::string_view text) {
    std::string_view t = text.substr(0, text.find('|'));
    t = trim_whitespace(t);
    t = t.substr(0, t.find('#'));
    t = trim_whitespace(t);
    std::string out = replace_backslashes(t);
    return std::string(trim_whitespace(strip_md(out)));
}

void disambiguate_titles(std::vector<PlannedNote>& notes) {
    // Every pass settles at least the first note of each group; the bound only guards against
    // a pathological input that keeps producing the same titles.
    for (size_t pass = 0; pass <= notes.size(); ++pass) {
        std::map<std::string, std::vector<size_t>> groups;
        for (size_t i = 0; i < notes.size(); ++i) groups[ascii_lower(notes[i].title)].push_back(i);
        bool changed = false;
        for (auto& [key, members] : groups) {
            if (members.size() < 2) continue;
            std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
                size_t da = folder_depth(notes[a].rel_path), db = folder_depth(notes[b].rel_path);
                if (da != db) return da < db;
                return notes[a].rel_path < notes[b].rel_path;
            });
            for (size_t k = 1; k < members.size(); ++k) {
                PlannedNote& note = notes[members[k]];
                std::string label;
                if (note.parent_label) {
                    label = std::move(*note.parent_label);
                    note.parent_label.reset();
                } else {
                    label = replace_backslashes(fs::path(note.rel_path).parent_path().generic_string());
                    if (label.empty()) {
                        label = note.rel_path;
                        std::replace(label.begin(), label.end(), '/', '-');
                    }
                }
                note.title += " (" + label + ")";
                changed = true;
            }
        }
        if (!changed) return;
    }
}

std::map<std::string, std::string> build_unique_path_suffix_map(const std::vector<PlannedNote>& notes) {
    std::map<std::string, std::vector<std::string>> all;
    for (const auto& note : notes) {
        std::string path = ascii_lower(replace_backslashes(strip_md(note.rel_path)));
        std::vector<std::string_view> segments;
        std::string_view rest = path;
        while (!rest.empty()) {
            size_t slash = rest.find('/');
            std::string_view seg = rest.substr(0, slash);
            if (!seg.empty()) segments.push_back(seg);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        for (size_t i = 0; i < segments.size(); ++i) {
            std::string key(segments[i]);
            for (size_t j = i + 1; j < segments.size(); ++j) {
                key += '/';
                key += segments[j];
            }
            auto& titles = all[key];
            if (std::find(titles.begin(), titles.end(), note.title) == titles.end()) titles.push_back(note.title);
        }
    }
    std::map<std::string, std::string> unique;
    for (auto& [key, titles] : all) {
        if (titles.size() == 1) unique.emplace(key, std::move(titles.front()));
    }
    return unique;
}

std::string rewrite_wiki_body(std::string_view body, const WikiLookup& lookup, uint64_t& rewrites) {
    // Built front to back in one pass: replacing spans in place would move the rest of the body
    // once per link whose length changes, which a large note with many links cannot afford.
    std::string text;
    text.reserve(body.size());
    size_t copied = 0;  // end of the part of `body` already in `text`
    for (const WikiSpan& span : find_wiki_spans(body)) {
        const std::string target = normalize_wiki_target(span.title);
        // A link to a heading of the same note ("[[#Goals]]") names no note: rewriting it would
        // leave an empty "[[]]" in place of what the user wrote.
        if (target.empty()) continue;
        const std::string key = ascii_lower(target);
        const std::string name(last_component(key));

        std::string found;
        if (auto hit = lookup.path_suffixes.find(key); hit != lookup.path_suffixes.end()) {
            found = hit->second;
        } else if (auto hit = lookup.titles.find(key); hit != lookup.titles.end()) {
            found = hit->second;
        } else if (auto hit = lookup.stems.find(name); hit != lookup.stems.end() && hit->second.size() == 1) {
            found = hit->second.front();
        } else if (auto hit = lookup.titles.find(name); hit != lookup.titles.end()) {
            found = hit->second;
        } else {
            found = target;
        }

        if (found.find_first_of("[]") != std::string::npos) {
            size_t start = found.find_first_not_of("[]");
            size_t end = found.find_last_not_of("[]");
            std::string_view inner = start == std::string::npos
                                         ? std::string_view()
                                         : trim_whitespace(std::string_view(found).substr(start, end - start + 1));
            if (!inner.empty()) found = std::string(inner);
        }
        text.append(body, copied, span.start - copied);
        text += "[[";
        text += found;
        text += "]]";
        copied = span.end;
        if (found != span.title) ++rewrites;
    }
    text.append(body, copied);
    return text;
}

// ---- write ---------------------------------------------------------------------------------

namespace {

// The indexed path of a live note by id, through one statement prepared once per import.
class IndexedPaths {
public:
    explicit IndexedPaths(SQLite::Database& conn) : st_(prepare(conn)) {}

    std::optional<std::string> of(const std::string& id) {
        try {
            st_.reset();
            st_.bind(1, id);
            if (!st_.executeStep()) return std::nullopt;
            return st_.getColumn(0).getString();
        } catch (const SQLite::Exception& e) {
            throw_db(e.what(), e.getExtendedErrorCode());
        }
    }

private:
    static SQLite::Statement prepare(SQLite::Database& conn) {
        try {
            return SQLite::Statement(conn, "SELECT path FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
        } catch (const SQLite::Exception& e) {
            throw_db(e.what(), e.getExtendedErrorCode());
        }
    }
    SQLite::Statement st_;
};

// A note whose new file is written beside its target under a temporary name, waiting for the
// flush that makes the rename safe.
struct StagedNote {
    size_t job = 0;
    Note note;
    fs::path target;                   // where the file goes (a note that is a link: its target)
    fs::path tmp;
    std::optional<fs::path> old_file;  // the note's earlier file in another place
};

// Writes the note's text under a temporary name in the target's folder, without flushing: the
// caller flushes the whole batch at once and only then renames, so no note is ever replaced by
// a file that is not on disk yet.
void stage_note_file(StagedNote& staged) {
    const std::string text = staged.note.serialize_checked();
    fs::path target = staged.note.path;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        auto resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) throw_io(ec);
    fs::path tmp = parent / note_temp_file_name(target.filename().string());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_io(errno);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);  // keep the note's mode
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw_io(err);
    }
    staged.target = std::move(target);
    staged.tmp = std::move(tmp);
}

// Flushes one file; returns 0 or the errno.
int flush_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Index writes of the whole batch share one transaction: one commit instead of one per
// statement. The closing rebuild re-indexes everything anyway.
class BatchTransaction {
public:
    explicit BatchTransaction(SQLite::Database& conn) : conn_(conn) {
        try {
            conn_.exec("BEGIN IMMEDIATE");
            open_ = true;
        } catch (const std::exception&) {
            // Without the transaction every statement commits on its own: slower, same result.
        }
    }
    ~BatchTransaction() { finish(); }
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;

    void finish() {
        if (!open_) return;
        open_ = false;
        // A failed statement may have rolled the transaction back already.
        if (sqlite3_get_autocommit(conn_.getHandle())) return;
        try {
            conn_.exec("COMMIT");
        } catch (const std::exception&) {
            try {
                conn_.exec("ROLLBACK");
            } catch (const std::exception&) {
            }
        }
    }

private:
    SQLite::Database& conn_;
    bool open_ = false;
};

// Writes every job's note; the notes written are appended to `written`. They are not indexed
// here: indexing one note costs a pass over the whole index, and the closing rebuild indexes
// every note anyway.
void write_jobs(Vault& vault, const std::vector<WriteJob>& jobs, bool markdown_mode, ImportMapFile& map,
                ExternalImportReport& report, std::vector<Note>& written) {
    const char* source_kind = markdown_mode ? "markdown" : "obsidian";
    std::vector<StagedNote> staged;
    staged.reserve(jobs.size());

    for (size_t i = 0; i < jobs.size(); ++i) {
        const WriteJob& job = jobs[i];
        try {
            const std::string now = now_rfc3339();
            StagedNote s;
            s.job = i;
            fs::path target = vault.note_path_in_folder(folder_from_rel_path(job.rel_path), job.id);

            // The earlier copy of a note the user moved: removed only once the new file stands.
            try {
                if (auto rel = index::path_for_id(vault.conn, job.id)) {
                    fs::path old = vault.root / *rel;
                    if (exists_at(old) && !same_place(old, target)) s.old_file = old;
                }
            } catch (const QuilleryError&) {
            }

            std::string created_at = now;
            if (job.existing) {
                fs::path current = s.old_file ? *s.old_file : vault.note_path(job.id);
                if (exists_at(current)) {
                    Note earlier = Note::read(current);
                    if (earlier.frontmatter.created_at) created_at = *earlier.frontmatter.created_at;
                }
            }

            s.note.path = target;
            NoteFrontmatter& fm = s.note.frontmatter;
            fm.id = job.id;
            fm.title = job.title;
            fm.tags = job.tags;
            fm.created_at = created_at;
            fm.updated = now;
            fm.extra["import_path"] = YamlValue::string(job.rel_path);
            fm.extra["import_source"] = YamlValue::string(source_kind);
            s.note.body = job.body;
            stage_note_file(s);
            staged.push_back(std::move(s));
        } catch (...) {
            report.errors.push_back(job.rel_path + ": " + current_error_text());
        }
    }
    if (staged.empty()) return;

    // The map learns the ids of the new notes before any of them appears: a run stopped after a
    // rename (a kill, a full disk) would otherwise leave notes the map does not know, and the
    // next run would write them again under new ids. A new note that then never appears is found
    // missing by the next run and written under the id the map holds. A changed note keeps its
    // entry until it is written: its id stays, and the old digest makes the next run write it.
    // Saved before the flush, so that the same flush puts the map on disk.
    bool any_new = false;
    for (const StagedNote& s : staged) {
        const WriteJob& job = jobs[s.job];
        if (job.existing) continue;
        map.entries[job.source_key] = ImportMapEntry{job.id, job.source_hash};
        any_new = true;
    }
    if (any_new) {
        try {
            map.version = 1;
            save_import_map(vault.root, map);
        } catch (...) {
            for (const StagedNote& s : staged) ::unlink(s.tmp.c_str());
            throw;
        }
    }

    // One flush per file system that holds new files (a linked folder may live on another);
    // one flush per file when that fails.
    bool flushed = true;
    {
        std::map<dev_t, fs::path> file_systems;
        for (const StagedNote& s : staged) {
            struct stat st {};
            if (::stat(s.tmp.c_str(), &st) == 0) file_systems.emplace(st.st_dev, s.tmp.parent_path());
            else flushed = false;
        }
        for (const auto& [dev, folder] : file_systems) {
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) flushed = false;
            if (fd >= 0) ::close(fd);
        }
    }

    for (StagedNote& s : staged) {
        const WriteJob& job = jobs[s.job];
        try {
            if (!flushed) {
                if (int err = flush_file(s.tmp)) throw_io(err);
            }
            if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) throw_io(errno);
        } catch (...) {
            ::unlink(s.tmp.c_str());
            report.errors.push_back(job.rel_path + ": " + current_error_text());
            if (!job.existing) map.entries.erase(job.source_key);
            continue;
        }
        // Never remove the new file itself (a linked folder, a case-insensitive file system).
        if (s.old_file && !same_file(*s.old_file, s.target)) {
            std::error_code ignored;
            fs::remove(*s.old_file, ignored);
        }
        ++(job.existing ? report.updated : report.imported);
        map.entries[job.source_key] = ImportMapEntry{job.id, job.source_hash};
        written.push_back(std::move(s.note));
    }
}

// Indexes the written notes one by one: used only when the import stops before its closing
// rebuild, so that they are not missing from the index. Failures are left to the next rebuild.
void index_each(Vault& vault, const std::vector<Note>& written) {
    BatchTransaction batch(vault.conn);
    for (const Note& note : written) {
        try {
            index::index_note(vault, note);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

ExternalImportReport import_external_folder(const fs::path& source, Vault& vault, bool markdown_mode, bool dry_run) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw_message("not a directory: " + config::utf8_lossy(source.native()));
    }

    ExternalImportReport report;
    if (!dry_run) vault.remove_stale_temp_files();
    std::vector<CollectedSource> collected;
    walk_collect(source, source, markdown_mode, collected, report);

    ImportMapFile map = load_import_map(vault.root);

    const std::string key_prefix = markdown_mode ? "markdown:" : "obsidian:";
    std::vector<PlannedNote> planned;
    planned.reserve(collected.size());
    for (auto& src : collected) {
        if (src.encrypted) {
            ++report.skipped;
            report.errors.push_back(src.rel_path + ": skipped encrypted note");
            continue;
        }
        PlannedNote note;
        if (src.title && !trim_whitespace(*src.title).empty()) {
            note.title = *src.title;
        } else {
            note.title = file_stem(src.rel_path);
            if (note.title.empty() || !is_valid_utf8(note.title)) note.title = "Untitled";
        }
        note.parent_label = parent_name(src.rel_path);
        note.source_key = key_prefix + src.rel_path;
        note.rel_path = std::move(src.rel_path);
        note.source_hash = std::move(src.source_hash);
        note.body = std::move(src.body);
        note.tags = std::move(src.tags);
        planned.push_back(std::move(note));
    }
    collected.clear();

    disambiguate_titles(planned);

    // Decide every note's id first: a re-import that finds nothing changed needs no lookup tables.
    std::vector<WriteJob> jobs;
    std::vector<PlannedNote*> job_notes;
    {
        IndexedPaths indexed_paths(vault.conn);
        for (auto& note : planned) {
            WriteJob job;
            auto entry = map.entries.find(note.source_key);
            if (entry == map.entries.end()) {
                job.id = new_id();
            } else {
                const std::string& id = entry->second.id;
                // The map is a file the user can edit: its id becomes a file name only when safe.
                if (!is_safe_outside_id(id)) {
                    try {
                        require_safe_outside_id(id);
                    } catch (const QuilleryError& e) {
                        report.errors.push_back(note.rel_path + ": " + e.what());
                    }
                    continue;
                }
                if (entry->second.source_hash == note.source_hash) {
                    fs::path target = vault.note_path_in_folder(folder_from_rel_path(note.rel_path), id);
                    auto indexed = indexed_paths.of(id);
                    if (indexed && same_place(vault.root / *indexed, target) && exists_at(target)) {
                        ++report.skipped;
                        continue;
                    }
                }
                job.id = id;
                job.existing = true;
            }
            jobs.push_back(std::move(job));
            job_notes.push_back(&note);
        }
    }

    if (!jobs.empty()) {
        WikiLookup lookup;
        for (const auto& summary : index::list_note_summaries(vault.conn, NoteSort::Title)) {
            lookup.titles[ascii_lower(summary.title)] = summary.title;
        }
        lookup.path_suffixes = build_unique_path_suffix_map(planned);
        for (const auto& note : planned) {
            std::string stem = file_stem(note.rel_path);
            if (!stem.empty() && is_valid_utf8(stem)) lookup.stems[ascii_lower(stem)].push_back(note.title);
        }
        for (const auto& note : planned) lookup.titles[ascii_lower(note.title)] = note.title;

        for (size_t i = 0; i < jobs.size(); ++i) {
            WriteJob& job = jobs[i];
            PlannedNote& note = *job_notes[i];
            std::vector<std::string> tags = std::move(note.tags);
            for (auto& label : extract_hashtag_labels(note.title)) tags.push_back(std::move(label));
            for (auto& label : extract_hashtag_labels(note.body)) tags.push_back(std::move(label));
            job.tags = normalize_tags(tags);

            LinkRewrite repaired = normalize_mangled_wiki_body(note.body);
            report.wiki_rewrites += repaired.count;
            job.body = rewrite_wiki_body(repaired.text, lookup, report.wiki_rewrites);

            job.source_key = note.source_key;
            job.rel_path = note.rel_path;
            job.source_hash = note.source_hash;
            job.title = note.title;
        }
    }

    if (dry_run) {
        for (const auto& job : jobs) ++(job.existing ? report.updated : report.imported);
        return report;
    }

    std::vector<Note> written;
    write_jobs(vault, jobs, markdown_mode, map, report, written);

    try {
        map.version = 1;
        save_import_map(vault.root, map);
        index::rebuild(vault);
    } catch (...) {
        index_each(vault, written);
        throw;
    }
    report.unresolved_links = static_cast<uint64_t>(index::count_unresolved_links(vault.conn));
    return report;
}

ExternalImportReport import_obsidian_vault(const fs::path& source, Vault& vault, bool dry_run) {
    return import_external_folder(source, vault, false, dry_run);
}

ExternalImportReport import_markdown_folder(const fs::path& source, Vault& vault, bool dry_run) {
    return import_external_folder(source, vault, true, dry_run);
}

}  // namespace quillery_core
