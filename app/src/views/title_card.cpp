/*
 * Lays out the label row and the title field as one ImGui group, then measures that group to size
 * the card painted behind it. Title edits go straight into the buffer, while the heading button is
 * only reported, so the caller has to act on it.
 */
#include "title_card.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::title_card {

TitleCardOutput show_title_card(quillery_editor::buffer::EditorBuffer& editor) {
    TitleCardOutput out;
    // Drawn first into the top channel, its frame then behind it at the height it took.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float card_w = ImGui::GetContentRegionAvail().x;
    // 12 pixels of margin on each side: a 400 pixel card leaves 376, and the button below ends at
    // 388. The floor of 40 keeps the width positive in a very narrow panel.
    const float inner_w = std::max(card_w - 24, 40.0f);
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 10));
    ImGui::BeginGroup();
    widgets::label("TITLE", fonts::Family::Bold, 10, theme::ACCENT_LIGHT);
    if (editor.title == "Untitled") {
        ImGui::SameLine();
        widgets::label("— name this note", fonts::Family::Oblique, 11, theme::WARN);
    }
    const float h1_w = ImGui::CalcTextSize("From H1").x + 12;
    ImGui::SameLine(0, 0);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12 + inner_w - h1_w, ImGui::GetCursorScreenPos().y - 3));
    if (widgets::compact_button("From H1")) out.apply_heading = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy first ATX heading into the title");
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12, ImGui::GetItemRectMax().y + 4));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    // The field edits a copy; the buffer changes only through set_title, and only in frames with
    // an edit.
    std::string title = editor.title;
    // Escape leaves the field with the title as typed.
    if (widgets::text_field("##title", title,
                            {.hint = "Note title (sidebar · search · wiki links)", .width = inner_w,
                             .font = fonts::get(fonts::Family::Sans, 20), .frameless = true})
            .changed) {
        editor.set_title(title);
        out.changed = true;
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // EndGroup made the whole group the last item, so its bottom edge plus 10 matches the top
    // margin.
    const ImVec2 end(start.x + card_w, ImGui::GetItemRectMax().y + 10);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, end, theme::SURFACE, 6);
    dl->AddRect(start, end, theme::scaled(theme::ACCENT_DEEP, 0.55f), 6);
    dl->ChannelsMerge();
    // Puts the cursor below the painted frame, which reserves no layout space itself; the empty
    // item registers the card's full width.
    ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
    ImGui::Dummy(ImVec2(card_w, 0));
    return out;
}

}  // namespace ulvo_quillery::title_card
