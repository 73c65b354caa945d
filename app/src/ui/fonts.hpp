// The window's fonts: DejaVu Sans, Sans Bold, Sans Oblique, Sans Mono and, for the preview's
// dimmed lines, Sans Bold Oblique and Sans Mono Oblique from the system font folder, baked once into the toolkit's font atlas at every size the views draw text in.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include <imgui.h>

namespace ulvo_quillery::fonts {

enum class Family { Sans, Bold, Oblique, Mono, BoldOblique, MonoOblique };

// Where Debian's fonts-dejavu packages put the faces.
inline const char* const kSystemFontDir = "/usr/share/fonts/truetype/dejavu";

// A font face that is not there (or not readable as a font). The text names the file and the
// packages that bring it.
struct FontError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The sizes (points) at which `family` is baked, ascending.
std::span<const float> baked_sizes(Family family);

// Clears `atlas`, adds every family at every baked size from `dir` and builds the atlas (no GPU
// upload: the caller uploads the pixels). Throws FontError when a face file is missing or cannot
// be read, before anything is added; std::runtime_error when the atlas cannot be built.
void load(ImFontAtlas& atlas, const std::filesystem::path& dir = kSystemFontDir);

// The font of `family` baked nearest to `size` (the larger one on a tie). Null when `atlas` holds
// none of our fonts (it was not filled by load).
ImFont* find(const ImFontAtlas& atlas, Family family, float size);

// find() on the current context's atlas, falling back to the current font so that a caller never
// gets null inside a frame.
ImFont* get(Family family, float size);

}  // namespace ulvo_quillery::fonts
