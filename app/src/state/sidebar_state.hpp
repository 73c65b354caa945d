// What the note sidebar keeps between frames of its own: the list's keyboard focus and the work
// it does not redo every frame (the folder tree, its rows and their heights, the filter's hits).
// The values the window owns (filter text, cursor, selected folder, inline rows) stay in
// QuilleryApp::sidebar_values; the inline rows' type is here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillery_core/index.hpp"
#include "sidebar_filter.hpp"
#include "sidebar_tree.hpp"

namespace ulvo_quillery::sidebar_panel {

// A folder-name row of the sidebar (new folder, rename).
struct PendingFolder {
    std::string path;
    std::string name;
    bool wants_focus = false;
};

struct SidebarState {
    // The note list holds the keyboard focus: arrows and Enter move over the shown notes. Set by a
    // click on the list or a row; lost when a text field becomes active or the mouse is pressed
    // outside the list.
    bool list_focused = false;
    // The list's area on screen in the last frame (min x, min y, max x, max y).
    float list_rect[4] = {0, 0, 0, 0};

    // Where the last frame drew each row in view and the root drop zone (screen coordinates), so
    // that scripted input (tests, screenshots) can aim at a row.
    struct DrawnRow {
        size_t row = 0;  // index into rows
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<DrawnRow> drawn;
    DrawnRow root_zone;

    // The tree, rebuilt only when what it is made of changes: the folder of every shown note (in
    // list order) and the folder list. The shown notes are known by their generation when the
    // caller names one, else by their paths.
    struct TreeKey {
        std::uint64_t shown_generation = 0;
        std::vector<std::string> note_paths;  // only while the generation is 0
        std::vector<std::string> folders;
    };
    TreeKey tree_key;
    sidebar_tree::FolderNode tree;
    std::uint64_t tree_generation = 0;  // bumped on every rebuild
    bool tree_built = false;

    // The tree flattened to rows, redone when the tree or what opens folders changes.
    struct RowsKey {
        std::uint64_t tree_generation = 0;
        std::set<std::string> open_set;
        bool filter_active = false;
        std::optional<std::string> pending;
        std::optional<std::string> renaming;
        size_t note_count = 0;
        bool operator==(const RowsKey&) const = default;
    };
    std::optional<RowsKey> rows_key;
    std::vector<sidebar_tree::TreeRow> rows;
    std::uint64_t rows_generation = 0;

    // Row tops relative to the tree's top (one more entry than rows: the total height), for the
    // rows of rows_generation laid out at heights_width points; a note's row height follows its
    // tags (chips wrap), which are part of the key.
    std::vector<float> row_tops;
    std::uint64_t height_shown_generation = 0;
    std::vector<std::vector<std::string>> height_tags;  // tags of every shown note when measured (generation 0)
    std::uint64_t heights_generation = 0;
    float heights_width = -1;
    bool heights_valid = false;
    std::unordered_map<std::string, float> chip_widths;  // tag -> chip width
    std::uint64_t chip_widths_glyphs = 0;                 // the atlas's glyph generation they were measured at

    // The filter's hits, searched on a worker (sidebar_filter).
    using FilterCache = sidebar_filter::FilterCache;
    FilterCache filter;
};

}  // namespace ulvo_quillery::sidebar_panel
