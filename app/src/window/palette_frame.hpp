// The command palette's step of the main window's frame, and the palette's commands.
#pragma once

#include "palette_rows.hpp"
#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

// While the palette is open: Escape, the arrow keys, the "Command Palette" window and what its
// outcome asks for (a note opened, a command run, a note made from a template).
void palette_frame(QuilleryApp& app);

// Runs a command row of the palette through the command table, as the palette's route.
void run_palette_command(QuilleryApp& app, command_ids::CommandId command);

}  // namespace ulvo_quillery::gui
