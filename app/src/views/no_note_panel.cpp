/*
 * Stacks the logo or a text mark, a title, a hint and a button as a centred column in the current
 * window, keeping nothing between frames.
 */
#include "no_note_panel.hpp"

#include <algorithm>

#include <imgui.h>

#include "fonts.hpp"
#include "theme.hpp"

namespace ulvo_quillery::no_note_panel {

bool show_no_note_panel(const std::optional<viewport::Texture>& logo) {
    const float w = ImGui::GetWindowWidth();
    // Sets the x of the next item, so it must come right before it, with the text measured in the
    // font that draws it. A 140 wide item in a 400 wide window starts at 130; one wider than the
    // window starts at 0.
    auto centred = [&](float item_w) { ImGui::SetCursorPosX(std::max(0.0f, (w - item_w) * 0.5f)); };
    ImGui::Dummy(ImVec2(0, 48));
    if (logo) {
        const viewport::TextureData& t = **logo;
        // The height is fixed and the width keeps the proportions: 200 x 100 becomes 280 x 140. A
        // height of 0 divides by 1.
        const ImVec2 size(140.0f * static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1)), 140);
        centred(size.x);
        ImGui::Image(t.id, size);
    } else {
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 30));
        centred(ImGui::CalcTextSize("ULVO").x);
        ImGui::TextColored(theme::v4(theme::ACCENT), "ULVO");
        ImGui::PopFont();
    }
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 18));
    centred(ImGui::CalcTextSize("Quillery").x);
    ImGui::TextColored(theme::v4(theme::TEXT), "Quillery");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 12));
    const char* hint = "Local knowledge vault — pick a note, press Ctrl+K, or create one.";
    centred(ImGui::CalcTextSize(hint).x);
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", hint);
    ImGui::Dummy(ImVec2(0, 20));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT_LIGHT);
    ImGui::PushStyleColor(ImGuiCol_Button, theme::ACCENT_FILL);
    ImGui::PushStyleColor(ImGuiCol_Border, theme::ACCENT_DEEP);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    centred(ImGui::CalcTextSize("New note").x + 2 * pad.x);
    const bool create = ImGui::Button("New note");
    ImGui::PopStyleColor(3);
    return create;
}

}  // namespace ulvo_quillery::no_note_panel
