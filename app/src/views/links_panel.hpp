// The links panel: the open note's outgoing links and backlinks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "preview_state.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::links_panel {

// Draws the "Links" heading and, in a scrolling area at most 320 points high, the outgoing links
// and the backlinks of `note_id`. The index is read when the note or `state.index_generation`
// changed since the last read, not on every frame; a failing read shows empty lists. Returns the
// note id of the link clicked this frame (the last one drawn when several were), or none.
std::optional<std::string> show_links_panel(LinksPanelState& state, const quillery_core::Vault& vault,
                                            std::string_view note_id);

}  // namespace ulvo_quillery::links_panel
