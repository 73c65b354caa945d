#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fonts.hpp"
#include "headless.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

ImU32 col(ImGuiCol idx) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[idx]); }

// Every vertex colour the current window's draw list used from `from` on.
bool drew_colour(ImDrawList* list, int from, ImU32 colour) {
    for (int i = from; i < list->VtxBuffer.Size; i++)
        if (list->VtxBuffer[i].col == colour) return true;
    return false;
}

}  // namespace

TEST(Theme, InstallsPaletteSpacingAndTextStyles) {
    headless::Host host;
    theme::apply(host.context());
    ImGui::SetCurrentContext(host.context());
    const ImGuiStyle& style = ImGui::GetStyle();

    EXPECT_EQ(col(ImGuiCol_Text), theme::TEXT);
    EXPECT_EQ(col(ImGuiCol_TextDisabled), theme::TEXT_MUTED);
    EXPECT_EQ(col(ImGuiCol_WindowBg), theme::SURFACE);
    EXPECT_EQ(col(ImGuiCol_Border), theme::BORDER_STRONG);
    EXPECT_EQ(col(ImGuiCol_FrameBg), theme::SURFACE);
    EXPECT_EQ(col(ImGuiCol_FrameBgHovered), theme::SURFACE_HOVER);
    EXPECT_EQ(col(ImGuiCol_ButtonActive), theme::ACCENT_FILL);
    EXPECT_EQ(col(ImGuiCol_Header), theme::rgb(0x2D2D2D));
    EXPECT_EQ(col(ImGuiCol_TableRowBgAlt), theme::SURFACE);
    EXPECT_EQ(col(ImGuiCol_TextSelectedBg), theme::rgba(0xD4A5E8, 85));

    EXPECT_EQ(style.WindowPadding.x, 12);
    EXPECT_EQ(style.WindowPadding.y, 12);
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.ItemSpacing.y, 6);
    EXPECT_EQ(style.FramePadding.x, 10);
    EXPECT_EQ(style.FramePadding.y, 5);
    EXPECT_EQ(style.IndentSpacing, 16);
    EXPECT_EQ(style.FrameRounding, 4);
    EXPECT_EQ(style.WindowRounding, 6);
    EXPECT_EQ(style.PopupRounding, 6);
    // Untouched values stay at the dark preset.
    ImGuiStyle preset;
    EXPECT_EQ(style.ScrollbarSize, preset.ScrollbarSize);
    EXPECT_EQ(style.ItemInnerSpacing.x, preset.ItemInnerSpacing.x);

    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 13.5f);
    EXPECT_EQ(theme::font(theme::TextStyle::Small)->FontSize, 11);
    EXPECT_EQ(theme::font(theme::TextStyle::Heading)->FontSize, 16);
    EXPECT_EQ(theme::font(theme::TextStyle::Monospace), fonts::find(*ImGui::GetIO().Fonts, fonts::Family::Mono, 12.5f));
    EXPECT_EQ(theme::font(theme::TextStyle::Button)->FontSize, 12.5f);

    EXPECT_EQ(theme::widget_visuals(theme::WidgetState::Hovered).outline, theme::ACCENT_DEEP);
    EXPECT_EQ(theme::widget_visuals(theme::WidgetState::Open).button_fill, theme::rgb(0x2D2D2D));
    EXPECT_EQ(theme::widget_visuals(theme::WidgetState::Active).expansion, 1);
}

TEST(Theme, PlainLabelsDrawInTextAndOwnColoursStay) {
    headless::Host host;
    theme::apply(host.context());
    int before = 0;
    bool plain_text = false, own = false;
    auto body = [&] {
        ImGui::Begin("labels");
        ImDrawList* list = ImGui::GetWindowDrawList();
        before = list->VtxBuffer.Size;
        ImGui::TextUnformatted("plain");
        plain_text = drew_colour(list, before, theme::TEXT);
        before = list->VtxBuffer.Size;
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::WARN), "warned");
        own = drew_colour(list, before, theme::WARN) && !drew_colour(list, before, theme::TEXT);
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    EXPECT_TRUE(plain_text);
    EXPECT_TRUE(own);
}

TEST(Theme, PillAndTagChipLayOutTheirFrames) {
    headless::Host host;
    theme::apply(host.context());
    struct Case {
        std::string text;
        bool chip;
        std::string shown;
    };
    const Case cases[] = {{"x", false, "x"}, {"Saved", false, "Saved"}, {"term", true, "#term"}, {"", true, "#"},
                          {" #a ", true, "# #a "}};
    for (const Case& c : cases) {
        ImVec2 size;
        bool outline = false, fill = false, text = false;
        auto body = [&] {
            ImGui::Begin("pills");
            ImDrawList* list = ImGui::GetWindowDrawList();
            int before = list->VtxBuffer.Size;
            if (c.chip) theme::tag_chip(c.text);
            else theme::pill(c.text, theme::ACCENT_FILL, theme::ACCENT_LIGHT);
            size = ImGui::GetItemRectSize();
            outline = drew_colour(list, before, c.chip ? theme::ACCENT_DEEP : theme::BORDER_STRONG);
            fill = drew_colour(list, before, theme::ACCENT_FILL);
            text = drew_colour(list, before, theme::ACCENT_LIGHT);
            ImGui::End();
        };
        host.frame(body);
        host.frame(body);
        ImFont* font = c.chip ? fonts::get(fonts::Family::Sans, 10) : fonts::get(fonts::Family::Bold, 11);
        ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, c.shown.c_str());
        ImVec2 margin = c.chip ? ImVec2(5, 1) : ImVec2(8, 2);
        EXPECT_FLOAT_EQ(size.x, text_size.x + 2 * margin.x) << c.text;
        EXPECT_FLOAT_EQ(size.y, text_size.y + 2 * margin.y) << c.text;
        EXPECT_TRUE(outline && fill) << c.text;
        EXPECT_EQ(text, !c.shown.empty()) << c.text;
    }
}

TEST(Theme, PillOfOneCharacterHasRoundEnds) {
    headless::Host host;
    theme::apply(host.context());
    // The solid fill's leftmost points: one point on a round end, a vertical run on a straight one.
    float left = 0, top = 0, bottom = 0;
    bool found = false;
    auto body = [&] {
        ImGui::Begin("pill");
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        theme::pill("x", theme::ACCENT_FILL, theme::ACCENT_LIGHT);
        found = false;
        for (int i = before; i < list->VtxBuffer.Size; i++) {
            const ImDrawVert& v = list->VtxBuffer[i];
            if (v.col != theme::ACCENT_FILL) continue;
            if (!found || v.pos.x < left - 0.01f) {
                left = v.pos.x;
                top = bottom = v.pos.y;
                found = true;
            } else if (v.pos.x < left + 0.01f) {
                top = std::min(top, v.pos.y);
                bottom = std::max(bottom, v.pos.y);
            }
        }
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    ASSERT_TRUE(found);
    EXPECT_LT(bottom - top, 0.5f) << "straight end of " << bottom - top << " px";
}
