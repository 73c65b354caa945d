#include "panel_widgets.hpp"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>
#include <misc/cpp/imgui_stdlib.h>

namespace ulvo_quillery::ui {

bool link_text(std::string_view text, ImU32 color, ImFont* font) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    if (!font) font = ImGui::GetFont();
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImGuiID id = window->GetID(begin, end);
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, begin, end);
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
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

bool text_field(const char* id, const char* hint, std::string& text, float width) {
    const ImGuiID field = ImGui::GetID(id);
    const bool was_active = ImGui::GetActiveID() == field;
    if (was_active) {
        // The field edits its own copy while active; take in a text changed from outside.
        ImGuiInputTextState* state = ImGui::GetInputTextState(field);
        if (state) {
            std::string shown(static_cast<size_t>(state->CurLenA), '\0');
            ImTextStrToUtf8(shown.data(), static_cast<int>(shown.size()) + 1, state->TextW.Data,
                            state->TextW.Data + state->CurLenW);
            if (shown != text) {
                const int capacity = std::max(state->TextW.Size, static_cast<int>(text.size()) + 1);
                state->TextW.resize(capacity);
                const int chars = ImTextStrFromUtf8(state->TextW.Data, capacity, text.c_str(), nullptr);
                state->CurLenW = chars;
                state->CurLenA = static_cast<int>(text.size());
                state->TextA.resize(static_cast<int>(text.size()) + 1);
                std::memcpy(state->TextA.Data, text.c_str(), text.size() + 1);
                state->TextAIsValid = true;
                state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = chars;
            }
        }
    }
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    const std::string before = text;
    ImGui::SetNextItemWidth(width);
    bool changed = ImGui::InputTextWithHint(id, hint, &text);
    if (changed && was_active && escape) {
        // Escape reverts the toolkit's field to the text it had when it was activated; keep
        // what was typed instead.
        text = before;
        changed = false;
    }
    return changed;
}

}  // namespace ulvo_quillery::ui
