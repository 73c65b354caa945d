#include "glyph_demand.h"

#include <imgui_freetype.h>

#include <algorithm>

namespace {

bool build_with_freetype(ImFontAtlas* atlas) { return ImGuiFreeType::GetBuilderForFreeType()->FontBuilder_Build(atlas); }

// The key of `c` in `font` for the sets; none (~0) when the font is not in its atlas.
std::uint64_t slot_key(const ImFont* font, unsigned int c) {
    if (!font->ContainerAtlas || c > IM_UNICODE_CODEPOINT_MAX) return ~std::uint64_t{0};
    int slot = 0;
    const ImVector<ImFont*>& fonts = font->ContainerAtlas->Fonts;
    while (slot < fonts.Size && fonts[slot] != font) slot++;
    if (slot == fonts.Size) return ~std::uint64_t{0};
    // 21 bits are enough for any code point up to 0x10FFFF, so slot and character cannot overlap:
    // slot 1 with 0x41 gives 0x200041.
    return (static_cast<std::uint64_t>(slot) << 21) | c;
}

}  // namespace

QuilleryGlyphDemand::QuilleryGlyphDemand() {
    FontBuilder_Build = build_with_freetype;
    forget_stand_ins();
}

void QuilleryGlyphDemand::want(const ImFont* font, unsigned int c) {
    if (quillery_default_ignorable(c)) return;
    const std::uint64_t key = slot_key(font, c);
    if (key == ~std::uint64_t{0} || settled.count(key)) return;
    // The set keeps out duplicates while the vector keeps the order of first use.
    if (queued.insert(key).second) wanted.push_back({font, c});
}

void QuilleryGlyphDemand::settle(const ImFont* font, unsigned int c) {
    const std::uint64_t key = slot_key(font, c);
    if (key != ~std::uint64_t{0}) settled.insert(key);
}

void QuilleryGlyphDemand::unsettle(const ImFont* font, unsigned int c) { settled.erase(slot_key(font, c)); }

unsigned int QuilleryGlyphDemand::make_stand_in(unsigned int c) {
    if (unsigned int code = stand_in(c)) return code;
    if (free_stand_ins.empty()) return 0;
    const unsigned int code = free_stand_ins.back();
    free_stand_ins.pop_back();
    stand_ins.emplace(c, code);
    stand_in_owner[code - kFirstStandIn] = c;
    // Counts as drawn now, so release_stand_ins cannot take it back in the same round.
    stand_in_drawn[code - kFirstStandIn] = round;
    return code;
}

void QuilleryGlyphDemand::release_stand_ins(std::size_t count, std::vector<unsigned int>& released) {
    std::vector<unsigned int> idle;  // indices of stand-ins not drawn in this round
    for (unsigned int i = 0; i < kStandIns; i++)
        if (stand_in_owner[i] && stand_in_drawn[i] < round) idle.push_back(i);
    // Without this limit the partial sort would run past the end when fewer are idle than asked
    // for.
    count = std::min(count, idle.size());
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                      [&](unsigned int a, unsigned int b) { return stand_in_drawn[a] < stand_in_drawn[b]; });
    for (std::size_t k = 0; k < count; k++) {
        const unsigned int i = idle[k];
        stand_ins.erase(stand_in_owner[i]);
        stand_in_owner[i] = 0;
        free_stand_ins.push_back(kFirstStandIn + i);
        released.push_back(kFirstStandIn + i);
    }
}

void QuilleryGlyphDemand::forget_stand_ins() {
    stand_ins.clear();
    std::fill(stand_in_owner.begin(), stand_in_owner.end(), 0u);
    free_stand_ins.clear();
    // Pushed from high to low, so that the first one taken from the back is 0xD800.
    for (unsigned int i = kStandIns; i > 0; i--) free_stand_ins.push_back(kFirstStandIn + i - 1);
}

void QuilleryGlyphDemand::clear() {
    wanted.clear();
    queued.clear();
}

QuilleryGlyphDemand* quillery_glyph_demand(const ImFontAtlas* atlas) {
    // Only our builder carries this build function, so the cast is safe.
    if (!atlas || !atlas->FontBuilderIO || atlas->FontBuilderIO->FontBuilder_Build != build_with_freetype) return nullptr;
    return static_cast<QuilleryGlyphDemand*>(const_cast<ImFontBuilderIO*>(atlas->FontBuilderIO));
}
