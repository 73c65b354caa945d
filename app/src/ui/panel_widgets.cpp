/*
 * Draws the panels' small text widgets in the current window. The link is built from the toolkit's
 * internal item calls, in the order measure, reserve space, test the pointer, paint, while the
 * plain text and the field rely on ready-made widgets.
 */
#include "panel_widgets.hpp"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>
#include <toolkit_version.h>
#include <misc/cpp/imgui_stdlib.h>

#include "widgets.hpp"

namespace ulvo_quillery::ui {

bool link_text(std::string_view text, ImU32 color, ImFont* font) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    if (!font) font = ImGui::GetFont();
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The id comes from the text itself, so two links with the same text in one window need
    // different ID scopes around them.
    const ImGuiID id = window->GetID(begin, end);
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, begin, end);
    // Read before ItemSize, which moves the cursor past the text.
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(rect, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        window->DrawList->AddLine(ImVec2(rect.Min.x, rect.Max.y - 1), ImVec2(rect.Max.x, rect.Max.y - 1), color, 1.0f);
    }
    window->DrawList->AddText(font, font->FontSize, pos, color, begin, end);
    return pressed;
}

void colored_text(std::string_view text, ImU32 color, ImFont* font) {
    // A null font skips both the push and the pop, so the font stack stays balanced.
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

bool text_field(const char* id, const char* hint, std::string& text, float width) {
    return widgets::text_field(id, text, {.hint = hint, .width = width}).changed;
}

}  // namespace ulvo_quillery::ui
