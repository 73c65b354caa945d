// The window's bottom bar: the product mark, the open vault's folder and the shortcut hints.
#pragma once

#include <string>

#include <imgui.h>

namespace ulvo_quillery::bottom_bar {

inline constexpr float kHeight = 28;

// The vault folder as the bar shows it: "/" separators, a long path cut at the front to its last
// 27 characters after "…".
std::string vault_pill_text(std::string root);

// Draws the bar along the bottom edge of the rectangle at `pos` of `size` (the main viewport).
void show(ImVec2 pos, ImVec2 size, const std::string& vault_root);

}  // namespace ulvo_quillery::bottom_bar
