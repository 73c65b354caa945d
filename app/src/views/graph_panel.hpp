// The link-graph page: header with filter and toolbar, the loading placeholder, information lines,
// lenses and the outline export, around the canvas (graph_canvas), whose pictures and scratch are
// kept in its picture cache (graph_picture).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph_state.hpp"
#include "quillery_core/vault.hpp"
#include "vault_ui_state.hpp"

namespace ulvo_quillery::graph_panel {

// One frame of the page in the current window's remaining area. Reads the graph from the vault's
// index when the state asks for a reload; saves ui-state.json on lens changes. Never throws: a
// failed read gives an empty graph, a failed save or export shows its error in the page status.
gui::GraphPageAction show_graph_page(const quillery_core::Vault& vault, const std::optional<std::string>& open_note,
                                     gui::GraphLayoutCache& cache, vault_ui_state::VaultUiState& ui_state,
                                     const gui::GraphPageEnv& env = {});

// The requests of one frame, set by the header and the lens menu, carried out later in the frame.
struct PageRequests {
    bool export_outline = false;
    bool cycle_cluster = false;
    bool save_lens = false;  // "Save current…"
    std::optional<std::string> apply_lens, set_default, delete_lens;
};

// Apply, set default, delete and open the lens window, in this order. Set default and delete save
// ui-state.json; a failed save leaves the change in memory and shows the error as the status.
void carry_out_lens_requests(const quillery_core::Vault& vault, gui::GraphLayoutCache& cache,
                             vault_ui_state::VaultUiState& ui, const PageRequests& req);

// The lens window's "Save": stores the lens under the trimmed name and saves ui-state.json; false
// (window kept open) when the name is empty.
bool save_lens_from_window(const quillery_core::Vault& vault, gui::GraphLayoutCache& cache,
                           vault_ui_state::VaultUiState& ui);

// Exports the visible graph as a markdown outline to the file picked in the save dialog, written
// through a temporary file renamed over the target. Returns the page's result text.
std::string export_outline(const gui::GraphLayoutCache& cache, const std::vector<const quillery_core::GraphNode*>& nodes,
                           const std::vector<const quillery_core::GraphEdge*>& edges, const gui::GraphPageEnv& env);

// The loading placeholder in the remaining area.
void paint_graph_loading(const gui::GraphLayoutCache& cache);

}  // namespace ulvo_quillery::graph_panel
