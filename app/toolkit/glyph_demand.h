// Glyphs on demand: the characters text was drawn or measured in while its font lacked them,
// remembered per atlas so that the fonts layer can add them between frames.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "default_ignorable.h"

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
    // (font slot, codepoint) drawn as the font's fallback box without an entry of their own in
    // its lookup table (which would grow to that code point): never queued again.
    std::unordered_set<std::uint64_t> settled;

    // A character above U+FFFF has its glyphs entered under a stand-in: a code point of the
    // surrogate range, which decoded text never holds. A font's lookup table takes 8 bytes for
    // every code point below its highest glyph; with stand-ins it stays below U+E000 rather than
    // reaching up to U+1F600 (1 MB) or to a tag character (7 MB). The same stand-in serves every
    // font of the atlas. When all are taken, the least recently drawn characters give theirs back
    // (release_stand_ins), so any number of such characters can be drawn over time.
    static constexpr unsigned int kFirstStandIn = 0xD800, kStandIns = 0x800;
    std::unordered_map<unsigned int, unsigned int> stand_ins;
    std::vector<unsigned int> stand_in_owner = std::vector<unsigned int>(kStandIns, 0);  // by stand-in; 0: free
    // When each stand-in was last drawn, counted in `round`s: the number of times glyphs were
    // added (Supply::grow), so "drawn in this round" means drawn since glyphs were last added.
    std::vector<std::uint64_t> stand_in_drawn = std::vector<std::uint64_t>(kStandIns, 0);
    std::uint64_t round = 1;
    std::vector<unsigned int> free_stand_ins;  // taken from the back
    // Bumped whenever glyphs leave a font (a stand-in given back, the atlas started over): widths
    // kept from before may belong to other characters now.
    std::uint64_t removals = 0;

    // Queues `c` (the character itself, never its stand-in) for `font` unless it is queued or
    // settled already, or it is a default-ignorable character (drawn as nothing, so never looked
    // up).
    void want(const ImFont* font, unsigned int c);
    // Marks `c` of `font` settled, or no longer so.
    void settle(const ImFont* font, unsigned int c);
    void unsettle(const ImFont* font, unsigned int c);
    // Empties the queue.
    void clear();
    // The stand-in of `c` (above U+FFFF), or 0 when it has none.
    unsigned int stand_in(unsigned int c) const {
        auto it = stand_ins.find(c);
        return it == stand_ins.end() ? 0 : it->second;
    }
    // The stand-in of `c`, noted as drawn in this round; 0 when it has none.
    unsigned int stand_in_drawn_now(unsigned int c) {
        auto it = stand_ins.find(c);
        if (it == stand_ins.end()) return 0;
        stand_in_drawn[it->second - kFirstStandIn] = round;
        return it->second;
    }
    // The stand-in of `c`, given one when it has none yet; 0 when every stand-in is taken.
    unsigned int make_stand_in(unsigned int c);
    // Takes back up to `count` stand-ins, least recently drawn first, of characters not drawn in
    // this round; their codes are appended to `released`. Their glyphs are the caller's to remove.
    void release_stand_ins(std::size_t count, std::vector<unsigned int>& released);
    // Every stand-in free again.
    void forget_stand_ins();
};

// The demand behind `atlas`, or null when the atlas does not take part.
QuilleryGlyphDemand* quillery_glyph_demand(const ImFontAtlas* atlas);

// The code point under which `font` holds the glyph of `c`: its stand-in above U+FFFF in an
// atlas that takes part (none yet: `c` itself, drawn as the fallback box).
inline unsigned int quillery_glyph_code(const ImFont* font, unsigned int c) {
    if (c <= 0xFFFF) return c;
    const QuilleryGlyphDemand* demand = quillery_glyph_demand(font->ContainerAtlas);
    const unsigned int code = demand ? demand->stand_in(c) : 0;
    return code ? code : c;
}

// Notes that `c` is drawn or measured in `font`: queued when the font lacks it, its stand-in
// marked as in use. Returns the code point to look its glyph up by (quillery_glyph_code).
inline unsigned int quillery_glyph_drawn(const ImFont* font, unsigned int c) {
    unsigned int code = c;
    if (c > 0xFFFF) {
        QuilleryGlyphDemand* demand = quillery_glyph_demand(font->ContainerAtlas);
        const unsigned int stand_in = demand ? demand->stand_in_drawn_now(c) : 0;
        if (stand_in) code = stand_in;
    }
    if (code < static_cast<unsigned int>(font->IndexLookup.Size) && font->IndexLookup.Data[code] != static_cast<ImWchar>(-1))
        return code;
    if (QuilleryGlyphDemand* demand = quillery_glyph_demand(font->ContainerAtlas)) demand->want(font, c);
    return code;
}
