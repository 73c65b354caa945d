/*
 * Draws the controls that arrange the editor and preview, and computes their column widths. No
 * state is kept here: flags and the split fraction belong to the caller, edited by reference as
 * the user clicks or drags. A split changed by show_splitter affects the widths at the next
 * split_columns call.
 */
#include "view_switches.hpp"

#include <algorithm>

#include <imgui.h>

#include "fonts.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::view_switches {

void show_view_switches(bool& preview_shown, bool& preview_popped_out, bool& editor_popped_out) {
    ImGui::Checkbox("Preview", &preview_shown);
    // Hiding the preview hides only its button; preview_popped_out keeps its value.
    if (preview_shown) {
        ImGui::SameLine();
        if (widgets::compact_button(preview_popped_out ? "Dock preview" : "Pop out preview"))
            preview_popped_out = !preview_popped_out;
    }
    ImGui::SameLine();
    if (widgets::compact_button(editor_popped_out ? "Dock editor" : "Pop out editor")) editor_popped_out = !editor_popped_out;
    ImGui::SameLine();
    widgets::label("Ctrl+click a [[link]] in the editor to jump", fonts::Family::Oblique, 11, theme::TEXT_MUTED);
    ImGui::Dummy(ImVec2(0, 0));
}

bool show_both_popped_out() {
    ImGui::Dummy(ImVec2(0, 40));
    const char* text = "Editor and preview are in separate windows.";
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) * 0.5f));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", text);
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - 90) * 0.5f));
    return ImGui::Button("Dock both");
}

Columns split_columns(float width, float split) {
    const float v = width - kSplitterWidth;
    // Caps the preview so the editor keeps kMinColumn: width 1006 gives v = 1000 and m = 840. At
    // width 306 both columns get 160, so together they exceed the available width.
    const float m = std::max(v - kMinColumn, kMinColumn);
    Columns c;
    c.preview = std::min(std::max(v * split, kMinColumn), m);
    c.editor = std::max(v - c.preview, kMinColumn);
    return c;
}

void show_splitter(float& split, float width, float height) {
    ImGui::InvisibleButton("##splitter", ImVec2(kSplitterWidth, height));
    // The active test keeps a drag highlighted after the pointer leaves the strip.
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                              hot ? theme::scaled(theme::ACCENT, 0.55f) : theme::BORDER_STRONG);
    if (hot) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0)
        split = std::clamp(split - ImGui::GetIO().MouseDelta.x / std::max(width, 1.0f), 0.2f, 0.8f);
}

}  // namespace ulvo_quillery::view_switches
