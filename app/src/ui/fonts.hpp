// The window's fonts: DejaVu Sans, Sans Bold, Sans Oblique, Sans Mono and, for the preview's
// dimmed lines, Sans Bold Oblique and Sans Mono Oblique from the system font folder, baked into the
// toolkit's font atlas at every size the views draw text in, with Latin characters from the start
// and every other character added when text that needs it is drawn: from DejaVu when it has the
// character, else from a fallback face fontconfig finds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>

#include "viewport.hpp"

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

// The glyphs on demand of an atlas filled by load(). Characters drawn or measured in one of the
// atlas's fonts while the font lacked them are queued (by the toolkit's text code, or by want());
// grow() adds them between frames. A character that no installed face has is drawn as a box.
// When the texture reaches its bound, the glyphs added so far make way and come back as they
// are drawn again, so the atlas never outgrows its memory.
// The atlas's coverage pixels (TexPixelsAlpha8) must stay in memory for it to grow: its texture
// is brought up to date from them. Dropping the supply leaves the atlas usable as it is; it just
// grows no more.
class Supply {
public:
    ~Supply();
    Supply(const Supply&) = delete;
    Supply& operator=(const Supply&) = delete;

    // Device pixels per point the atlas was rasterised at.
    float scale() const;
    // True when characters are queued.
    bool pending() const;
    // Adds queued characters to their fonts, for at most about `budget` (the rest stay queued for
    // the next call), and says what the atlas texture must take in. None when nothing was queued.
    // Call between frames, never inside one.
    std::optional<viewport::AtlasGrowth> grow(std::chrono::milliseconds budget = std::chrono::milliseconds(10));
    // Gives the atlas rows to grow into, so that adding glyphs later seldom makes the texture
    // anew (rows take memory only once glyphs are written there), and starts reading the
    // fallback faces on a worker; until it is done, characters DejaVu lacks stay queued. Says
    // what the texture must take in; none when there was nothing to do. Call once the texture
    // is made, between frames.
    std::optional<viewport::AtlasGrowth> make_room();

    struct Impl;

private:
    explicit Supply(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend std::unique_ptr<Supply> load(ImFontAtlas& atlas, const std::filesystem::path& dir, float scale,
                                        bool on_demand);
};

// Clears `atlas`, adds every family at every baked size from `dir` and builds the atlas (no GPU
// upload: the caller uploads the pixels). Glyphs are rasterised at `scale` device pixels per point
// while every metric stays in points, so that text drawn at a scaled frame buffer is crisp.
// Throws FontError when a face file is missing or cannot be read, before anything is added;
// std::runtime_error when the atlas cannot be built. `on_demand` false leaves the atlas with the
// characters it starts with (every other one drawn as the box): the peer that start-up is
// measured against.
std::unique_ptr<Supply> load(ImFontAtlas& atlas, const std::filesystem::path& dir = kSystemFontDir, float scale = 1,
                             bool on_demand = true);

// Queues the characters of `text` that `font` lacks, as drawing it would: for text measured
// with widths of our own rather than the toolkit's.
void want(const ImFont* font, std::string_view text);

// Changes whenever glyphs enter `atlas` or it is built anew: widths measured and kept under an
// older value may be stale.
std::uint64_t glyph_generation(const ImFontAtlas& atlas);

// The glyph `font` draws `c` with (characters above U+FFFF are held under a stand-in code
// point); null when it has none of its own yet.
const ImFontGlyph* glyph(const ImFont* font, char32_t c);

// The advances of the characters above U+FFFF that `font` has glyphs for (the toolkit's
// IndexAdvanceX holds them under their stand-ins).
std::unordered_map<char32_t, float> stand_in_advances(const ImFont* font);

// True when `font` draws `c` as the box for a character no face has (or has not got it yet).
bool drawn_as_box(const ImFont* font, char32_t c);

// The font of `family` baked nearest to `size` (the larger one on a tie). Null when `atlas` holds
// none of our fonts (it was not filled by load).
ImFont* find(const ImFontAtlas& atlas, Family family, float size);

// find() on the current context's atlas, falling back to the current font so that a caller never
// gets null inside a frame.
ImFont* get(Family family, float size);

}  // namespace ulvo_quillery::fonts
