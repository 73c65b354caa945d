// The left panel's sidebar within the main window's frame: the shown notes for the filter, the
// sidebar's drawing with the window's values, the save of the open folders, and the carrying-out
// of the requests that exist so far.
#pragma once

#include <vector>

#include "quillery_app.hpp"
#include "sidebar_panel.hpp"

namespace ulvo_quillery::gui {

// The shown notes for the sidebar's filter text: all note summaries while the text is blank, else
// those among the search hits of the trimmed text (at most 500), in the note list's order; all of
// them when the search fails. The search runs again only when the trimmed text or the note list
// changes, not in every frame.
const std::vector<quillery_core::NoteSummary>& sidebar_shown_notes(QuilleryApp& app);
// The same over explicit values, keeping its hits in `cache`.
const std::vector<quillery_core::NoteSummary>& filter_shown_notes(sidebar_panel::SidebarState::FilterCache& cache,
                                                                  quillery_core::Vault& vault,
                                                                  const std::vector<quillery_core::NoteSummary>& summaries,
                                                                  const std::string& filter_text);

// Draws the sidebar into the current window (the left panel's content) with the window's values,
// saves ui-state.json when a folder was opened or closed (errors dropped), reloads the note list
// when the sort changed, and returns the frame's request. The shown notes it was made against stay
// available through sidebar_shown_notes until the note list or the filter changes.
sidebar_panel::SidebarAction sidebar_panel_frame(QuilleryApp& app);

// Carries out a sidebar request. For now only opening a note: the graph page closes, the
// selection empties with the note as its anchor, and the note opens, or the unsaved-changes
// question is asked first. Other requests are left to the window's dispatch.
void dispatch_sidebar_action(QuilleryApp& app, const sidebar_panel::SidebarAction& action);

// The left panel with the sidebar, over the left of the main viewport's work area, and its
// dispatch: the one call of the frame.
void draw_left_sidebar_panel(QuilleryApp& app);

}  // namespace ulvo_quillery::gui
