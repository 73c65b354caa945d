/*
 * Draws the buffer's tags as a wrapping row of chips, then the add-tag field, and applies at most
 * one removal followed by the frame's additions. A chip reports its click instead of removing, so
 * the tag list stays unchanged while it is walked. The text left in the caller's string then
 * decides: a comma splits it at once, otherwise Enter takes it whole.
 */
#include "tag_editor.hpp"

#include <optional>
#include <vector>


#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "quillery_core/text.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::tag_editor {

namespace {

// Draws one chip; true when its remove button was clicked.
bool chip(const std::string& tag, int index) {
    ImFont* font = fonts::get(fonts::Family::Sans, 12);
    const std::string label = "#" + tag;
    // Text, 4 pixel gap, 14 pixel remove button and 6 pixels of frame padding on each side: a 50
    // pixel label gives 80. The sum repeats values used below and must change with them, or the
    // wrap test is off.
    const float w = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, label.c_str()).x + 4 + 14 + 12;
    // Wrap to the next row when the chip does not fit.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
    // The chip's own text sits at its top margin, not on the row's label baseline.
    items::set_line_text_offset(0);
    widgets::Frame frame;
    widgets::begin_frame(frame, widgets::FrameStyle{theme::ACCENT_FILL, theme::ACCENT_DEEP, 4, ImVec2(6, 2), ImVec2(6, 2)});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT_LIGHT);
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    // The remove buttons share one label, so the index keeps their ImGui ids apart.
    ImGui::PushID(index);
    const bool removed = widgets::cross_button("##remove_tag", 14, 3.2f, 1.1f, "Remove tag");
    ImGui::PopID();
    ImGui::PopStyleVar();
    widgets::end_frame(frame);
    return removed;
}

// Splits at commas, trims the pieces and drops blank ones: "work, ,home" has commas at 4 and 6 and
// gives "work" and "home". The result holds copies, so the caller may clear the input afterwards.
std::vector<std::string> comma_entries(const std::string& input) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = input.find(',', from);
        const std::string_view piece =
            quillery_core::trim_whitespace(std::string_view(input).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

}  // namespace

TagEditorOutput show_tag_editor(quillery_editor::buffer::EditorBuffer& buffer, std::string& tag_input,
                                bool completion_active) {
    TagEditorOutput out;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT_LIGHT);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("TAGS");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    std::optional<std::string> removed;
    for (std::size_t i = 0; i < buffer.tags.size(); ++i)
        if (chip(buffer.tags[i], static_cast<int>(i))) removed = buffer.tags[i];
    if (removed) out.changed = buffer.remove_tag(*removed);

    ImGui::Dummy(ImVec2(0, 4));
    // Enter keeps the field focused, so the next tag can be typed at once.
    widgets::TextFieldOptions field;
    field.hint = "Add tag… (Enter or comma)";
    field.width = 220;
    field.font = fonts::get(fonts::Family::Sans, 13);
    field.enter_keeps_focus = !completion_active;
    const widgets::TextFieldResult r = widgets::text_field("##add_tag", tag_input, field);
    out.field_min = r.min;
    out.field_max = r.max;
    out.focused = r.active;

    std::vector<std::string> entries;
    const bool has_comma = tag_input.find(',') != std::string::npos;
    // Waits for neither Enter nor the popup, so a pasted list is split in the frame it arrives.
    if (has_comma) {
        entries = comma_entries(tag_input);
    } else if (!completion_active && r.enter) {
        const std::string_view t = quillery_core::trim_whitespace(tag_input);
        if (!t.empty()) {
            entries.emplace_back(t);
        } else {
            // Done with the tags: the Enter is spent here, not in the text that takes the keyboard.
            out.finished = true;
            keys::consume_enter();
        }
    }
    if (!entries.empty()) {
        // add_tag stands first so that it runs for each entry; the other way round, || would skip
        // it once changed is true, which a removal may already have caused.
        for (const std::string& e : entries) out.changed = buffer.add_tag(e) || out.changed;
        tag_input.clear();
    } else if (has_comma) {
        // Only commas and blanks: nothing to add, but left in place they would be split again next
        // frame.
        tag_input.clear();
    }
    return out;
}

}  // namespace ulvo_quillery::tag_editor
