// Glyphs on demand: the characters text was drawn or measured in while its font lacked them,
// remembered per atlas so that the fonts layer can add them between frames.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

// An atlas's font builder (FreeType, as the default) that also holds the atlas's wanted
// characters; an atlas takes part when its FontBuilderIO points at one.
struct QuilleryGlyphDemand : ImFontBuilderIO {
    struct Want {
        const ImFont* font;
        unsigned int codepoint;
    };

    QuilleryGlyphDemand();

    std::vector<Want> wanted;              // in the order they were first drawn
    std::unordered_set<std::uint64_t> queued;  // (font slot, codepoint) of `wanted`

    // Queues `c` for `font` unless the font has it or it is queued already.
    void want(const ImFont* font, unsigned int c);
    // Empties the queue.
    void clear();
};

// The demand behind `atlas`, or null when the atlas does not take part.
QuilleryGlyphDemand* quillery_glyph_demand(const ImFontAtlas* atlas);

// Notes that `c` is drawn or measured in `font`: queued when the font lacks it.
inline void quillery_glyph_drawn(const ImFont* font, unsigned int c) {
    if (c < static_cast<unsigned int>(font->IndexLookup.Size) && font->IndexLookup.Data[c] != static_cast<ImWchar>(-1))
        return;
    if (QuilleryGlyphDemand* demand = quillery_glyph_demand(font->ContainerAtlas)) demand->want(font, c);
}
