// The terminal hand-off panel shown for notes tagged "term".
#pragma once

#include <cstdint>

namespace ulvo_quillery::handoff_panel {

// What the panel's buttons asked for in one frame; the window then calls
// terminal::open_terminal_ai_note or terminal::open_terminal_composer with the note's text and title.
enum class TerminalHandoffChoice : std::uint8_t { None = 0, AiPanel = 1, Composer = 2 };

}  // namespace ulvo_quillery::handoff_panel
