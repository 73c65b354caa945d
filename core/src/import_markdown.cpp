#include "quillery_core/import_markdown.hpp"

#include "quillery_core/error.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <yaml.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

constexpr const char* kMarkerFolder = ".ulvo-quillery";
constexpr const char* kImportMapName = "import-map.json";

// ---- UTF-8 helpers -------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Invalid sequences become U+FFFD, so that any file name still yields a usable text.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Decodes the (valid) character at s[i]; sets `len` to its byte length.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
    len = utf8_seq_len(s, i);
    if (len == 0) {
        len = 1;
        return 0xFFFD;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c;
    uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool is_unicode_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start_ws(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        if (!is_unicode_space(decode_at(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

std::string os_text(int err) { return os_error_text(err); }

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
            if (++alias_uses_ > 10000) return std::nullopt;  // alias bombs
            return it->second;
        }
        case YAML_SCALAR_EVENT: {
            SourceYaml v = resolve_scalar(ev.e);
            std::string anchor = anchor_of(ev.e.data.scalar.anchor);
            if (!anchor.empty()) anchors_[anchor] = v;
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
            if (!anchor.empty()) anchors_[anchor] = v;
            return v;
        }
        case YAML_MAPPING_START_EVENT: {
            std::string anchor = anchor_of(ev.e.data.mapping_start.anchor);
            std::string tag = collection_tag(ev.e.data.mapping_start.tag);
            SourceYaml v;
            v.kind = SourceYaml::Kind::Map;
            std::set<std::string> seen;
            for (;;) {
                Event key;
                if (!next(key)) return std::nullopt;
                if (key.e.type == YAML_MAPPING_END_EVENT) break;
                auto k = node(key, depth + 1);
                if (!k) return std::nullopt;
                std::string key_text;
                switch (k->kind) {
                case SourceYaml::Kind::Text:
                case SourceYaml::Kind::Number: key_text = k->text; break;
                case SourceYaml::Kind::Bool: key_text = k->flag ? "true" : "false"; break;
                case SourceYaml::Kind::Null: key_text = ""; break;
                default: return std::nullopt;
                }
                Event value;
                if (!next(value)) return std::nullopt;
                auto val = node(value, depth + 1);
                if (!val) return std::nullopt;
                if (!seen.insert(key_text).second) return std::nullopt;
                v.entries.emplace_back(std::move(key_text), std::move(*val));
            }
            v = tag_collection(std::move(v), tag);
            if (!anchor.empty()) anchors_[anchor] = v;
            return v;
        }
        default:
            return std::nullopt;
        }
    }

    yaml_parser_t parser_{};
    std::map<std::string, SourceYaml> anchors_;
    size_t alias_uses_ = 0;
};

const SourceYaml* find_key(const SourceFrontMatter& fm, std::string_view key) {
    for (const auto& [k, v] : fm) {
        if (k == key) return &v;
    }
    return nullptr;
}

// ---- files ---------------------------------------------------------------------------------

// Reads a whole file; returns 0 or the errno of the failure.
int read_file_bytes(const fs::path& path, std::string& out) {
    errno = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno ? errno : EIO;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    out.clear();
    char buf[65536];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, n);
        if (n < sizeof buf) {
            if (std::ferror(f)) return errno ? errno : EIO;
            break;
        }
    }
    return 0;
}

// Writes `text` to `target` whole: a temporary file beside it, flushed, renamed over it.
void write_file_whole(const fs::path& target, std::string_view text) {
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw_io(errno);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw_io(err ? err : EIO);
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw_io(err);
    }
}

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
        text = lossy_utf8(file.filename().native());
    } else {
        text = lossy_utf8(rel.generic_string());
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
        report.errors.push_back(lossy_utf8(current.native()) + ": " + os_text(ec.value()));
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            // The listing itself broke; nothing more can be read from this folder.
            report.errors.push_back(os_text(ec.value()));
            break;
        }
        const fs::path& path = it->path();
        const std::string name = lossy_utf8(path.filename().native());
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
        std::string bytes;
        if (int err = read_file_bytes(path, bytes)) {
            report.errors.push_back(rel + ": " + os_text(err));
            continue;
        }
        if (!valid_utf8(bytes)) {
            report.errors.push_back(rel + ": stream did not contain valid UTF-8");
            continue;
        }
        out.push_back(collect_source_text(std::move(rel), bytes));
    }
}

// ---- import map JSON -----------------------------------------------------------------------

using ojson = nlohmann::ordered_json;

std::string json_kind(const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case ojson::value_t::number_integer: return "integer `" + v.dump() + "`";
    case ojson::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case ojson::value_t::number_float: return "floating point `" + v.dump() + "`";
    case ojson::value_t::string: return "string " + v.dump();
    case ojson::value_t::array: return "sequence";
    case ojson::value_t::object: return "map";
    default: return "value";
    }
}

[[noreturn]] void invalid_type(const ojson& v, const std::string& expected) {
    throw_json("invalid type: " + json_kind(v) + ", expected " + expected);
}

std::string required_string(const ojson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw_json(std::string("missing field `") + key + "`");
    if (!it->is_string()) invalid_type(*it, "a string");
    return it->get<std::string>();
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
    return std::move(root->entries);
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
    size_t end = 0;
    for (size_t chars = 0; end < text.size() && chars < 200; ++chars) {
        size_t len = utf8_seq_len(text, end);
        end += len == 0 ? 1 : len;
    }
    return text.substr(0, end).find("encrypted_data") != std::string_view::npos;
}

CollectedSource collect_source_text(std::string rel_path, std::string_view text) {
    CollectedSource src;
    src.rel_path = std::move(rel_path);
    src.source_hash = sha256_hex(text);

    auto without_front_matter = [&] {
        src.body = std::string(text);
        src.encrypted = looks_encrypted(text, nullptr);
    };
    std::string_view trimmed = trim_start_ws(text);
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
    // Repeated keys of the record are refused: a map that says two things is damaged. Keys of
    // objects the record does not know are left alone, as unknown keys are.
    enum class Level { Root, Entries, Entry, Other };
    struct Open {
        Level level;
        bool is_array;
        std::string last_key;
        std::set<std::string> seen;
    };
    std::vector<Open> open;
    auto child_level = [&]() {
        if (open.empty()) return Level::Root;
        const Open& parent = open.back();
        if (parent.is_array) return Level::Other;
        if (parent.level == Level::Root && parent.last_key == "entries") return Level::Entries;
        if (parent.level == Level::Entries) return Level::Entry;
        return Level::Other;
    };
    ojson doc;
    try {
        doc = ojson::parse(text.begin(), text.end(), [&](int, ojson::parse_event_t event, ojson& parsed) {
            switch (event) {
            case ojson::parse_event_t::object_start: open.push_back({child_level(), false, {}, {}}); break;
            case ojson::parse_event_t::array_start: open.push_back({child_level(), true, {}, {}}); break;
            case ojson::parse_event_t::object_end:
            case ojson::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case ojson::parse_event_t::key: {
                if (open.empty()) break;
                Open& obj = open.back();
                obj.last_key = parsed.get<std::string>();
                const std::string& key = obj.last_key;
                const bool repeated = !obj.seen.insert(key).second;
                if (!repeated) break;
                if (obj.level == Level::Entries) throw_json("duplicate entry `" + key + "`");
                if ((obj.level == Level::Root && (key == "version" || key == "entries")) ||
                    (obj.level == Level::Entry && (key == "id" || key == "source_hash"))) {
                    throw_json("duplicate field `" + key + "`");
                }
                break;
            }
            default: break;
            }
            return true;
        });
    } catch (const ojson::exception& e) {
        // nlohmann prefixes its texts with "[json.exception.<kind>.<n>] "; the rest is the message.
        std::string text = e.what();
        if (!text.empty() && text[0] == '[') {
            auto close = text.find("] ");
            if (close != std::string::npos) text.erase(0, close + 2);
        }
        throw_json(text);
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
    ojson doc = ojson::object();
    doc["version"] = map.version;
    ojson entries = ojson::object();
    for (const auto& [key, entry] : map.entries) {
        ojson e = ojson::object();
        e["id"] = entry.id;
        e["source_hash"] = entry.source_hash;
        entries[key] = std::move(e);
    }
    doc["entries"] = std::move(entries);
    try {
        return doc.dump(2);
    } catch (const ojson::exception& e) {
        throw_json(e.what());
    }
}

ImportMapFile load_import_map(const fs::path& vault_root) {
    const fs::path path = import_map_path(vault_root);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ImportMapFile{};
    std::string bytes;
    if (int err = read_file_bytes(path, bytes)) throw_io(err);
    if (!valid_utf8(bytes)) throw_io_text("stream did not contain valid UTF-8");
    return parse_import_map(bytes);
}

void save_import_map(const fs::path& vault_root, const ImportMapFile& map) {
    const fs::path path = import_map_path(vault_root);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw_io(ec);
    write_file_whole(path, render_import_map(map));
}

}  // namespace quillery_core
