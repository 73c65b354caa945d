// How process entry starts the window. The executable keeps the window and its libraries (GTK,
// GLFW, OpenGL, X11) in a module of its own that is loaded only here, so the command line starts
// without them; tests and benchmarks link the window directly.
#pragma once

#include <optional>
#include <string>

namespace ulvo_quillery::gui_launch {

// What the window is started with: the main window (or the first-run wizard) on `vault_path`,
// or, with `screenshots_out`, the screenshot run writing into that folder.
struct Request {
    std::string vault_path;
    std::optional<std::string> open_id;
    std::optional<std::string> search;
    std::optional<std::string> screenshots_out;
};

// Runs the window until it closes. Throws the window's errors, and, where the window's
// libraries cannot be loaded, an error naming the missing one.
void run(const Request& request);

}  // namespace ulvo_quillery::gui_launch
