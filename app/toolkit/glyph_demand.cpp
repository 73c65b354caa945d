#include "glyph_demand.h"

#include <imgui_freetype.h>

namespace {

bool build_with_freetype(ImFontAtlas* atlas) { return ImGuiFreeType::GetBuilderForFreeType()->FontBuilder_Build(atlas); }

// The key of `c` in `font` for the sets; none (~0) when the font is not in its atlas.
std::uint64_t slot_key(const ImFont* font, unsigned int c) {
    if (!font->ContainerAtlas || c > IM_UNICODE_CODEPOINT_MAX) return ~std::uint64_t{0};
    int slot = 0;
    const ImVector<ImFont*>& fonts = font->ContainerAtlas->Fonts;
    while (slot < fonts.Size && fonts[slot] != font) slot++;
    if (slot == fonts.Size) return ~std::uint64_t{0};
    return (static_cast<std::uint64_t>(slot) << 21) | c;
}

}  // namespace

QuilleryGlyphDemand::QuilleryGlyphDemand() { FontBuilder_Build = build_with_freetype; }

void QuilleryGlyphDemand::want(const ImFont* font, unsigned int c) {
    if (quillery_default_ignorable(c)) return;
    const std::uint64_t key = slot_key(font, c);
    if (key == ~std::uint64_t{0} || settled.count(key)) return;
    if (queued.insert(key).second) wanted.push_back({font, c});
}

void QuilleryGlyphDemand::settle(const ImFont* font, unsigned int c) {
    const std::uint64_t key = slot_key(font, c);
    if (key != ~std::uint64_t{0}) settled.insert(key);
}

unsigned int QuilleryGlyphDemand::make_stand_in(unsigned int c) {
    if (unsigned int code = stand_in(c)) return code;
    if (stand_ins.size() >= kStandIns) return 0;
    const unsigned int code = kFirstStandIn + static_cast<unsigned int>(stand_ins.size());
    stand_ins.emplace(c, code);
    return code;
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
