/*
 * Gives Dear ImGui one fixed set of colours, shapes and spacing, and adds panels and small framed
 * labels on top of it. A table of visuals per widget state feeds both the style that apply()
 * installs and callers that draw widgets themselves through widget_visuals(). The panel functions
 * open a window with its own fill and leave it open, so the caller adds the content and then calls
 * ImGui::End(). Labels are drawn straight to the window's draw list as one item that takes no
 * input.
 */
#include "theme.hpp"

#include <algorithm>
#include <string>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "fonts.hpp"

namespace ulvo_quillery::theme {

namespace {

// The values are matched to the fields of WidgetVisuals by position, so their order must follow
// its declaration. apply() copies from these into the style, so a colour changed here reaches
// stock widgets only when apply() runs again.
constexpr WidgetVisuals kNonInteractive{PANEL_BG, SURFACE, BORDER, TEXT_MUTED, 4, 0};
constexpr WidgetVisuals kInactive{SURFACE, SURFACE, BORDER, TEXT, 4, 0};
constexpr WidgetVisuals kHovered{SURFACE_HOVER, SURFACE_HOVER, ACCENT_DEEP, TEXT_BRIGHT, 4, 1};
constexpr WidgetVisuals kActive{ACCENT_FILL, ACCENT_FILL, ACCENT, ACCENT_LIGHT, 4, 1};
constexpr WidgetVisuals kOpen{SURFACE, OPEN_BUTTON_FILL, ACCENT_DEEP, ACCENT_LIGHT, 4, 0};

// A rectangle path with corners of radius `rounding`, clamped to half the shorter side so that a
// large radius gives round ends. (The toolkit's own rounded rectangles keep a pixel short of
// that, which leaves short straight ends on a pill.)
void path_rounded_rect(ImDrawList* draw, ImVec2 a, ImVec2 b, float rounding) {
    // A frame of 60 by 20 with rounding 999 gets min(999, 30, 10) = 10, which makes both ends half
    // circles. An empty rectangle gives 0 and takes the plain path below.
    const float r = std::min({rounding, (b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f});
    if (r <= 0) {
        draw->PathRect(a, b);
        return;
    }
    // The corners run clockwise on screen from the left edge, the order anti-aliased filling
    // needs, and the straight sides come from joining the end of one arc to the start of the next.
    draw->PathArcTo(ImVec2(a.x + r, a.y + r), r, IM_PI, IM_PI * 1.5f);
    draw->PathArcTo(ImVec2(b.x - r, a.y + r), r, IM_PI * 1.5f, IM_PI * 2.0f);
    draw->PathArcTo(ImVec2(b.x - r, b.y - r), r, 0.0f, IM_PI * 0.5f);
    draw->PathArcTo(ImVec2(a.x + r, b.y - r), r, IM_PI * 0.5f, IM_PI);
    // Arcs that meet (round ends) share a point; a doubled point bends the anti-aliased edge.
    ImVector<ImVec2>& path = draw->_Path;
    // Points closer than 0.001 px to the last one kept are dropped by moving the rest forward in
    // place. This goes over the whole current path, so the path must be empty when the function is
    // called.
    int kept = 0;
    for (int i = 0; i < path.Size; i++) {
        if (kept > 0 && ImLengthSqr(ImVec2(path[i].x - path[kept - 1].x, path[i].y - path[kept - 1].y)) < 1e-6f)
            continue;
        path[kept++] = path[i];
    }
    // Fill and closed stroke join the last point to the first, so these two must not coincide
    // either. On a pill the bottom left arc ends exactly where the top left one began.
    if (kept > 1 && ImLengthSqr(ImVec2(path[0].x - path[kept - 1].x, path[0].y - path[kept - 1].y)) < 1e-6f) kept--;
    path.resize(kept);
}

// A label inside a rounded, outlined frame laid out as one non-interactive item.
void framed_label(std::string_view text, ImFont* font, ImU32 fill, ImU32 outline, ImU32 text_color, float rounding,
                  ImVec2 margin) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // Measured and drawn at the font's own size, whatever font is current in the window. The end
    // pointer is passed along because a string_view need not end in a zero byte.
    ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, begin, end);
    ImVec2 size(text_size.x + 2 * margin.x, text_size.y + 2 * margin.y);
    ImVec2 min = window->DC.CursorPos;
    ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
    // Room is taken in the layout before the clipping test, so a label scrolled out of view still
    // holds its place and only the drawing is skipped.
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(rect, 0)) return;
    ImDrawList* draw = window->DrawList;
    path_rounded_rect(draw, rect.Min, rect.Max, rounding);
    draw->PathFillConvex(fill);
    // The 1 px outline runs along the inside of the frame's edge, as the toolkit draws its own.
    path_rounded_rect(draw, ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                      rounding);
    draw->PathStroke(outline, ImDrawFlags_Closed, 1.0f);
    draw->AddText(font, font->FontSize, ImVec2(min.x + margin.x, min.y + margin.y), text_color, begin, end);
}

}  // namespace

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

// Scales alpha along with the colours, rounding to nearest: 255 at 0.5 gives 127.5 + 0.5 = 128.
// Keep f between 0 and 1, as a channel above 255 would spill into its neighbour's bits.
ImU32 scaled(ImU32 c, float f) {
    auto ch = [&](int shift) { return static_cast<ImU32>(((c >> shift) & 0xFF) * f + 0.5f); };
    return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), ch(IM_COL32_A_SHIFT));
}

const WidgetVisuals& widget_visuals(WidgetState state) {
    switch (state) {
        case WidgetState::NonInteractive: return kNonInteractive;
        case WidgetState::Inactive: return kInactive;
        case WidgetState::Hovered: return kHovered;
        case WidgetState::Active: return kActive;
        case WidgetState::Open: return kOpen;
    }
    // Reached only by a value outside the cases above, which is treated as an idle widget.
    return kInactive;
}

// apply() looks up the default font by the Body size, so a font of that size has to be in the
// atlas for it to be found.
float text_style_size(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return 11;
        case TextStyle::Body: return 13.5f;
        case TextStyle::Button: return 12.5f;
        case TextStyle::Monospace: return 12.5f;
        case TextStyle::Heading: return 16;
    }
    return 13.5f;
}

ImFont* font(TextStyle style) {
    return fonts::get(style == TextStyle::Monospace ? fonts::Family::Mono : fonts::Family::Sans, text_style_size(style));
}

void apply(ImGuiContext* ctx) {
    // With a null ctx the current context is styled; otherwise ctx is made current for the calls
    // below, which act on the current context, and the previous one is put back at the end.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);

    // Starting from a new style makes repeated calls give the same result and discards earlier
    // changes to the context's style. The dark preset fills in the colours not set below.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;

    // Text: every label without a colour of its own draws in TEXT.
    c[ImGuiCol_Text] = v4(TEXT);
    c[ImGuiCol_TextDisabled] = v4(kNonInteractive.foreground);
    c[ImGuiCol_TextSelectedBg] = v4(SELECTION_FILL);

    // Windows, pop-ups and panels.
    c[ImGuiCol_WindowBg] = v4(SURFACE);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = v4(SURFACE);
    // ImGui outlines windows and frames in this one colour whatever their state, so the outlines
    // per state serve separators, grabs and grips below instead.
    c[ImGuiCol_Border] = v4(BORDER_STRONG);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_MenuBarBg] = v4(PANEL_BG);
    c[ImGuiCol_TitleBg] = v4(PANEL_BG);
    c[ImGuiCol_TitleBgActive] = v4(PANEL_BG);
    c[ImGuiCol_TitleBgCollapsed] = v4(PANEL_BG);
    c[ImGuiCol_TableRowBgAlt] = v4(SURFACE);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableBorderLight] = v4(BORDER);
    c[ImGuiCol_TableBorderStrong] = v4(BORDER_STRONG);
    c[ImGuiCol_TableHeaderBg] = v4(SURFACE);

    // Widgets per state: fields and frames, buttons, headers (selectables, open menus).
    c[ImGuiCol_FrameBg] = v4(kInactive.fill);
    c[ImGuiCol_FrameBgHovered] = v4(kHovered.fill);
    c[ImGuiCol_FrameBgActive] = v4(kActive.fill);
    c[ImGuiCol_Button] = v4(kInactive.button_fill);
    c[ImGuiCol_ButtonHovered] = v4(kHovered.button_fill);
    c[ImGuiCol_ButtonActive] = v4(kActive.button_fill);
    c[ImGuiCol_Header] = v4(kOpen.button_fill);
    c[ImGuiCol_HeaderHovered] = v4(kHovered.fill);
    c[ImGuiCol_HeaderActive] = v4(kActive.fill);
    c[ImGuiCol_Tab] = v4(kInactive.fill);
    c[ImGuiCol_TabHovered] = v4(kHovered.fill);
    c[ImGuiCol_TabActive] = v4(kActive.fill);
    c[ImGuiCol_TabUnfocused] = v4(kInactive.fill);
    c[ImGuiCol_TabUnfocusedActive] = v4(kOpen.button_fill);
    c[ImGuiCol_CheckMark] = v4(kActive.foreground);
    c[ImGuiCol_SliderGrab] = v4(kHovered.outline);
    c[ImGuiCol_SliderGrabActive] = v4(kActive.outline);
    c[ImGuiCol_Separator] = v4(kNonInteractive.outline);
    c[ImGuiCol_SeparatorHovered] = v4(kHovered.outline);
    c[ImGuiCol_SeparatorActive] = v4(kActive.outline);
    c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripHovered] = v4(kHovered.outline);
    c[ImGuiCol_ResizeGripActive] = v4(kActive.outline);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = v4(BORDER_STRONG);
    c[ImGuiCol_ScrollbarGrabHovered] = v4(kHovered.outline);
    c[ImGuiCol_ScrollbarGrabActive] = v4(kActive.outline);
    c[ImGuiCol_NavHighlight] = v4(ACCENT);
    c[ImGuiCol_DragDropTarget] = v4(ACCENT);

    // Shapes: rounded widgets with a 1 px outline, rounder windows and menus, no shadows.
    style.FrameRounding = kInactive.rounding;
    style.GrabRounding = kInactive.rounding;
    style.TabRounding = kInactive.rounding;
    style.WindowRounding = kWindowRounding;
    style.ChildRounding = kWindowRounding;
    style.PopupRounding = kWindowRounding;
    style.WindowBorderSize = 1;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 1;

    // Spacing.
    style.WindowPadding = ImVec2(12, 12);
    style.ItemSpacing = ImVec2(8, 6);
    style.FramePadding = ImVec2(10, 5);
    style.IndentSpacing = 16;

    ImGui::GetStyle() = style;

    ImGuiIO& io = ImGui::GetIO();
    // When the atlas has no such font, the default stays as it was.
    if (ImFont* body = fonts::find(*io.Fonts, fonts::Family::Sans, text_style_size(TextStyle::Body)))
        io.FontDefault = body;

    if (ctx) ImGui::SetCurrentContext(previous);
}

void begin_central_panel(const char* id) {
    // Position and size are set on each call, so the panel follows the viewport when it is
    // resized. The work area leaves out a main menu bar.
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->WorkPos);
    ImGui::SetNextWindowSize(view->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL_BG);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin() has already taken the pushed values for this window, so they can go at once. The
    // counts must match the pushes above.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();  // windows opened inside keep the theme's fill
}

void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImU32 fill, ImU32 outline, ImVec2 padding) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleColor(ImGuiCol_Border, outline);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    // An outline of 0 is fully transparent and also means no border.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, outline ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    // A panel that appears (the right panel when a note opens) must not take the keyboard focus
    // from the editor that was just given it.
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void pill(std::string_view text, ImU32 fill, ImU32 text_color) {
    // The radius of 999 is cut to half the height, so a frame 15 px high gets round ends of 7.5.
    framed_label(text, fonts::get(fonts::Family::Bold, 11), fill, BORDER_STRONG, text_color, 999, ImVec2(8, 2));
}

void tag_chip(std::string_view tag) {
    // A local string is enough, since the draw list turns the text into vertices before
    // framed_label() returns.
    std::string label = "#";
    label.append(tag);
    framed_label(label, fonts::get(fonts::Family::Sans, 10), ACCENT_FILL, ACCENT_DEEP, ACCENT_LIGHT, 4, ImVec2(5, 1));
}

}  // namespace ulvo_quillery::theme
