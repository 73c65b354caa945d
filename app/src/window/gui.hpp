// The windowed application's start functions.
#pragma once

#include <optional>
#include <string>

#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

inline constexpr const char* kWindowTitle = "Ulvo Quillery";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 720;

// Runs the main window on the calling thread until it closes, on the vault folder `vault_path`,
// opening note `open_id` or the palette with `search` at start. A folder that is not a usable
// vault shows the first-run wizard. Throws the windowing error (with a hint for a
// software-rendered start) when the native window cannot be started.
void run(const std::string& vault_path, const std::optional<std::string>& open_id,
         const std::optional<std::string>& search);

// Creates or opens the vault, rebuilds its index and runs the window with the screenshot driver,
// which writes its images into `out_dir` and closes the window after the last one. Throws the
// vault's error before any window opens, or the windowing error.
void run_demo_screenshots(const std::string& vault_path, const std::string& out_dir);

}  // namespace ulvo_quillery::gui
