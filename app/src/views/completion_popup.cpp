/*
 * Runs an inline completion list in two steps of a frame that share one CompletionState. The key
 * step moves the selection, accepts or closes, and takes the keys out of the input, so it has to
 * run before the text fields read them. The drawing step places a window near the anchor, draws
 * the rows with row_ui and turns a click into an accepted outcome. Either step returns a default
 * outcome when the popup is inactive or has no rows, and the caller acts on what comes back.
 */
#include "completion_popup.hpp"

#include <algorithm>

#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::completion_popup {

using completion::CompletionItem;
using completion::CompletionItemKind;
using completion::CompletionKind;
using completion::CompletionOutcome;
using completion::CompletionState;

CompletionOutcome consume_completion_keys(ImGuiContext* ctx, CompletionState& state) {
    CompletionOutcome out;
    // With no rows to act on, the keys are left in the input, so Enter, Tab and the arrows still
    // reach the editor.
    if (!state.active || state.items.empty()) return out;
    if (ctx) ImGui::SetCurrentContext(ctx);
    const bool esc = keys::pressed(ImGuiKey_Escape);
    // The four keys are read before any is consumed, since consuming removes them from this
    // frame's input.
    const bool accept = accept_key_pressed(nullptr);
    const bool down = keys::pressed(ImGuiKey_DownArrow, true);
    const bool up = keys::pressed(ImGuiKey_UpArrow, true);
    // With nothing selected, Down picks row 0; on the last row it stays there. Up stops at row 0
    // and does nothing without a selection. Both run before the accept below, so Down and Enter in
    // one frame accept the newly selected row.
    if (down) state.selected = state.selected ? std::min(state.items.size() - 1, *state.selected + 1) : 0;
    if (up && state.selected && *state.selected > 0) *state.selected -= 1;
    if (esc || accept || down || up) {
        for (ImGuiKey k : {ImGuiKey_Escape, ImGuiKey_Tab, ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_UpArrow,
                           ImGuiKey_DownArrow})
            keys::consume(k);
    }
    if (esc || (accept && !state.selected)) {
        // Escape, or Enter or Tab with nothing chosen: the popup closes, adding nothing, and stays
        // closed until the query changes; the keyboard stays where it is.
        out.type = CompletionOutcome::Type::Dismissed;
        // The kind is read before the state is closed, so the outcome does not depend on what
        // closing resets.
        out.kind = state.kind.value_or(CompletionKind::WikiLink);
        state.close_by_user();
    } else if (accept) {
        out = accept_selected(state);
    }
    return out;
}

bool accept_key_pressed(ImGuiContext* ctx) {
    if (ctx) ImGui::SetCurrentContext(ctx);
    return keys::enter_pressed() || keys::pressed(ImGuiKey_Tab);
}

// The label and optional detail are drawn inside a frame whose end reports the click under the
// item's id. Unselected rows pass 0 for both frame colours, which is fully transparent.
bool row_ui(const CompletionItem& item, bool selected) {
    widgets::Frame frame;
    widgets::FrameStyle style{selected ? theme::ACCENT_FILL : 0u, selected ? theme::ACCENT_DEEP : 0u, 4, ImVec2(8, 5),
                              ImVec2(8, 5), true};
    widgets::begin_frame(frame, style);
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 13));
    // The kind is tested first, so a CreateNote row keeps its own colour even when selected; its
    // frame still shows the selection.
    const ImU32 label_col = item.kind == CompletionItemKind::CreateNote ? theme::ACCENT_LIGHT
                            : selected                                  ? theme::ACCENT
                                                                        : theme::TEXT_BRIGHT;
    ImGui::PushStyleColor(ImGuiCol_Text, label_col);
    ImGui::TextUnformatted(item.label.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (item.detail) {
        ImGui::PushFont(fonts::get(fonts::Family::Sans, 10.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
        ImGui::TextUnformatted(item.detail->c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    return widgets::end_frame(frame, item.id.c_str());
}

// Needs a popup position as well as rows. The height is worked out before the window begins,
// because the placement depends on it, and the list is then shrunk to the height the placement
// grants.
CompletionOutcome show_completion_popup(ImGuiContext* ctx, CompletionState& state) {
    CompletionOutcome out;
    if (!state.active || state.items.empty() || !state.popup_position) return out;
    if (ctx) ImGui::SetCurrentContext(ctx);
    constexpr const char* kName = "##quillery_completion_popup";
    constexpr float kMinW = 240 + 12, kMaxW = 360 + 12;
    constexpr float kPadding = 6;
    // The row list scrolls past 288 px, and sooner where the room beside the field is shorter:
    // the popup never covers the field it completes. Its height is the list's and the hint's.
    float rows_h = 0;
    // Rows count 44 px with a detail and 28 without: three with and two without want 188 px, while
    // seven with a detail come to 308 and are capped at 288.
    for (const CompletionItem& item : state.items) rows_h += item.detail ? 44 : 28;
    const float list_wanted = std::min(288.0f, rows_h);
    // Everything but the list: padding above and below, the two gaps around the spacer, the 2 px
    // spacer and the hint line. With a spacing of 4 and a font size of 10 that is 12 + 8 + 2 + 10
    // = 32 px. A change to what is drawn under the list has to be matched here.
    const float chrome = 2 * kPadding + 2 * ImGui::GetStyle().ItemSpacing.y + 2 + fonts::get(fonts::Family::Sans, 10)->FontSize;
    // Under the anchor, or over it when the rows do not fit below. The width is the one this
    // frame's auto-fit takes (none yet: the first frame is not shown).
    const ImVec2 fit = items::window_fit_size(kName).value_or(ImVec2(kMinW, 0));
    const ImGuiViewport* view = ImGui::GetMainViewport();
    const completion::PopupPlace place = completion::popup_place(
        *state.popup_position, state.popup_anchor_height, std::clamp(fit.x, kMinW, kMaxW), chrome + list_wanted,
        {view->Pos.x, view->Pos.y}, {view->Pos.x + view->Size.x, view->Pos.y + view->Size.y});
    // If 200 px are granted and 32 go to the rest, a list that wants 188 gets 168 and scrolls. The
    // lower bound of 1 matters because BeginChild reads 0 as "fill the remaining space" and a
    // negative height as a distance from the far edge.
    const float list_h = std::max(1.0f, std::min(list_wanted, place.height - chrome));
    ImGui::SetNextWindowPos(ImVec2(place.at.x, place.at.y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMinW, 0), ImVec2(kMaxW, FLT_MAX));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::SURFACE);
    ImGui::PushStyleColor(ImGuiCol_Border, theme::BORDER_STRONG);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    // Never focused and never in the navigation, so the editor keeps the keyboard; kept in front
    // by hand instead.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin(kName, nullptr, flags);
    items::bring_current_window_to_front();
    // Begin has already used these values for the window, so they are popped before the rows are
    // drawn. The counts must match the three variables and two colours pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);

    ImGui::BeginChild("##rows", ImVec2(0, list_h), false, ImGuiWindowFlags_NoNav);
    for (std::size_t i = 0; i < state.items.size(); ++i) {
        // The index keeps widget ids apart even if two items carry the same id.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = row_ui(state.items[i], state.selected == i);
        ImGui::PopID();
        if (clicked && out.type == CompletionOutcome::Type::Nothing) {
            // Only the first clicked row fills the outcome. The selection follows it, and the kind
            // falls back to WikiLink as in the key handling.
            state.selected = i;
            out.type = CompletionOutcome::Type::Accepted;
            out.anchor_row = state.anchor_row;
            out.item = state.items[i];
            out.range = state.replaced_range;
            out.kind = state.kind.value_or(CompletionKind::WikiLink);
        }
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
    ImGui::TextUnformatted("Up/Down · Enter/Tab accept · Esc");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();
    // Dismissing waits until the loop over state.items is over and the outcome has been filled
    // from the state.
    if (out.type == CompletionOutcome::Type::Accepted) state.dismiss();
    return out;
}

}  // namespace ulvo_quillery::completion_popup
