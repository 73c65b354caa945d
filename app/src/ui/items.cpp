#include "items.hpp"

#include <imgui_internal.h>

namespace ulvo_quillery::items {

Rect last_item() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

bool is_active(ImGuiID id) { return id != 0 && ImGui::GetActiveID() == id; }

bool window_was_active(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window && window->WasActive;
}

bool window_flag(const char* name, const char* key, bool otherwise) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (!window) return otherwise;
    return window->StateStorage.GetBool(window->GetID(key), otherwise);
}

void set_window_flag(const char* name, ImGuiID id, bool value) {
    if (ImGuiWindow* window = ImGui::FindWindowByName(name)) window->StateStorage.SetBool(id, value);
}

void bring_current_window_to_front() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void set_line_text_offset(float offset) { ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = offset; }

void text_ellipsis(ImDrawList* draw, ImVec2 min, ImVec2 max, float clip_x, std::string_view text) {
    ImGui::RenderTextEllipsis(draw, min, max, clip_x, clip_x, text.data(), text.data() + text.size(), nullptr);
}

Press custom_button(ImGuiID id, Rect rect, ImVec2 size) {
    ImGui::ItemSize(size);
    return button_area(id, rect);
}

Press button_area(ImGuiID id, Rect rect) {
    Press out;
    const ImRect bb(rect.min, rect.max);
    if (!ImGui::ItemAdd(bb, id)) return out;
    out.visible = true;
    out.pressed = ImGui::ButtonBehavior(bb, id, &out.hovered, &out.held);
    return out;
}

void advance(ImVec2 size) { ImGui::ItemSize(size); }

bool skipping() { return ImGui::GetCurrentWindowRead()->SkipItems; }

ImGuiID id_of(int n) { return ImGui::GetCurrentWindow()->GetID(n); }

}  // namespace ulvo_quillery::items
