/*
 * Draws one framed row offering to hand a terminal note over to one of two targets, and reports
 * which button was clicked in this frame. Nothing is handed over here: the caller gets the choice
 * back and acts on it, and None is the result in a frame without a click. The row is laid out by
 * hand, so the widths of both buttons are measured before the title is drawn and decide how much
 * room it gets.
 */
#include "handoff_panel.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "fonts.hpp"
#include "items.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::handoff_panel {

namespace {

constexpr ImU32 kTeal = IM_COL32(94, 234, 212, 255);
constexpr ImU32 kDeepTeal = IM_COL32(10, 31, 28, 255);
constexpr ImU32 kTealStroke = IM_COL32(26, 107, 94, 255);
constexpr ImU32 kGrey = IM_COL32(148, 148, 148, 255);
constexpr ImU32 kViolet = IM_COL32(196, 181, 253, 255);
constexpr ImU32 kVioletFill = IM_COL32(28, 20, 42, 255);
constexpr ImU32 kVioletStroke = IM_COL32(91, 69, 138, 255);

// Measures with the font and frame padding current at the call, so call it under the same font and
// style the button is drawn with, or the reserved width won't match.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
}

// ImGui's own border is switched off because the outline is drawn afterwards, over the finished
// item, when its hovered or held state is known. Only the resting fill is overridden; the hovered
// and held fills still come from the current style.
bool coloured_button(const char* label, ImU32 text, ImU32 fill, ImU32 stroke) {
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        hot ? theme::widget_visuals(ImGui::IsItemActive() ? theme::WidgetState::Active
                                                                                          : theme::WidgetState::Hovered)
                                                  .outline
                                            : stroke,
                                        4, 0, 1.0f);
    return clicked;
}

}  // namespace

TerminalHandoffChoice show_terminal_handoff(std::string_view title) {
    TerminalHandoffChoice choice = TerminalHandoffChoice::None;
    widgets::Frame frame;
    widgets::begin_frame(frame, widgets::FrameStyle{kDeepTeal, kTealStroke, 6, ImVec2(10, 8), ImVec2(10, 8), true});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    const float row_left = ImGui::GetCursorScreenPos().x;
    // The 10 matches the horizontal 10 in the frame style above; change them together.
    const float row_right = frame.start.x + frame.avail - 10;
    const float gap = 8;
    const float buttons_w = button_width("AI Panel") + gap + button_width("Composer");

    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(fonts::get(fonts::Family::Bold, 12));
    ImGui::PushStyleColor(ImGuiCol_Text, kTeal);
    ImGui::TextUnformatted("Terminal handoff");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();

    // The buttons take what they need at the right end and the title the rest, cut with "…" only
    // when it does not fit. When the row leaves the title less than a few characters (a narrow
    // editor column), the buttons go to a row of their own below, so that the title still shows.
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    const std::string label = "· " + std::string(title);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float text_w = ImGui::CalcTextSize(label.c_str()).x;
    // A title shorter than the sample needs only its own width, so it doesn't push the buttons
    // down while it fits.
    const float least = std::min(text_w, ImGui::CalcTextSize("· Wwwww…").x);
    // With row_right 400, buttons_w 150, pos.x 130 and least 50, 112 remains and the buttons stay
    // beside the title; with row_right 320 only 32 remains, so they go below and room becomes 190.
    const bool buttons_below = row_right - buttons_w - gap - pos.x < least;
    const float room = std::max(0.0f, (buttons_below ? row_right : row_right - buttons_w - gap) - pos.x);
    const float h = ImGui::GetFrameHeight();
    const float text_y = pos.y + (h - ImGui::GetFontSize()) * 0.5f;
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
    items::text_ellipsis(ImGui::GetWindowDrawList(), ImVec2(pos.x, text_y), ImVec2(pos.x + room, text_y + h), pos.x + room,
                         label);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // Text put straight into the draw list doesn't move the layout cursor; this item claims its
    // space, so the cursor is under the title when the buttons need their own row.
    ImGui::Dummy(ImVec2(std::min(room, text_w), h));

    // In a row narrower than both buttons, they start at its left edge instead of before it.
    const float buttons_left = std::max(row_left, row_right - buttons_w);
    if (buttons_below)
        ImGui::SetCursorScreenPos(ImVec2(buttons_left, ImGui::GetCursorScreenPos().y));
    else
        ImGui::SetCursorScreenPos(ImVec2(buttons_left, pos.y));
    if (coloured_button("AI Panel", kTeal, kDeepTeal, kTealStroke)) choice = TerminalHandoffChoice::AiPanel;
    ImGui::SameLine(0, gap);
    if (coloured_button("Composer", kViolet, kVioletFill, kVioletStroke)) choice = TerminalHandoffChoice::Composer;
    ImGui::PopStyleVar();

    ImGui::PushFont(fonts::get(fonts::Family::Sans, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
    ImGui::TextUnformatted("Requires tag #term · explicit click only");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    widgets::end_frame(frame);
    return choice;
}

}  // namespace ulvo_quillery::handoff_panel
