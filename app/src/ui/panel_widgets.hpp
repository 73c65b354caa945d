// Small widgets the panels share: a clickable link-style text, and keeping a single-line text
// field honest about outside edits and Escape.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace ulvo_quillery::ui {

// Text drawn like a link at the cursor: `text` in `color` with `font` (the current font when
// null), underlined and with the hand cursor while hovered. True when clicked this frame.
bool link_text(std::string_view text, ImU32 color, ImFont* font = nullptr);

// Text in `color` with `font`, not clickable.
void colored_text(std::string_view text, ImU32 color, ImFont* font = nullptr);

// A single-line field with a hint over `text`, `width` points wide: widgets::text_field (Escape
// keeps what was typed). True when the user changed the text this frame.
bool text_field(const char* id, const char* hint, std::string& text, float width);

}  // namespace ulvo_quillery::ui
