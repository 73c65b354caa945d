// The source side of a folder import: the walk of the source folder, each markdown file's front
// matter (a lenient YAML reader of its own), the encrypted probe and the content digest.
#include "quillery_core/import_markdown.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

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
            // A byte order mark would hide the file's front matter.
            if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
        } catch (const QuilleryError& e) {
            report.errors.push_back(rel + ": " + e.detail());
            continue;
        }
        out.push_back(collect_source_text(std::move(rel), text));
    }
}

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

}  // namespace quillery_core
