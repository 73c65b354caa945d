// The window's one dark look: named colours, widget visuals, spacing and text styles installed
// into the GUI context once per native window, and the two small labels every view shares.
#pragma once

#include <string_view>

#include <imgui.h>

namespace ulvo_quillery::theme {

// Opaque #RRGGBB as the toolkit's packed colour.
constexpr ImU32 rgb(unsigned hex) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}
// #RRGGBB with an alpha of 0-255 (straight, not premultiplied).
constexpr ImU32 rgba(unsigned hex, unsigned alpha) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, alpha & 0xFF);
}

// The toolkit's float colour of a packed one.
ImVec4 v4(ImU32 c);
// `c` scaled by `f`: each channel, alpha included, times f plus 0.5, truncated (premultiplied).
ImU32 scaled(ImU32 c, float f);

// Named colours; views pick their colours from these or state their own value.
inline constexpr ImU32 PAGE_BG = rgb(0x0A0A0A);  // behind the panels: bottom bar, graph canvas, wizard
inline constexpr ImU32 PANEL_BG = rgb(0x121212);
inline constexpr ImU32 SURFACE = rgb(0x181818);
inline constexpr ImU32 SURFACE_HOVER = rgb(0x222222);
inline constexpr ImU32 SUNKEN = rgb(0x070707);
inline constexpr ImU32 BORDER = rgb(0x262626);
inline constexpr ImU32 BORDER_STRONG = rgb(0x383838);
inline constexpr ImU32 TEXT = rgb(0xE5E5E5);
inline constexpr ImU32 TEXT_BRIGHT = rgb(0xFAFAFA);
inline constexpr ImU32 TEXT_MUTED = rgb(0x949494);
inline constexpr ImU32 ACCENT = rgb(0xD4A5E8);
inline constexpr ImU32 ACCENT_LIGHT = rgb(0xE9D5FF);
inline constexpr ImU32 ACCENT_DEEP = rgb(0x7C5CBF);
inline constexpr ImU32 ACCENT_FILL = rgb(0x1A1224);
inline constexpr ImU32 WARN = rgb(0xF59E0B);
inline constexpr ImU32 ERROR = rgb(0xFB7185);

// Fill of the open state's button (a menu or combo box that is open).
inline constexpr ImU32 OPEN_BUTTON_FILL = rgb(0x2D2D2D);
// The text selection's fill: ACCENT at alpha 85.
inline constexpr ImU32 SELECTION_FILL = rgba(0xD4A5E8, 85);

// How a widget looks in one interaction state. Views that paint their own widgets take these.
struct WidgetVisuals {
    ImU32 fill;
    ImU32 button_fill;
    ImU32 outline;     // 1 px
    ImU32 foreground;  // 1 px strokes and text
    float rounding;
    float expansion;  // how far the background grows beyond the widget's rectangle
};

enum class WidgetState { NonInteractive, Inactive, Hovered, Active, Open };

// The installed visuals of `state`.
const WidgetVisuals& widget_visuals(WidgetState state);

// Window and menu corner radius.
inline constexpr float kWindowRounding = 6;

enum class TextStyle { Small, Body, Button, Monospace, Heading };

// The size in points of a text style.
float text_style_size(TextStyle style);
// The font of a text style in the current context (monospace for Monospace, else proportional).
ImFont* font(TextStyle style);

// Installs the palette, the visuals, the spacing and the text styles into `ctx` (the current
// context when null), starting from the toolkit's dark preset. The body font becomes the default
// when the context's atlas holds our fonts. Called once per native window before its first frame.
void apply(ImGuiContext* ctx = nullptr);

// Begins the window `id` over the main viewport's work area, drawn as a panel: square corners, no
// outline, the PANEL_BG fill. Windows opened inside it keep the theme's window fill. Close it with
// ImGui::End().
void begin_central_panel(const char* id);

// Begins the panel window `id` over the rectangle `pos`..`pos + size`: square corners, `fill`,
// an optional 1 px `outline` (0: none), `padding` inside. Panels stay behind every other window.
// Close it with ImGui::End().
void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImU32 fill, ImU32 outline, ImVec2 padding);

// A non-interactive capsule label: `text` at 11 pt bold in `text_color` on `fill`, a 1 px
// BORDER_STRONG outline, 8 points of margin left and right and 2 above and below.
void pill(std::string_view text, ImU32 fill, ImU32 text_color);

// A tag label: "#" and `tag` exactly as passed, 10 pt, ACCENT_LIGHT on ACCENT_FILL with a 1 px
// ACCENT_DEEP outline, corner radius 4, margin 5 left and right and 1 above and below.
void tag_chip(std::string_view tag);

}  // namespace ulvo_quillery::theme
