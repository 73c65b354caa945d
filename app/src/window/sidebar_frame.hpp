// The left panel's sidebar within the main window's frame: the shown notes for the filter, the
// sidebar's drawing with the window's values, the save of the open folders, and the carrying-out
// of the requests that exist so far.
#pragma once

#include <functional>
#include <vector>

#include "quillery_app.hpp"
#include "sidebar_panel.hpp"

namespace ulvo_quillery::gui {

// The shown notes for the sidebar's filter text: all note summaries while the text is blank, else
// those among the search hits of the trimmed text (at most 500), in the note list's order; all of
// them when the search fails. The search runs on a worker with its own connection, again only
// when the trimmed text or the note list changes; until the newest hits arrive the last ones stay
// shown (the whole list before the first), and the frame never waits.
const std::vector<quillery_core::NoteSummary>& sidebar_shown_notes(QuilleryApp& app);
// The same over explicit values, keeping its hits in `cache`; `wake` is called from the worker
// when hits are ready.
const std::vector<quillery_core::NoteSummary>& filter_shown_notes(sidebar_panel::SidebarState::FilterCache& cache,
                                                                  quillery_core::Vault& vault,
                                                                  const std::vector<quillery_core::NoteSummary>& summaries,
                                                                  std::uint64_t list_generation,
                                                                  const std::string& filter_text,
                                                                  const std::function<void()>& wake = {});
// The filter text is not blank and the hits of its newest search have not arrived yet.
bool sidebar_filter_pending(const QuilleryApp& app);

// Draws the sidebar into the current window (the left panel's content) with the window's values,
// saves ui-state.json when a folder was opened or closed (errors dropped), reloads the note list
// when the sort changed, and returns the frame's request. The shown notes it was made against stay
// available through sidebar_shown_notes until the note list or the filter changes.
sidebar_tree::SidebarAction sidebar_panel_frame(QuilleryApp& app);

// Carries out a sidebar request through QuilleryApp::dispatch_sidebar, against the notes the
// sidebar showed.
void dispatch_sidebar_action(QuilleryApp& app, const sidebar_tree::SidebarAction& action);

}  // namespace ulvo_quillery::gui
