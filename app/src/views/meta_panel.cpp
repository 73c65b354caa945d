/*
 * Draws a framed box for each key/value pair of the buffer, then the add and ticket buttons, and
 * returns what happened this frame. Each row edits local copies of its strings and writes them
 * back once something changed, while a removal or a clicked ticket link is remembered and carried
 * out after the loop. The outcome holds a single action, so a later assignment replaces an earlier
 * one: a button click replaces a row change, and a ticket link replaces both.
 */
#include "meta_panel.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "fonts.hpp"
#include "items.hpp"
#include "panel_widgets.hpp"
#include "meta_rows.hpp"
#include "theme.hpp"

namespace ulvo_quillery::meta_panel {

namespace {

constexpr ImU32 kRolling = theme::rgb(0x38BDF8);

// There is no default case, so a compiler that checks enum switches can point at a kind added
// later; the final return covers values outside the enumerators.
ImU32 evaluation_color(meta_rows::EvaluationKind kind) {
    switch (kind) {
        case meta_rows::EvaluationKind::Rolling: return kRolling;
        case meta_rows::EvaluationKind::Ticket: return theme::WARN;
        case meta_rows::EvaluationKind::Plain: return theme::TEXT_MUTED;
    }
    return theme::TEXT_MUTED;
}

// The 14 x 14 cross that removes a row. True when clicked.
bool remove_control() {
    // The label is the same in each row, so the id is unique through the row index the caller has
    // pushed.
    const ImGuiID id = ImGui::GetID("##remove");
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(14, 14);
    // Centred on the line of fields.
    const float lift = std::max((ImGui::GetFrameHeight() - size.y) * 0.5f, 0.0f);
    // With a frame height of 24 the lift is (24 - 14) / 2 = 5; on a line lower than 14 it stays 0
    // and the cross starts at the top.
    const items::Rect rect{ImVec2(pos.x, pos.y + lift), ImVec2(pos.x + size.x, pos.y + lift + size.y)};
    const items::Press press = items::custom_button(id, rect, ImVec2(size.x, ImGui::GetFrameHeight()));
    if (!press.visible) return false;
    const ImU32 color = press.hovered ? theme::TEXT_BRIGHT : theme::TEXT_MUTED;
    const ImVec2 c = rect.centre();
    constexpr float d = 3.2f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), color, 1.1f);
    draw->AddLine(ImVec2(c.x + d, c.y - d), ImVec2(c.x - d, c.y + d), color, 1.1f);
    if (press.hovered) ImGui::SetTooltip("Remove meta");
    return press.pressed;
}

}  // namespace

MetaPanelOutcome show_meta_panel(quillery_editor::buffer::EditorBuffer& buffer, quillery_core::meta::TimeZone zone,
                                 bool /*completion_active*/) {
    MetaPanelOutcome out;
    std::optional<std::string> open_ticket;
    std::optional<size_t> removal;
    // Taken once, so that all rows are evaluated against the same instant.
    const auto now = std::chrono::system_clock::now();
    ImFont* field_font = fonts::get(fonts::Family::Sans, 12);

    ui::colored_text("Metas", theme::ACCENT_LIGHT, fonts::get(fonts::Family::Sans, 12));
    ImGui::Dummy(ImVec2(0, 4));
    if (buffer.meta_rows.empty()) {
        ui::colored_text("No metas — add a key/value below", theme::TEXT_MUTED,
                         fonts::get(fonts::Family::Oblique, theme::text_style_size(theme::TextStyle::Body)));
        ImGui::Dummy(ImVec2(0, 4));
    }

    for (size_t i = 0; i < buffer.meta_rows.size(); ++i) {
        std::string key = buffer.meta_rows[i].first;
        std::string value = buffer.meta_rows[i].second;
        bool changed = false;
        ImGui::PushID(static_cast<int>(i));

        // The row's frame: filled and outlined behind its content, which takes the full width.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // The frame's height is known after the content is laid out, yet it must lie behind it.
        // Content goes to channel 1, the frame later to channel 0, and the merge puts channel 0
        // underneath.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 frame_min = ImGui::GetCursorScreenPos();
        const float full = ImGui::GetContentRegionAvail().x;
        ImGui::BeginGroup();
        // ImGui adds the item spacing after this spacer, so it is subtracted: a spacing of 4
        // leaves a spacer of 2 and a margin of 6. The full width also stretches the group to the
        // panel's edge.
        ImGui::Dummy(ImVec2(full, 6 - ImGui::GetStyle().ItemSpacing.y));
        ImGui::Indent(8);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushFont(field_font);
        changed |= ui::text_field("##key", "key", key, 72);
        // This asks about the last submitted item, so it must directly follow its field.
        if (ImGui::IsItemActive())
            out.focus = MetaFieldFocus{key, i, ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y),
                                       ImGui::GetItemRectSize().y, true};
        ImGui::SameLine();
        // What is left up to the inner right edge. With a full width of 300 and a 72 wide key
        // field, the cursor is at 8 + 72 + 6 = 86, so 206 is free; the value field gets 186,
        // leaving 6 for the gap and 14 for the cross.
        const float free = frame_min.x + full - 8 - ImGui::GetCursorScreenPos().x;
        changed |= ui::text_field("##value", "value", value, std::max(40.0f, free - 14 - 6));
        if (ImGui::IsItemActive() && !out.focus)
            out.focus = MetaFieldFocus{value, i, ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y),
                                       ImGui::GetItemRectSize().y, false};
        ImGui::PopFont();
        ImGui::SameLine();
        if (remove_control()) removal = i;
        ImGui::PopStyleVar();

        // Uses the local copies, so the line below the fields already reflects this frame's
        // typing.
        if (std::optional<meta_rows::Evaluation> eval = meta_rows::evaluate_row(key, value, zone, now))
            ui::colored_text(eval->text, evaluation_color(eval->kind), fonts::get(fonts::Family::Sans, 10));
        if (std::optional<std::string> ticket = meta_rows::ticket_link(key, value)) {
            if (ui::link_text("Open " + *ticket, theme::WARN, fonts::get(fonts::Family::Sans, 11))) open_ticket = ticket;
        }
        ImGui::Unindent(8);
        ImGui::Dummy(ImVec2(full, 6 - ImGui::GetStyle().ItemSpacing.y));
        ImGui::EndGroup();
        // After EndGroup the last item is the whole group, so its bottom edge includes the
        // evaluation and ticket lines.
        const ImVec2 frame_max(frame_min.x + full, ImGui::GetItemRectMax().y);
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(frame_min, frame_max, theme::PANEL_BG, 4);
        draw->AddRect(frame_min, frame_max, theme::BORDER, 4, 0, 1.0f);
        draw->ChannelsMerge();
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PopID();

        if (changed) {
            buffer.meta_rows[i] = {key, value};
            buffer.dirty = true;
            out.action = MetaPanelAction{MetaPanelAction::Kind::RowsChanged, {}};
        }
    }

    // Erasing inside the loop would shift the rows still to be drawn. Removing row 1 drops a focus
    // on row 1 or 2 and keeps one on row 0.
    if (removal) {
        buffer.remove_meta_row(*removal);
        out.action = MetaPanelAction{MetaPanelAction::Kind::RowsChanged, {}};
        // The focused row moved or is gone: its index would send a completion into the wrong row.
        if (out.focus && out.focus->row >= *removal) out.focus.reset();
    }
    // The rows are already drawn, so the new one shows up in the next frame.
    if (ImGui::SmallButton("+ Add meta")) {
        buffer.add_meta_row();
        out.action = MetaPanelAction{MetaPanelAction::Kind::RowsChanged, {}};
    }
    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::SmallButton("Attach ticket…")) out.action = MetaPanelAction{MetaPanelAction::Kind::AttachTicket, {}};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Set metas.ticket on this note");
    ImGui::SameLine();
    if (ImGui::SmallButton("Pick in Ruckle")) out.action = MetaPanelAction{MetaPanelAction::Kind::PickTicket, {}};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open Ruckle; confirm Link on a ticket to stamp this note");
    if (open_ticket) out.action = MetaPanelAction{MetaPanelAction::Kind::OpenTicket, *open_ticket};
    return out;
}

}  // namespace ulvo_quillery::meta_panel
