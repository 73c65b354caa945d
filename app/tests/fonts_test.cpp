#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "fonts.hpp"
#include "headless.hpp"
#include "quillery_core/text.hpp"

using namespace ulvo_quillery;

namespace {

const fonts::Family kFamilies[] = {fonts::Family::Sans,   fonts::Family::Bold,        fonts::Family::Oblique,
                                   fonts::Family::Mono,   fonts::Family::BoldOblique, fonts::Family::MonoOblique};

}  // namespace

TEST(Fonts, EveryFamilyAndSizeHasTheSymbolsTheViewsPrint) {
    headless::Host host;
    const ImFontAtlas& atlas = *host.io().Fonts;
    const std::string symbols = "…★—·–✓↗→“”⌘ÄéŁ";
    for (fonts::Family family : kFamilies) {
        for (float size : fonts::baked_sizes(family)) {
            ImFont* font = fonts::find(atlas, family, size);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->FontSize, size);
            size_t pos = 0;
            while (pos < symbols.size()) {
                char32_t c = quillery_core::decode_utf8(symbols, pos);
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << static_cast<unsigned>(c) << " at " << size;
            }
        }
    }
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
