// How the window last showed a vault: open sidebar folders, saved graph lenses with the default
// one, and each folder's template for new notes. Kept in <vault>/.ulvo-quillery/ui-state.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph_layout.hpp"

namespace ulvo_quillery::vault_ui_state {

using graph_layout::ClusterMode;

// A saved view of the link graph. Its name is its identity, compared ignoring ASCII case.
struct GraphLens {
    std::string name;
    std::string filter_query;
    bool hide_isolates = false;
    ClusterMode cluster_mode = ClusterMode::Off;
    bool operator==(const GraphLens&) const = default;
};

struct VaultUiState {
    std::set<std::string> open_folders;                            // folder paths below notes/, "/"-joined
    std::vector<GraphLens> graph_lenses;                           // in order of first save
    std::optional<std::string> default_graph_lens;                 // may name a lens that is gone
    std::map<std::string, std::string> folder_default_templates;  // folder path -> template id

    // Replaces the first lens of the same name (ASCII case ignored) in place, name included;
    // appends it when there is none.
    void upsert_graph_lens(GraphLens lens);
    // Removes every lens of that name (ASCII case ignored); the default lens name is kept.
    void remove_graph_lens(std::string_view name);
    // Sets `folder`'s template; none, "" and "blank" clear it. The folder text is used as given.
    void set_folder_default_template(const std::string& folder, const std::optional<std::string>& template_id);

    bool operator==(const VaultUiState&) const = default;
};

// <vault_root>/.ulvo-quillery/ui-state.json.
std::filesystem::path ui_state_path(const std::filesystem::path& vault_root);

// The file's text: all four keys, two-space pretty JSON, no line feed at the end.
std::string ui_state_to_json(const VaultUiState& state);

// Strict reader: none for any syntax error, duplicate key, trailing text, wrong type, lens
// without a name or unknown cluster mode. Absent keys take their empty values; unknown keys are
// ignored.
std::optional<VaultUiState> parse_ui_state(std::string_view text);

// The vault's state; a missing, unreadable or invalid file gives the empty state. Never fails,
// never writes.
VaultUiState load_vault_ui_state(const std::filesystem::path& vault_root);

// Writes the file whole (marker folder created first; a temporary file renamed over the old one,
// so a failed write leaves the previous state). Throws std::filesystem::filesystem_error.
void save_vault_ui_state(const std::filesystem::path& vault_root, const VaultUiState& state);

}  // namespace ulvo_quillery::vault_ui_state
