/*
 * Shows the links of one note in both directions and reports which one was clicked.
 * show_links_panel compares the note id and index generation in LinksPanelState with those of the
 * last read, and calls load to refill the two row lists when either differs. rows then draws each
 * list and writes a clicked target into one optional shared by both, which becomes the return
 * value.
 */
#include "links_panel.hpp"

#include <algorithm>

#include <imgui.h>

#include "fonts.hpp"
#include "panel_widgets.hpp"
#include "quillery_core/index.hpp"
#include "theme.hpp"

namespace ulvo_quillery::links_panel {

namespace {

void load(LinksPanelState& state, const quillery_core::Vault& vault, std::string_view note_id) {
    ++state.reads;
    // Recorded before the reads, so a read that throws is not tried again on the next frame but
    // waits for another note or generation.
    state.loaded_note = std::string(note_id);
    state.loaded_generation = state.index_generation;
    try {
        state.outgoing = link_rows::outgoing_rows(quillery_core::list_outgoing_from_vault(vault, note_id));
    } catch (const std::exception&) {
        state.outgoing.clear();
    }
    // A separate try block, so a failure in one direction leaves the rows of the other in place.
    try {
        state.backlinks = link_rows::backlink_rows(quillery_core::list_backlinks_from_vault(vault, note_id));
    } catch (const std::exception&) {
        state.backlinks.clear();
    }
}

// The rows of one list; the clicked row's target goes to `clicked`.
void rows(const std::vector<link_rows::LinkRow>& list, const char* empty_text, std::optional<std::string>& clicked) {
    ImFont* italic = fonts::get(fonts::Family::Oblique, theme::text_style_size(theme::TextStyle::Body));
    if (list.empty()) {
        ui::colored_text(empty_text, theme::TEXT_MUTED, italic);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const link_rows::LinkRow& row = list[i];
        ImGui::PushID(static_cast<int>(i));
        const bool unresolved = row.look == link_rows::Look::Unresolved;
        const ImU32 color = unresolved ? theme::WARN : theme::ACCENT;
        if (!row.target) {
            ui::colored_text(row.text, color, italic);
        } else if (ui::link_text(row.text, color, unresolved ? italic : nullptr)) {
            clicked = row.target;
        }
        ImGui::PopID();
    }
}

}  // namespace

std::optional<std::string> show_links_panel(LinksPanelState& state, const quillery_core::Vault& vault,
                                            std::string_view note_id) {
    if (state.loaded_note != note_id || state.loaded_generation != state.index_generation) load(state, vault, note_id);
    std::optional<std::string> clicked;

    ui::colored_text("Links", theme::ACCENT_LIGHT, fonts::get(fonts::Family::Sans, 12));

    // The area is as tall as its content, up to 320.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* header = fonts::get(fonts::Family::Sans, 11.5f);
    const float row = ImGui::GetFontSize() + style.ItemSpacing.y;
    const auto lines = [&](size_t n) { return static_cast<float>(std::max<size_t>(n, 1)) * row; };
    // Mirrors the drawing below and must change with it. With a font size of 14, a header of 11.5
    // and a spacing of 4, three outgoing rows and no backlinks give 31 + 54 + 18 + 12 + 5 + 8 =
    // 128; the empty list counts as one line for its message.
    const float content = 2 * (header->FontSize + style.ItemSpacing.y) + lines(state.outgoing.size()) +
                          lines(state.backlinks.size()) + (8 + style.ItemSpacing.y) + (1 + style.ItemSpacing.y) +
                          (4 + style.ItemSpacing.y);
    ImGui::BeginChild("##links", ImVec2(0, std::min(content, 320.0f)), false);

    ui::colored_text("Outgoing (" + std::to_string(state.outgoing.size()) + ")", theme::TEXT_BRIGHT, header);
    // Rows are numbered from 0 in both lists, so this outer id keeps row 0 here apart from row 0
    // under "back".
    ImGui::PushID("out");
    rows(state.outgoing, "Nothing links out yet.", clicked);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    ui::colored_text("Backlinks (" + std::to_string(state.backlinks.size()) + ")", theme::TEXT_BRIGHT, header);
    ImGui::PushID("back");
    rows(state.backlinks, "No notes link here yet.", clicked);
    ImGui::PopID();

    ImGui::EndChild();
    return clicked;
}

}  // namespace ulvo_quillery::links_panel
