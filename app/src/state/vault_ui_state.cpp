/*
 * Turns a vault's window state into JSON text and back, and loads and saves that text as a file in
 * the vault's marker folder. Reading takes two steps: parse_document settles the syntax and
 * repeated keys, then parse_ui_state checks the kind of each value it knows. A bad value anywhere
 * throws Invalid, which parse_ui_state catches, so a caller gets either a complete state or none.
 * The methods that edit lenses and templates change the state in memory; nothing reaches the disk
 * until save_vault_ui_state is called.
 */
#include "vault_ui_state.hpp"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "quillery_core/config.hpp"
#include "quillery_core/json_read.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::vault_ui_state {

namespace {

using Json = nlohmann::ordered_json;

// These names must stay the ones cluster_from accepts: a lens saved under a name it does not know
// would make the next load drop the whole state, not just that lens.
const char* cluster_name(ClusterMode mode) {
    switch (mode) {
        case ClusterMode::Off: return "off";
        case ClusterMode::Tag: return "tag";
        case ClusterMode::Folder: return "folder";
    }
    // Reached only by a value outside the enumerators, which is then saved as "off".
    return "off";
}

// The match is exact, so "Tag" gives none, and lens_from then refuses the lens.
std::optional<ClusterMode> cluster_from(std::string_view text) {
    if (text == "off") return ClusterMode::Off;
    if (text == "tag") return ClusterMode::Tag;
    if (text == "folder") return ClusterMode::Folder;
    return std::nullopt;
}

// Rejects a value of the wrong kind; the caller turns that into "no state".
struct Invalid {};

// The reference points into `v`, so it is good only while the document lives; the callers here
// copy the text at once.
const std::string& want_string(const Json& v) {
    if (!v.is_string()) throw Invalid{};
    return v.get_ref<const std::string&>();
}

GraphLens lens_from(const Json& v) {
    if (!v.is_object()) throw Invalid{};
    GraphLens lens;
    // Records that the key was there, not what it held: an empty name is accepted, a missing one
    // is not.
    bool named = false;
    for (const auto& [key, value] : v.items()) {
        if (key == "name") {
            lens.name = want_string(value);
            named = true;
        } else if (key == "filter_query") {
            lens.filter_query = want_string(value);
        } else if (key == "hide_isolates") {
            if (!value.is_boolean()) throw Invalid{};
            lens.hide_isolates = value.get<bool>();
        } else if (key == "cluster_mode") {
            auto mode = cluster_from(want_string(value));
            if (!mode) throw Invalid{};
            lens.cluster_mode = *mode;
        }
    }
    if (!named) throw Invalid{};
    return lens;
}

// Strict JSON: any syntax error, text after the top-level value, or a key repeated in one
// object gives none. The folder-default map is the one exception: a later member for the same
// folder replaces the earlier one, as a map naturally does.
std::optional<Json> parse_document(std::string_view text) {
    // The length test ties the exception to the map directly below the top level; an object of the
    // same name deeper down stays strict.
    quillery_core::JsonRules rules;
    rules.repeats_allowed = [](const quillery_core::JsonPath& path) {
        return path.size() == 1 && path[0] == "folder_default_templates";
    };
    return quillery_core::read_json_strict<Json>(text, rules);
}

}  // namespace

void VaultUiState::upsert_graph_lens(GraphLens lens) {
    for (GraphLens& existing : graph_lenses) {
        // The new name's spelling wins: saving "Work" over "work" leaves one lens, called "Work",
        // in the old place.
        if (quillery_core::eq_ignore_ascii_case(existing.name, lens.name)) {
            existing = std::move(lens);
            return;
        }
    }
    graph_lenses.push_back(std::move(lens));
}

void VaultUiState::remove_graph_lens(std::string_view name) {
    // Erases all matches, not just the first, because parse_ui_state appends lenses without
    // comparing their names and can let in duplicates.
    std::erase_if(graph_lenses,
                  [&](const GraphLens& lens) { return quillery_core::eq_ignore_ascii_case(lens.name, name); });
}

void VaultUiState::set_folder_default_template(const std::string& folder,
                                               const std::optional<std::string>& template_id) {
    if (template_id && !template_id->empty() && *template_id != "blank")
        folder_default_templates[folder] = *template_id;
    else
        folder_default_templates.erase(folder);
}

std::filesystem::path ui_state_path(const std::filesystem::path& vault_root) {
    return quillery_core::marker_folder(vault_root) / "ui-state.json";
}

std::string ui_state_to_json(const VaultUiState& state) {
    Json doc = Json::object();
    // Created before the loop so that an empty set is written as [] instead of the key being left
    // out.
    doc["open_folders"] = Json::array();
    for (const std::string& folder : state.open_folders) doc["open_folders"].push_back(folder);
    doc["graph_lenses"] = Json::array();
    for (const GraphLens& lens : state.graph_lenses) {
        Json l = Json::object();
        l["name"] = lens.name;
        l["filter_query"] = lens.filter_query;
        l["hide_isolates"] = lens.hide_isolates;
        l["cluster_mode"] = cluster_name(lens.cluster_mode);
        doc["graph_lenses"].push_back(std::move(l));
    }
    // No default is written as null, which parse_ui_state reads back as none.
    doc["default_graph_lens"] = state.default_graph_lens ? Json(*state.default_graph_lens) : Json(nullptr);
    doc["folder_default_templates"] = Json::object();
    for (const auto& [folder, id] : state.folder_default_templates) doc["folder_default_templates"][folder] = id;
    // Folder names come from the disk and need not be UTF-8: such bytes are written as U+FFFD
    // rather than failing the save.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<VaultUiState> parse_ui_state(std::string_view text) {
    std::optional<Json> doc = parse_document(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    VaultUiState state;
    try {
        for (const auto& [key, value] : doc->items()) {
            if (key == "open_folders") {
                if (!value.is_array()) throw Invalid{};
                for (const Json& folder : value) state.open_folders.insert(want_string(folder));
            } else if (key == "graph_lenses") {
                if (!value.is_array()) throw Invalid{};
                for (const Json& lens : value) state.graph_lenses.push_back(lens_from(lens));
            } else if (key == "default_graph_lens") {
                if (!value.is_null()) state.default_graph_lens = want_string(value);
            } else if (key == "folder_default_templates") {
                if (!value.is_object()) throw Invalid{};
                for (const auto& [folder, id] : value.items()) state.folder_default_templates[folder] = want_string(id);
            }
        }
    } catch (const Invalid&) {
        // The state filled so far is dropped here, so one wrong value late in the file also
        // discards the good ones before it.
        return std::nullopt;
    }
    return state;
}

VaultUiState load_vault_ui_state(const std::filesystem::path& vault_root) {
    std::optional<std::string> text = quillery_core::config::read_utf8_file(ui_state_path(vault_root));
    if (!text) return {};
    // An invalid file looks the same as a missing one to the caller, so the next save replaces
    // whatever it held.
    return parse_ui_state(*text).value_or(VaultUiState{});
}

void save_vault_ui_state(const std::filesystem::path& vault_root, const VaultUiState& state) {
    quillery_core::config::write_file_whole(ui_state_path(vault_root), ui_state_to_json(state),
                                              /*follow_links=*/false);
}

}  // namespace ulvo_quillery::vault_ui_state
