#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include "default_ignorable.h"
#include "fonts.hpp"
#include "headless.hpp"
#include "quillery_core/text.hpp"
#include "text_layout.hpp"
#include "wait_until.hpp"

using namespace ulvo_quillery;

namespace {

const fonts::Family kFamilies[] = {fonts::Family::Sans,   fonts::Family::Bold,        fonts::Family::Oblique,
                                   fonts::Family::Mono,   fonts::Family::BoldOblique, fonts::Family::MonoOblique};

}  // namespace

TEST(Fonts, EveryFamilyAndSizeHasTheSymbolsTheViewsPrint) {
    headless::Host host;
    const ImFontAtlas& atlas = *host.io().Fonts;
    const std::string symbols = "…★—·–✓↗→“”⌘Äé";
    // Latin beyond Latin-1 is not baked: the first frame that draws it brings it, at every size.
    const std::string extended = "ŁŒő";
    std::vector<ImFont*> all;
    for (fonts::Family family : kFamilies) {
        for (float size : fonts::baked_sizes(family)) {
            ImFont* font = fonts::find(atlas, family, size);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->FontSize, size);
            all.push_back(font);
            size_t pos = 0;
            while (pos < symbols.size()) {
                char32_t c = quillery_core::decode_utf8(symbols, pos);
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << static_cast<unsigned>(c) << " at " << size;
            }
        }
    }
    auto body = [&] {
        ImGui::Begin("extended");
        for (ImFont* font : all) {
            ImGui::PushFont(font);
            ImGui::TextUnformatted(extended.c_str());
            ImGui::PopFont();
        }
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    for (ImFont* font : all) {
        size_t pos = 0;
        while (pos < extended.size()) {
            const char32_t c = quillery_core::decode_utf8(extended, pos);
            EXPECT_FALSE(fonts::drawn_as_box(font, c)) << "U+" << std::hex << static_cast<unsigned>(c) << " in "
                                                       << font->ConfigData->Name;
        }
    }
}

// Every script a note may be written in, as the window draws it.
const std::string kScripts =
    "Latin café Œ, Greek αβγ Ωμέγα, Cyrillic Привет, maths ∑ ∞ ≈ √ ∫, CJK 日本語 中文 한국어 かな, "
    "Arabic العربية, Hebrew עברית, emoji 😀👍🎉❤";

TEST(Fonts, EveryScriptIsDrawnWithItsOwnGlyphsInEveryFamily) {
    headless::Host host;
    const ImFontAtlas& atlas = *host.io().Fonts;
    std::vector<ImFont*> drawn;
    for (fonts::Family family : kFamilies) drawn.push_back(fonts::find(atlas, family, 13));
    const std::string unassigned = "\xCD\xB8";  // U+0378: no face has it
    auto body = [&] {
        ImGui::Begin("scripts");
        for (ImFont* font : drawn) {
            ImGui::PushFont(font);
            ImGui::TextUnformatted(kScripts.c_str());
            ImGui::TextUnformatted(unassigned.c_str());
            ImGui::PopFont();
        }
        ImGui::End();
    };
    host.frame(body);  // draws with what the atlas has and queues the rest
    host.frame(body);
    for (ImFont* font : drawn) {
        const ImFontGlyph* question = font->FindGlyphNoFallback('?');
        ASSERT_NE(question, nullptr);
        size_t pos = 0;
        while (pos < kScripts.size()) {
            const char32_t c = quillery_core::decode_utf8(kScripts, pos);
            if (c == ' ' || c == ',') continue;
            const ImFontGlyph* glyph = fonts::glyph(font, c);
            ASSERT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<unsigned>(c) << " in " << font->ConfigData->Name;
            EXPECT_FALSE(fonts::drawn_as_box(font, c)) << "U+" << std::hex << static_cast<unsigned>(c);
            EXPECT_TRUE(glyph->U0 != question->U0 || glyph->V0 != question->V0) << "U+" << std::hex << static_cast<unsigned>(c);
            EXPECT_TRUE(glyph->Visible);
        }
        // A character no face has is the box: visible, and not a question mark.
        const ImFontGlyph* box = font->FindGlyphNoFallback(0x0378);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(fonts::drawn_as_box(font, 0x0378));
        EXPECT_TRUE(box->Visible);
        EXPECT_NE(box->U0, question->U0);
        EXPECT_EQ(font->FallbackGlyph->U0, box->U0);
        // Emoji have their glyphs under stand-ins: the lookup table stays below U+E000.
        EXPECT_LE(font->IndexLookup.Size, 0xE000);
    }
    // Characters come to the fonts that drew them, not to every font.
    const ImFont* untouched = fonts::find(atlas, fonts::Family::Sans, 30);
    EXPECT_EQ(untouched->FindGlyphNoFallback(0x65E5), nullptr);
}

TEST(Fonts, DefaultIgnorableCharactersDrawAndMeasureAsNothing) {
    headless::Host host;
    ImFont* font = fonts::find(*host.io().Fonts, fonts::Family::Sans, 13.5f);
    const std::string plain = "ab c";
    // Joiners, a variation selector, tag characters, a soft hyphen, a byte order mark.
    const std::string marked = "a\u200Db\u200C \uFE0Fc\U000E0067\U000E007F\u00AD\uFEFF";
    int plain_vertices = 0, marked_vertices = 0;
    auto body = [&] {
        ImGui::Begin("ignorable");
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImGui::PushFont(font);
        int at = list->VtxBuffer.Size;
        ImGui::TextUnformatted(plain.c_str());
        plain_vertices = list->VtxBuffer.Size - at;
        at = list->VtxBuffer.Size;
        ImGui::TextUnformatted(marked.c_str());
        marked_vertices = list->VtxBuffer.Size - at;
        ImGui::PopFont();
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    EXPECT_EQ(marked_vertices, plain_vertices);
    EXPECT_EQ(font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, marked.c_str()).x,
              font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, plain.c_str()).x);
    EXPECT_EQ(font->GetCharAdvance(0x00AD), 0.0f);  // the toolkit's own fields measure through the table
    for (char32_t c : {0x200D, 0xFE0F, 0xE0067}) EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
    EXPECT_LT(font->IndexLookup.Size, 0xE0000);

    // The editor measures them as nothing too.
    text_layout::GlyphAdvance advance;
    advance.table.assign(font->IndexAdvanceX.Data, font->IndexAdvanceX.Data + font->IndexAdvanceX.Size);
    advance.fallback = font->FallbackAdvanceX;
    for (char32_t c : {0x200D, 0xFE0F, 0xE0067, 0x00AD}) EXPECT_EQ(advance(c), 0.0f) << std::hex << static_cast<unsigned>(c);
    EXPECT_GT(advance('a'), 0.0f);
}

// The texture is kept up to date from the atlas's coverage pixels and the rows each change names,
// so every glyph's pixels must stay where its coordinates point and lie inside the named rows.
TEST(Fonts, RoomAndAddedGlyphsKeepEveryGlyphsPixelsWithinTheRowsNamed) {
    ImFontAtlas atlas;
    std::unique_ptr<fonts::Supply> supply = fonts::load(atlas);
    ImFont* font = fonts::find(atlas, fonts::Family::Sans, 13.5f);
    ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);
    // A glyph's coverage, read through its texture coordinates.
    auto pixels_of = [&](const ImFontGlyph& g) {
        const int x0 = static_cast<int>(std::lround(g.U0 * atlas.TexWidth));
        const int x1 = static_cast<int>(std::lround(g.U1 * atlas.TexWidth));
        const int y0 = static_cast<int>(std::lround(g.V0 * atlas.TexHeight));
        const int y1 = static_cast<int>(std::lround(g.V1 * atlas.TexHeight));
        std::vector<unsigned char> out;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) out.push_back(atlas.TexPixelsAlpha8[static_cast<size_t>(y) * atlas.TexWidth + x]);
        return out;
    };
    const ImFontGlyph& a = *font->FindGlyphNoFallback('a');
    const std::vector<unsigned char> a_before = pixels_of(a);
    const int old_height = atlas.TexHeight;

    std::optional<viewport::AtlasGrowth> room = supply->make_room();
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(room->height, old_height);
    EXPECT_EQ(room->old_height, old_height);
    EXPECT_EQ(room->height, atlas.TexHeight);
    EXPECT_EQ(room->alpha, atlas.TexPixelsAlpha8);
    EXPECT_EQ(room->first_row, 0);
    EXPECT_EQ(pixels_of(*font->FindGlyphNoFallback('a')), a_before);
    // Every glyph there is goes up with the new storage.
    int lowest = 0;
    for (const ImFont* f : atlas.Fonts)
        for (const ImFontGlyph& g : f->Glyphs) lowest = std::max(lowest, static_cast<int>(std::ceil(g.V1 * atlas.TexHeight)));
    EXPECT_GE(room->end_row, lowest);
    EXPECT_FALSE(supply->make_room().has_value()) << "room is made once";

    // The fallback faces are read on a worker meanwhile: the characters wait for them.
    const std::string cjk = "日本語中文";
    fonts::want(font, cjk);
    int first_row = atlas.TexHeight, end_row = 0;
    EXPECT_TRUE(quillery_test::wait_until([&] {
        if (std::optional<viewport::AtlasGrowth> growth = supply->grow(std::chrono::milliseconds(10000))) {
            EXPECT_EQ(growth->height, growth->old_height);
            first_row = std::min(first_row, growth->first_row);
            end_row = std::max(end_row, growth->end_row);
        }
        return !supply->pending();
    }));
    size_t pos = 0;
    while (pos < cjk.size()) {
        const char32_t c = quillery_core::decode_utf8(cjk, pos);
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(g, nullptr);
        const int top = static_cast<int>(std::lround(g->V0 * atlas.TexHeight));
        const int bottom = static_cast<int>(std::lround(g->V1 * atlas.TexHeight));
        EXPECT_GE(top, first_row);
        EXPECT_LT(bottom, end_row) << "the padding row below goes up too";
        const std::vector<unsigned char> px = pixels_of(*g);
        EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](unsigned char v) { return v > 0; }));
    }
    EXPECT_EQ(pixels_of(*font->FindGlyphNoFallback('a')), a_before);
}

namespace {

// The first `count` characters above U+FFFF that an installed face draws (scalable, not in
// colour: the faces the atlas falls back on), none of them default-ignorable.
std::vector<char32_t> astral_characters(std::size_t count) {
    std::vector<char32_t> out;
    if (!FcInit()) return out;
    FcPattern* all = FcPatternCreate();
    FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, FC_SCALABLE, FC_COLOR, nullptr);
    FcFontSet* set = FcFontList(nullptr, all, wanted);
    std::vector<FcCharSet*> charsets;
    for (int i = 0; set && i < set->nfont; i++) {
        FcCharSet* charset = nullptr;
        FcBool scalable = FcTrue, color = FcFalse;
        FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
        FcPatternGetBool(set->fonts[i], FC_COLOR, 0, &color);
        if (scalable && !color && FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
            charsets.push_back(charset);
    }
    for (char32_t c = 0x10000; c <= 0x3FFFF && out.size() < count; ++c) {
        if (quillery_default_ignorable(c)) continue;
        if (std::any_of(charsets.begin(), charsets.end(), [&](FcCharSet* cs) { return FcCharSetHasChar(cs, c); }))
            out.push_back(c);
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(all);
    return out;
}

}  // namespace

// Characters above U+FFFF are held under stand-ins, of which there are 2,048: those drawn longest
// ago give theirs back, so a character drawn after any number of others still gets its glyph.
TEST(Fonts, ACharacterAboveFfffDrawnAfterAnyNumberOfOthersGetsItsGlyph) {
    const std::vector<char32_t> chars = astral_characters(3001);
    ASSERT_EQ(chars.size(), 3001u) << "too few faces for characters above U+FFFF (fonts-symbola)";
    const char32_t sentinel = chars.back();
    for (const std::size_t before : {0, 2047, 2048, 3000}) {
        SCOPED_TRACE(before);
        ImFontAtlas atlas;
        std::unique_ptr<fonts::Supply> supply = fonts::load(atlas);
        supply->make_room();
        ImFont* font = fonts::find(atlas, fonts::Family::Sans, 13.5f);
        // Drawn some hundreds a frame, as scrolling through a note shows them.
        auto draw = [&](std::size_t from, std::size_t to) {
            std::string text;
            for (std::size_t i = from; i < to; i++) quillery_core::append_utf8(text, chars[i]);
            fonts::want(font, text);
            EXPECT_TRUE(quillery_test::wait_until([&] {
                supply->grow(std::chrono::milliseconds(10000));
                return !supply->pending();
            }));
        };
        for (std::size_t from = 0; from < before; from += 400) draw(from, std::min(before, from + 400));
        // Those drawn in the frame before keep theirs.
        const std::size_t recent = before > 0 ? before - 1 : 0;
        draw(3000, 3001);
        EXPECT_FALSE(fonts::drawn_as_box(font, sentinel));
        const ImFontGlyph* glyph = fonts::glyph(font, sentinel);
        ASSERT_NE(glyph, nullptr);
        EXPECT_TRUE(glyph->Visible);
        if (before > 0) {
            EXPECT_FALSE(fonts::drawn_as_box(font, chars[recent]));
        }
        // Within the bounds glyphs always had: the lookup table below U+E000, the texture's height.
        EXPECT_LE(font->IndexLookup.Size, 0xE000);
        EXPECT_LE(atlas.TexHeight, 8192);
        // The text editor measures them by their own widths.
        const std::unordered_map<char32_t, float> widths = fonts::stand_in_advances(font);
        ASSERT_TRUE(widths.count(sentinel));
        EXPECT_EQ(widths.at(sentinel), glyph->AdvanceX);
    }
}

// Drawn at every size of two families, 3,000 such characters fill the texture to its bound: the
// glyphs added so far then make way, and what is drawn next still gets its own.
TEST(Fonts, WhenTheTextureIsFullTheAddedGlyphsMakeWay) {
    const std::vector<char32_t> chars = astral_characters(3001);
    ASSERT_EQ(chars.size(), 3001u) << "too few faces for characters above U+FFFF (fonts-symbola)";
    ImFontAtlas atlas;
    std::unique_ptr<fonts::Supply> supply = fonts::load(atlas);
    supply->make_room();
    std::vector<ImFont*> all;
    for (const fonts::Family family : {fonts::Family::Sans, fonts::Family::Bold})
        for (const float size : fonts::baked_sizes(family)) all.push_back(fonts::find(atlas, family, size));
    int tallest = atlas.TexHeight;
    auto draw = [&](const std::vector<ImFont*>& fonts_drawn, std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; i++) quillery_core::append_utf8(text, chars[i]);
        for (ImFont* font : fonts_drawn) fonts::want(font, text);
        EXPECT_TRUE(quillery_test::wait_until([&] {
            if (std::optional<viewport::AtlasGrowth> growth = supply->grow(std::chrono::milliseconds(10000))) {
                EXPECT_LE(growth->first_row, growth->end_row);
                EXPECT_LE(growth->end_row, growth->height);
            }
            return !supply->pending();
        }));
        tallest = std::max(tallest, atlas.TexHeight);
    };
    for (std::size_t from = 0; from < 3000; from += 250) draw(all, from, from + 250);
    EXPECT_EQ(tallest, 8192) << "the texture reached its bound";
    ImFont* font = fonts::find(atlas, fonts::Family::Sans, 13.5f);
    draw({font}, 3000, 3001);
    EXPECT_FALSE(fonts::drawn_as_box(font, chars[3000]));
    // What the last frame drew is still there, at every size.
    for (ImFont* f : all) EXPECT_FALSE(fonts::drawn_as_box(f, chars[2999])) << f->ConfigData->Name;
    EXPECT_LE(atlas.TexHeight, 8192);
    for (ImFont* f : all) EXPECT_LE(f->IndexLookup.Size, 0xE000);
}

TEST(Fonts, FindPicksTheNearestBakedSize) {
    headless::Host host;
    const ImFontAtlas& atlas = *host.io().Fonts;
    EXPECT_EQ(fonts::find(atlas, fonts::Family::Sans, 13.5f)->FontSize, 13.5f);
    EXPECT_EQ(fonts::find(atlas, fonts::Family::Sans, 100)->FontSize, 30.0f);
    EXPECT_EQ(fonts::find(atlas, fonts::Family::Mono, 12.2f)->FontSize, 12.0f);
    // Families are told apart, not just sizes.
    EXPECT_NE(fonts::find(atlas, fonts::Family::Bold, 11), fonts::find(atlas, fonts::Family::Sans, 11));
    ImFontAtlas empty;
    EXPECT_EQ(fonts::find(empty, fonts::Family::Sans, 12), nullptr);
}

TEST(Fonts, MissingFaceIsAClearErrorAndLeavesTheAtlasAlone) {
    // Per process: test runs of other checkouts on the same machine share the temporary folder.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillery-fonts-missing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(fonts::kSystemFontDir) / "DejaVuSans.ttf", dir / "DejaVuSans.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    try {
        fonts::load(atlas, dir);
        FAIL() << "no error";
    } catch (const fonts::FontError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("DejaVuSans-Bold.ttf"), std::string::npos) << text;
        EXPECT_NE(text.find("fonts-dejavu-core"), std::string::npos) << text;
    }
    EXPECT_EQ(atlas.Fonts.Size, 1);
    std::filesystem::remove_all(dir);
}

TEST(HeadlessHost, RunsFramesWithScriptedInput) {
    headless::Host host;
    bool clicked = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("probe");
        if (ImGui::Button("Press me")) clicked = true;
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    host.mouse_move(ImVec2(30, 35));
    host.mouse_button(0, true);
    host.frame(body);
    host.mouse_button(0, false);
    host.frame(body);
    EXPECT_TRUE(clicked);
    EXPECT_GT(host.draw_data()->TotalVtxCount, 0);
}
