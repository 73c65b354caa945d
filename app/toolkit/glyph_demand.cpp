#include "glyph_demand.h"

#include <imgui_freetype.h>

namespace {

bool build_with_freetype(ImFontAtlas* atlas) { return ImGuiFreeType::GetBuilderForFreeType()->FontBuilder_Build(atlas); }

}  // namespace

QuilleryGlyphDemand::QuilleryGlyphDemand() { FontBuilder_Build = build_with_freetype; }

void QuilleryGlyphDemand::want(const ImFont* font, unsigned int c) {
    if (!font->ContainerAtlas || c > IM_UNICODE_CODEPOINT_MAX) return;
    int slot = 0;
    const ImVector<ImFont*>& fonts = font->ContainerAtlas->Fonts;
    while (slot < fonts.Size && fonts[slot] != font) slot++;
    if (slot == fonts.Size) return;
    if (queued.insert((static_cast<std::uint64_t>(slot) << 21) | c).second) wanted.push_back({font, c});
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
