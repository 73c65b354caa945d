// The import map of a folder import: `.ulvo-quillery/import-map.json`, which remembers the note
// each source file became and the digest imported last.
#include "quillery_core/import_markdown.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/json_read.hpp"
#include "quillery_core/note.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

constexpr const char* kImportMapName = "import-map.json";

// ---- files ---------------------------------------------------------------------------------

fs::path import_map_path(const fs::path& vault_root) { return marker_folder(vault_root) / kImportMapName; }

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

[[noreturn]] void invalid_type(const json& v, const std::string& expected) {
    throw_json("invalid type: " + json_kind(v) + ", expected " + expected);
}

std::string required_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw_json(std::string("missing field `") + key + "`");
    if (!it->is_string()) invalid_type(*it, "a string");
    return it->get<std::string>();
}

}  // namespace

ImportMapFile parse_import_map(std::string_view text) {
    // The record's own objects (the file, its entries map, each entry) name a key once; what an
    // unknown key holds is left alone, as unknown keys are.
    JsonRules rules;
    rules.repeats_allowed = [](const JsonPath& path) {
        const bool record = path.empty() || (path[0] == "entries" && (path.size() == 1 || (path.size() == 2 && path[1])));
        return !record;
    };
    JsonRefusal refusal;
    std::optional<json> parsed = read_json_strict<json>(text, rules, &refusal);
    if (!parsed) {
        if (refusal.kind == JsonRefusal::Kind::RepeatedKey && refusal.path.size() == 1)
            throw_json("duplicate entry `" + refusal.key + "`");
        throw_json(refusal.text);
    }
    const json& doc = *parsed;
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

}  // namespace quillery_core
