#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "fonts.hpp"
#include "headless.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

// Every vertex colour the current window's draw list used from `from` on.
bool drew_colour(ImDrawList* list, int from, ImU32 colour) {
    for (int i = from; i < list->VtxBuffer.Size; i++)
        if (list->VtxBuffer[i].col == colour) return true;
    return false;
}

}  // namespace

// A themed window as it shows: its fill, its items 12 points inside it and 8 apart across or 6
// down, a button's fill as the pointer rests on it and presses it, and the text styles' sizes in
// their order.
TEST(Theme, AThemedWindowShowsItsFillSpacingAndButtonStates) {
    headless::Host host;
    theme::apply(host.context());
    ImDrawList* list = nullptr;
    int from = 0;
    ImVec2 window_pos;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("themed", nullptr, ImGuiWindowFlags_NoTitleBar);
        window_pos = ImGui::GetWindowPos();
        list = ImGui::GetWindowDrawList();
        from = list->VtxBuffer.Size;
        ImGui::Button("One");
        ImGui::SameLine();
        ImGui::Button("Two");
        ImGui::Button("Three");
        ImGui::End();
    };
    host.mouse_move(ImVec2(700, 700));
    host.frame(body);
    host.frame(body);
    EXPECT_EQ(list->VtxBuffer[0].col, theme::SURFACE) << "a window's first vertices are its fill";
    const std::optional<headless::Item> one = host.item("One"), two = host.item("Two"), three = host.item("Three");
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->min.x - window_pos.x, 12);
    EXPECT_EQ(one->min.y - window_pos.y, 12);
    EXPECT_EQ(two->min.x - one->max.x, 8);
    EXPECT_NEAR(three->min.y - one->max.y, 6, 0.5f) << "the toolkit puts a new line on a whole point";
    EXPECT_EQ(three->min.x, one->min.x);

    const ImU32 idle = theme::widget_visuals(theme::WidgetState::Inactive).button_fill;
    const ImU32 hovered = theme::widget_visuals(theme::WidgetState::Hovered).button_fill;
    EXPECT_TRUE(drew_colour(list, from, idle) && !drew_colour(list, from, hovered) &&
                !drew_colour(list, from, theme::ACCENT_FILL));
    host.mouse_move(one->centre());
    host.frame(body);
    EXPECT_TRUE(drew_colour(list, from, hovered)) << "resting on it";
    host.mouse_button(0, true);
    host.frame(body);
    EXPECT_TRUE(drew_colour(list, from, theme::ACCENT_FILL)) << "pressed";
    host.mouse_button(0, false);
    host.frame(body);

    ImGui::SetCurrentContext(host.context());
    const float body_size = ImGui::GetIO().FontDefault->FontSize;
    EXPECT_LT(theme::font(theme::TextStyle::Small)->FontSize, body_size);
    EXPECT_LT(body_size, theme::font(theme::TextStyle::Heading)->FontSize);
    const ImFont* mono = theme::font(theme::TextStyle::Monospace);
    EXPECT_EQ(mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, "iii").x, mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, "WWW").x)
        << "code is drawn in a fixed-width face";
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

// A pill or a tag chip frames its text: filled and outlined, the text inside the frame with room
// on every side and as much on the left as on the right, a chip's text led by "#", and a longer
// text gives a wider frame of the same height.
TEST(Theme, PillAndTagChipFrameTheirText) {
    headless::Host host;
    theme::apply(host.context());
    struct Shown {
        ImVec2 min, max;       // the frame
        ImVec2 text_min, text_max;  // the text's glyphs
        bool outline = false, fill = false;
        int glyphs = 0;
    };
    auto show = [&](const std::string& text, bool chip) {
        Shown out;
        const ImU32 text_colour = chip ? theme::ACCENT_LIGHT : theme::TEXT_BRIGHT;
        auto body = [&] {
            ImGui::SetNextWindowSize(ImVec2(400, 200));  // room for every text: nothing clipped
            ImGui::Begin("pills");
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            if (chip) theme::tag_chip(text);
            else theme::pill(text, theme::ACCENT_FILL, text_colour);
            out = Shown{ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX)};
            out.outline = drew_colour(list, before, chip ? theme::ACCENT_DEEP : theme::BORDER_STRONG);
            out.fill = drew_colour(list, before, theme::ACCENT_FILL);
            for (int i = before; i < list->VtxBuffer.Size; i++) {
                const ImDrawVert& v = list->VtxBuffer[i];
                if (v.col != text_colour) continue;
                out.glyphs++;
                out.text_min = ImVec2(std::min(out.text_min.x, v.pos.x), std::min(out.text_min.y, v.pos.y));
                out.text_max = ImVec2(std::max(out.text_max.x, v.pos.x), std::max(out.text_max.y, v.pos.y));
            }
            ImGui::End();
        };
        host.frame(body);
        host.frame(body);
        return out;
    };
    for (const bool chip : {false, true}) {
        for (const std::string text : {"x", "Saved", "term"}) {
            SCOPED_TRACE(text + (chip ? " chip" : " pill"));
            const Shown s = show(text, chip);
            EXPECT_TRUE(s.outline && s.fill);
            ASSERT_GT(s.glyphs, 0);
            EXPECT_GT(s.text_min.x, s.min.x);
            EXPECT_LT(s.text_max.x, s.max.x);
            EXPECT_GE(s.text_min.y, s.min.y);
            EXPECT_LE(s.text_max.y, s.max.y);
            EXPECT_NEAR(s.text_min.x - s.min.x, s.max.x - s.text_max.x, 2.0f) << "the text stands in the middle";
        }
        const Shown shorter = show("ab", chip), longer = show("abcdef", chip);
        EXPECT_GT(longer.max.x - longer.min.x, shorter.max.x - shorter.min.x);
        EXPECT_EQ(longer.max.y - longer.min.y, shorter.max.y - shorter.min.y);
    }
    // A chip's text is its tag led by "#": an empty tag still shows one, and a tag of "#term"
    // shows one more than "term".
    EXPECT_GT(show("", true).glyphs, 0);
    const Shown term = show("term", true), hash_term = show("#term", true);
    EXPECT_LT(term.max.x - term.min.x, hash_term.max.x - hash_term.min.x);
    EXPECT_EQ(show("", false).glyphs, 0) << "an empty pill has no text";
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
