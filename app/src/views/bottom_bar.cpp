/*
 * Draws a one-row strip at the bottom of a given rectangle: a bold mark, two pills and, at the
 * right, the shortcut hints. The second pill's text goes through vault_pill_text, which bounds its
 * length. Nothing is kept between frames.
 */
#include "bottom_bar.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "fonts.hpp"
#include "theme.hpp"

namespace ulvo_quillery::bottom_bar {

std::string vault_pill_text(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<size_t> starts;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others start one; cutting
    // at a recorded start never splits a character.
    for (size_t i = 0; i < text.size(); i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // 28 characters stay whole, as "…" plus 27 would be no shorter; with 29 the cut is at
    // starts[2], dropping two characters.
    if (starts.size() >= 29) return "…" + text.substr(starts[starts.size() - 27]);
    return text;
}

void show(ImVec2 pos, ImVec2 size, const std::string& vault_root) {
    theme::begin_panel("##bottombar", ImVec2(pos.x, pos.y + size.y - kHeight), ImVec2(size.x, kHeight),
                       theme::PAGE_BG, theme::BORDER, ImVec2(12, 4));
    const float row_h = kHeight - 8;
    // The row is 20 px high below 4 px of padding, so a 16 px pill is placed at y = 6.
    auto centre = [&](float h) { ImGui::SetCursorPosY(4 + (row_h - h) * 0.5f); };
    ImGui::PushFont(fonts::get(fonts::Family::Bold, 11));
    centre(ImGui::GetTextLineHeight());
    ImGui::TextColored(theme::v4(theme::ACCENT), "ULVO");
    ImGui::PopFont();
    ImGui::SameLine();
    centre(16);
    theme::pill("Vault", theme::SURFACE, theme::TEXT_MUTED);
    ImGui::SameLine();
    centre(16);
    theme::pill(vault_pill_text(vault_root), theme::ACCENT_FILL, theme::ACCENT_LIGHT);
    const char* hints = "Ctrl+K palette · Ctrl+P preview · Ctrl+S save · Ctrl+click [[link]]";
    ImFont* small = fonts::get(fonts::Family::Sans, 10.5f);
    const float w = small->CalcTextSizeA(10.5f, FLT_MAX, 0, hints).x;
    // In a window 1000 px wide, hints 400 px wide start at 588 and end 12 px before the right
    // edge.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowWidth() - 12 - w));
    ImGui::PushFont(small);
    centre(ImGui::GetTextLineHeight());
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", hints);
    ImGui::PopFont();
    ImGui::End();
}

}  // namespace ulvo_quillery::bottom_bar
