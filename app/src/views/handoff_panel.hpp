// The terminal hand-off panel shown for notes tagged "term".
#pragma once

#include <cstdint>
#include <string_view>

namespace ulvo_quillery::handoff_panel {

// What the panel's buttons asked for in one frame; the window then calls
// terminal::open_terminal_ai_note or terminal::open_terminal_composer with the note's text and title.
enum class TerminalHandoffChoice : std::uint8_t { None = 0, AiPanel = 1, Composer = 2 };

// Draws the panel across the available width: "Terminal handoff", the note title (cut with "…"
// before the buttons), and "AI Panel" and "Composer" at the right end. Returns the button clicked
// this frame.
TerminalHandoffChoice show_terminal_handoff(std::string_view title);

}  // namespace ulvo_quillery::handoff_panel
