// The graph page's canvas: the visible notes and links painted at the page's view, the pointer
// (hover, click, drag, wheel) and the keys while the canvas holds the keyboard focus.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph_state.hpp"

namespace ulvo_quillery::graph_panel {

// The visible part of the loaded graph in this frame.
struct FrameValues {
    const graph_layout::FrameGraph& fg;
    std::vector<const quillery_core::GraphNode*> nodes;  // visible
    std::vector<const quillery_core::GraphEdge*> edges;  // visible
};

// One frame of the canvas in the current window's remaining area. A click on a note or Enter on
// the keyboard focus opens the note (or ends a path pick); Escape ends a path, else clears the
// filter, else closes the page.
void show_canvas(gui::GraphLayoutCache& cache, const FrameValues& f, const std::optional<std::string>& open_note,
                 gui::GraphPageAction& action);

// The canvas's id in the page's window.
inline constexpr const char* kCanvasId = "##graph_canvas";

}  // namespace ulvo_quillery::graph_panel
