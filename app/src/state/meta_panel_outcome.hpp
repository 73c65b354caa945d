// What the metas panel reports to the window each frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <imgui.h>

namespace ulvo_quillery::meta_panel {

// The meta key or value field that has keyboard focus.
struct MetaFieldFocus {
    std::string text;  // the field's text after this frame's editing
    std::size_t row = 0;
    ImVec2 anchor;  // the field's left and bottom edges, where a completion popup opens
    float height = 0;  // the field's, over the anchor
    bool is_key = false;
};

// What the window has to do. `ticket` is set for OpenTicket only.
struct MetaPanelAction {
    enum class Kind { None, RowsChanged, OpenTicket, AttachTicket, PickTicket };
    Kind kind = Kind::None;
    std::string ticket;
    bool operator==(const MetaPanelAction&) const = default;
};

struct MetaPanelOutcome {
    std::optional<MetaFieldFocus> focus;
    MetaPanelAction action;
};

}  // namespace ulvo_quillery::meta_panel
