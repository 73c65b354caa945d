/*
 * Puts up to eight invisible ImGui windows along the rim of the main viewport, so that hovering
 * shows a resize cursor and pressing starts a resize through the viewport. The rectangles come
 * from areas, which is plain geometry; handle submits them each frame and uses an area's edge both
 * for its cursor and for the resize direction.
 */
#include "resize_handles.hpp"

namespace ulvo_quillery::resize_handles {

namespace {
constexpr float kEdge = 6;
constexpr float kCorner = 12;

ImGuiMouseCursor cursor_of(viewport::ResizeEdge edge) {
    using E = viewport::ResizeEdge;
    switch (edge) {
        case E::N:
        case E::S: return ImGuiMouseCursor_ResizeNS;
        case E::E:
        case E::W: return ImGuiMouseCursor_ResizeEW;
        case E::NW:
        case E::SE: return ImGuiMouseCursor_ResizeNWSE;
        case E::NE:
        case E::SW: return ImGuiMouseCursor_ResizeNESW;
    }
    return ImGuiMouseCursor_Arrow;
}
}  // namespace

// The edge strips stop kCorner short of both ends, so they never lie under a corner square. For a
// rectangle from 0,0 to 100,50 the top strip runs from 12,0 to 88,6.
std::array<Area, 8> areas(ImVec2 lt, ImVec2 rb) {
    using E = viewport::ResizeEdge;
    const float L = lt.x, T = lt.y, R = rb.x, B = rb.y;
    return {{
        {"resize_n", {L + kCorner, T}, {R - kCorner, T + kEdge}, E::N},
        {"resize_s", {L + kCorner, B - kEdge}, {R - kCorner, B}, E::S},
        {"resize_e", {R - kEdge, T + kCorner}, {R, B - kCorner}, E::E},
        {"resize_w", {L, T + kCorner}, {L + kEdge, B - kCorner}, E::W},
        {"resize_nw", {L, T}, {L + kCorner, T + kCorner}, E::NW},
        {"resize_ne", {R - kCorner, T}, {R, T + kCorner}, E::NE},
        {"resize_sw", {L, B - kCorner}, {L + kCorner, B}, E::SW},
        {"resize_se", {R - kCorner, B - kCorner}, {R, B}, E::SE},
    }};
}

void handle(ImGuiContext* ctx) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    viewport::Viewport* view = viewport::of();
    if (!view || !view->maximized()) {
        const ImGuiViewport* main = ImGui::GetMainViewport();
        const ImVec2 rb(main->Pos.x + main->Size.x, main->Pos.y + main->Size.y);
        for (const Area& a : areas(main->Pos, rb)) {
            const ImVec2 size(a.max.x - a.min.x, a.max.y - a.min.y);
            // Once the window is 24 or less wide or high, strips between two corners have no
            // length left (R - 12 minus L + 12), and InvisibleButton asserts on a zero size.
            if (size.x <= 0 || size.y <= 0) continue;
            ImGui::SetNextWindowPos(a.min);
            ImGui::SetNextWindowSize(size);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            // ImGui's usual minimum window size is larger than 6 and would thicken the strips.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
            ImGui::Begin(a.id, nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
            ImGui::PopStyleVar(3);
            ImGui::InvisibleButton("##area", size);
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(cursor_of(a.edge));
            // Activation lasts one frame, so holding the button asks for a single resize.
            if (ImGui::IsItemActivated() && view) view->start_window_resize(a.edge);
            ImGui::End();
        }
    }
    ImGui::SetCurrentContext(previous);
}

}  // namespace ulvo_quillery::resize_handles
