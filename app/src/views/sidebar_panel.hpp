// The note sidebar: header (new note, new folder, sort), the "New note in" line, the filter box
// and the vault's folder tree with its note rows, drag and drop, context menus and inline
// folder-name rows. It does no file or index work: it edits a few of the window's values in place
// and returns one request per frame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillery_core/index.hpp"
#include "sidebar_state.hpp"
#include "sidebar_tree.hpp"

namespace ulvo_quillery::sidebar_panel {

// The window's values the sidebar shows, by reference; the non-const ones it edits in place.
struct SidebarInputs {
    // The notes to show (already limited to the filter's hits), in the window's sort order.
    const std::vector<quillery_core::NoteSummary>& shown;
    const std::vector<std::string>& folders;  // every folder, "/"-joined below notes/
    const std::optional<std::string>& open_note;
    std::optional<size_t>& keyboard_index;  // position in `shown`
    std::optional<std::string>& selected_folder;
    const std::string& new_note_folder;  // "" for the vault root
    std::optional<PendingFolder>& new_folder_row;
    std::optional<PendingFolder>& rename_row;
    quillery_core::NoteSort& note_sort;
    std::string& filter_text;
    const std::set<std::string>& selection;
    std::set<std::string>& open_set;
    const std::vector<std::pair<std::string, std::string>>& templates;  // (id, label), built-ins first
    const std::map<std::string, std::string>& folder_templates;
    // Names the content of `shown`: a caller that gives every new list a new number (never 0)
    // spares the sidebar comparing every note's path and tags with the last frame's to see
    // whether its tree and row heights still hold. 0: the lists are compared.
    std::uint64_t shown_generation = 0;
};

struct SidebarOutcome {
    sidebar_tree::SidebarAction action;
    // A folder was opened or closed with its marker this frame: the window saves ui-state.json.
    bool open_set_changed = false;
};

// Draws the sidebar into the current window (the left panel's content area) and returns the
// frame's request; when two controls fire in one frame the one drawn later wins. Never fails.
SidebarOutcome show_sidebar(SidebarState& state, const SidebarInputs& in);

}  // namespace ulvo_quillery::sidebar_panel
