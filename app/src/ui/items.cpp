/*
 * Reaches into the toolkit's internal state so that views can place, press, name and query items
 * and windows. Most calls act on the current context or window; the lookups by name reach another
 * window of that context and fall back quietly when it does not exist. A frame's drawing goes
 * through run_frame_body, which unwinds the toolkit's stacks when the drawing throws.
 */
#include "items.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>
#include <toolkit_version.h>

namespace ulvo_quillery::items {

namespace {

// Closes what a body that threw left open: every window with its groups, IDs, colours, style
// values and fonts, and what was pushed outside any window, so that the frame can end cleanly.
void recover_frame() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The window recovery below leaves fonts alone, so they are trimmed here. Shrinking the stack
    // would not change the current font, so the new top is set again: with 3 fonts pushed and 1 to
    // keep, the first becomes current.
    auto drop_fonts = [&](int keep) {
        if (g.FontStack.Size <= keep) return;
        g.FontStack.resize(keep);
        ImGui::SetCurrentFont(g.FontStack.empty() ? ImGui::GetDefaultFont() : g.FontStack.back());
    };
    while (g.CurrentWindowStack.Size > 1) {
        drop_fonts(g.CurrentWindowStack.back().StackSizesOnBegin.SizeOfFontStack);
        ImGui::ErrorCheckEndWindowRecover(nullptr);
        if (g.CurrentWindow->Flags & ImGuiWindowFlags_ChildWindow)
            ImGui::EndChild();
        else
            ImGui::End();
    }
    // The bottom window is the toolkit's own, begun by NewFrame and ended by EndFrame. Its stacks
    // are unwound, but ending it here would unbalance the frame.
    if (g.CurrentWindowStack.Size == 1) {
        drop_fonts(g.CurrentWindowStack.back().StackSizesOnBegin.SizeOfFontStack);
        ImGui::ErrorCheckEndWindowRecover(nullptr);
    }
}

}  // namespace

Rect last_item() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

bool add(ImGuiID id, Rect rect) { return ImGui::ItemAdd(ImRect(rect.min, rect.max), id); }

bool dragged_past_threshold(ImGuiMouseButton button) { return ImGui::IsMouseDragPastThreshold(button); }

float hovered_time() { return GImGui->HoveredIdTimer; }

Rect current_window_inner() {
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    return {window->InnerRect.Min, window->InnerRect.Max};
}

void name_last_item(const char* label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The macro expands to code that uses a local named g, so the reference above must keep that
    // name.
    IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, label, g.LastItemData.StatusFlags);
}

bool begin_drop_target(Rect rect, ImGuiID id) { return ImGui::BeginDragDropTargetCustom(ImRect(rect.min, rect.max), id); }

bool window_was_active(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window && window->WasActive;
}

std::optional<ImVec2> window_fit_size(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (!window) return std::nullopt;
    // As Begin measures the content for an auto-fit (CalcWindowContentSizes).
    const ImVec2 end(std::max(window->DC.CursorMaxPos.x, window->DC.IdealMaxPos.x),
                     std::max(window->DC.CursorMaxPos.y, window->DC.IdealMaxPos.y));
    // Begin resets these cursor marks, so this must be asked before the window's Begin. With a
    // start of 10, an end of 110.6 and a padding of 8, the width is floor(100.6) + 16 = 116.
    return ImVec2(std::floor(end.x - window->DC.CursorStartPos.x) + window->WindowPadding.x * 2,
                  std::floor(end.y - window->DC.CursorStartPos.y) + window->WindowPadding.y * 2);
}

bool window_flag(const char* name, const char* key, bool otherwise) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (!window) return otherwise;
    // The key is hashed on top of the window's ID stack; set_window_flag reaches the same flag
    // only when given that same id.
    return window->StateStorage.GetBool(window->GetID(key), otherwise);
}

void set_window_flag(const char* name, ImGuiID id, bool value) {
    if (ImGuiWindow* window = ImGui::FindWindowByName(name)) window->StateStorage.SetBool(id, value);
}

bool pointer_engaged(ImGuiContext* ctx, ImGuiID except) {
    const ImGuiContext& g = *ctx;
    return (g.HoveredId != 0 && g.HoveredId != except) || (g.ActiveId != 0 && g.ActiveId != except) ||
           g.OpenPopupStack.Size > 0;
}

bool changing_at_rest(ImGuiContext* ctx, float tooltip_after) {
    const ImGuiContext& g = *ctx;
    bool held = false;
    for (bool down : g.IO.MouseDown) held = held || down;
    // An id of 0 is ruled out first, since the text state's id is also 0 before any field was
    // edited. With tooltip_after at 0.5, an item hovered for 0.3 seconds counts and one hovered
    // for 0.5 does not.
    return (g.HoveredId != 0 && g.HoveredIdTimer < tooltip_after) ||
           (g.ActiveId != 0 && (g.ActiveId == g.InputTextState.ID || held)) || g.OpenPopupStack.Size > 0;
}

void run_frame_body(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        recover_frame();
        throw;
    }
}

bool no_active_item_elsewhere() {
    const ImGuiContext& g = *GImGui;
    if (g.ActiveId == 0 || !g.ActiveIdWindow || !g.CurrentWindow) return true;
    return g.ActiveIdWindow->RootWindow == g.CurrentWindow->RootWindow;
}

void clear_active_item() {
    if (GImGui && GImGui->ActiveId != 0) ImGui::ClearActiveID();
}

// Pushes the flag alone, where BeginDisabled would also fade the items. Each call needs its
// end_inert.
void begin_inert() { ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true); }

void end_inert() { ImGui::PopItemFlag(); }

void bring_current_window_to_front() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void set_line_text_offset(float offset) { ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = offset; }

void text_ellipsis(ImDrawList* draw, ImVec2 min, ImVec2 max, float clip_x, std::string_view text) {
    ImGui::RenderTextEllipsis(draw, min, max, clip_x, clip_x, text.data(), text.data() + text.size(), nullptr);
}

Press custom_button(ImGuiID id, Rect rect, ImVec2 size) {
    // The layout moves on even when the button is clipped, so later items keep their places. The
    // cursor has moved after this, so the caller works out `rect` beforehand.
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
