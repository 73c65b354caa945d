/*
 * Draws the command palette: a query field, then the rows built from the query, the caller's note
 * hits and the templates, in a scroll area sized to fit them. The query, the selection and the
 * focus request belong to the caller and are changed in place, while what the user chose comes
 * back as an outcome. Nothing is run or searched here: a changed query is reported so that the
 * caller can supply new hits. The arrow keys are handled by a separate function that needs the row
 * count.
 */
#include "palette.hpp"

#include <algorithm>
#include <optional>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "keys.hpp"
#include "quillery_core/text.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::palette {

using palette_rows::CommandInfo;
using palette_rows::CommandRow;
using palette_rows::NoteRow;
using palette_rows::PaletteRow;
using palette_rows::TemplateRow;

namespace {


void section_label(const char* text) {
    ImGui::PushFont(fonts::get(fonts::Family::Bold, 11));
    ImGui::TextColored(theme::v4(theme::ACCENT_LIGHT), "%s", text);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 4));
}

// Fills the field that belongs to the row's kind and leaves the row index to the caller. The last
// branch takes whatever is neither command nor template as a note; std::get would throw there if
// another alternative were added to the variant.
PaletteOutcome outcome_of(const PaletteRow& row) {
    PaletteOutcome out;
    if (const auto* c = std::get_if<CommandRow>(&row)) {
        out.kind = PaletteOutcome::Kind::RunCommand;
        out.command = c->id;
    } else if (const auto* t = std::get_if<TemplateRow>(&row)) {
        out.kind = PaletteOutcome::Kind::NewFromTemplate;
        out.template_name = t->name;
    } else {
        out.kind = PaletteOutcome::Kind::OpenNote;
        out.note_id = std::get<NoteRow>(row).hit.id;
    }
    return out;
}

}  // namespace

// An invisible button takes the click and the layout space, and the look is painted over it
// through the draw list. Its id is fixed, so callers drawing several rows must push a distinct id
// around each.
bool row_frame(bool selected, std::string_view label, std::string_view hint, bool glyph) {
    ImFont* label_font = fonts::get(fonts::Family::Bold, 13);
    ImFont* hint_font = fonts::get(fonts::Family::Sans, 11);
    ImFont* glyph_font = fonts::get(fonts::Family::Sans, 12);
    const ImVec2 pad(10, 7);
    const float label_h = label_font->FontSize;
    const float hint_h = hint.empty() ? 0 : hint_font->FontSize + 2;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 size(width, pad.y * 2 + label_h + hint_h);

    // Moves the layout cursor on, which is why the position was read before it.
    const bool clicked = ImGui::InvisibleButton("##row", size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    draw->AddRectFilled(pos, max, selected ? theme::ACCENT_FILL : theme::SURFACE, 6);
    draw->AddRect(pos, max, selected ? theme::ACCENT_DEEP : theme::BORDER, 6, 0, 1);

    float x = pos.x + pad.x;
    const float y = pos.y + pad.y;
    if (glyph) {
        const char* cmd = "⌘";
        draw->AddText(glyph_font, glyph_font->FontSize, ImVec2(x, y), selected ? theme::ACCENT : theme::TEXT_MUTED, cmd);
        x += glyph_font->CalcTextSizeA(glyph_font->FontSize, FLT_MAX, 0, cmd).x + 8;
    }
    // Long labels and hints are clipped at the frame's inner edge.
    const ImVec4 clip(pos.x, pos.y, max.x - pad.x, max.y);
    draw->AddText(label_font, label_font->FontSize, ImVec2(x, y), selected ? theme::ACCENT : theme::TEXT_BRIGHT,
                  label.data(), label.data() + label.size(), 0, &clip);
    if (!hint.empty())
        draw->AddText(hint_font, hint_font->FontSize, ImVec2(x, y + label_h + 2), theme::TEXT_MUTED, hint.data(),
                      hint.data() + hint.size(), 0, &clip);
    return clicked;
}

// The size and position apply on first use, so the user can move the window afterwards. A height
// of 0 fits the content, and the pivot of 0.5 centres the window on the given x.
PaletteWindowOutcome show_palette_window(std::string& query, std::span<const quillery_core::NoteHit> hits,
                                         std::span<const templates::Template> templates, size_t& selected,
                                         bool& focus_request) {
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_FirstUseEver);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(view->GetCenter().x, view->WorkPos.y + 72), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0));
    PaletteWindowOutcome out;
    if (ImGui::Begin("Command Palette", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        out.outcome = show_palette(query, hits, templates, selected, focus_request);
        out.close = ImGui::Button("Close");
    }
    // ImGui needs End after Begin even when Begin returned false; the outcome then keeps its
    // defaults.
    ImGui::End();
    return out;
}

// Without the early return, row_count - 1 would wrap around at 0 and let the selection run off.
// With 3 rows the selection stops at 2 going down and at 0 going up.
void handle_palette_keys(size_t& selected, size_t row_count) {
    if (row_count == 0) return;
    // The arrows move the palette's selection and nothing else.
    if (keys::take(ImGuiKey_DownArrow, true)) selected = std::min(selected + 1, row_count - 1);
    if (keys::take(ImGuiKey_UpArrow, true) && selected > 0) selected--;
}

PaletteOutcome show_palette(std::string& query, std::span<const quillery_core::NoteHit> hits,
                            std::span<const templates::Template> templates, size_t& selected, bool& focus_request) {
    theme::pill("PALETTE", theme::ACCENT_FILL, theme::ACCENT_LIGHT);
    ImGui::SameLine();
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "commands · notes · #tags · meta:due=today");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 6));

    // A kept query comes back selected, so that typing replaces it.
    widgets::TextFieldOptions field;
    field.hint = "Type a command or search notes…";
    field.width = -FLT_MIN;
    field.request_focus = focus_request;
    field.select_all = true;
    // Cleared once handed to the field, so focus is requested for one frame and not grabbed again
    // in each later one.
    focus_request = false;
    const widgets::TextFieldResult typed = widgets::text_field("##palette_query", query, field);
    const bool changed = typed.changed;
    ImGui::Dummy(ImVec2(0, 4));

    for (const char* hint : {"> graph", "new", "#term", "meta:due=today"}) {
        theme::pill(hint, theme::SURFACE, theme::TEXT_MUTED);
        ImGui::SameLine();
    }
    ImGui::NewLine();

    // Built after the field, so the rows match the text typed this frame, though the hits were
    // passed in before that edit.
    const std::vector<PaletteRow> rows = palette_rows::build_rows(query, hits, templates);
    // The list may have shrunk since the last frame: a selection of 5 among 3 rows becomes 2, and
    // an empty list gives 0.
    if (selected >= rows.size()) selected = rows.empty() ? 0 : rows.size() - 1;
    ImGui::Dummy(ImVec2(0, 8));

    // The scroll area grows with its rows up to 360 points.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Repeats the height computed in row_frame, where 14 is twice the vertical padding of 7.
    // Change both together, or the scroll area no longer fits its rows.
    auto row_height = [&](bool has_hint) {
        return 14 + fonts::get(fonts::Family::Bold, 13)->FontSize +
               (has_hint ? fonts::get(fonts::Family::Sans, 11)->FontSize + 2 : 0);
    };
    float content = 0;
    if (rows.empty()) content = ImGui::GetTextLineHeight();
    for (const PaletteRow& row : rows) {
        bool has_hint = true;
        // Notes count as having a hint, since they show a snippet or their id. Among templates
        // just "blank" has one, its shortcut.
        if (const auto* c = std::get_if<CommandRow>(&row)) has_hint = !palette_rows::command_info(c->id)->hint.empty();
        if (const auto* t = std::get_if<TemplateRow>(&row)) has_hint = t->name == "blank";
        // Each row is followed by a spacer of 3, and both add the item spacing. With fonts of 13
        // and 11 and a spacing of 4, a row with a hint takes 40 + 3 + 8 = 51, so 7 rows need 357
        // before headings and fit, while 8 are capped at 360.
        content += row_height(has_hint) + 3 + 2 * style.ItemSpacing.y;
    }
    const bool any_command = std::any_of(rows.begin(), rows.end(), [](const PaletteRow& r) { return !std::holds_alternative<NoteRow>(r); });
    const bool any_note = std::any_of(rows.begin(), rows.end(), [](const PaletteRow& r) { return std::holds_alternative<NoteRow>(r); });
    const float section = fonts::get(fonts::Family::Bold, 11)->FontSize + 4 + 2 * style.ItemSpacing.y;
    // The extra 6 and its spacing match the gap drawn above the notes heading when commands come
    // first.
    content += (any_command ? section : 0) + (any_note ? section + (any_command ? 6 + style.ItemSpacing.y : 0) : 0);
    std::optional<size_t> clicked;
    ImGui::BeginChild("##palette_rows", ImVec2(0, std::min(360.0f, content)));
    if (rows.empty()) {
        ImGui::PushFont(fonts::get(fonts::Family::Oblique, theme::text_style_size(theme::TextStyle::Body)));
        ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "No matches.");
        ImGui::PopFont();
    }
    // Each heading is drawn once, before the first row of its sort, so the headings are right as
    // long as the rows come grouped.
    bool commands_label = false, notes_label = false;
    for (size_t i = 0; i < rows.size(); i++) {
        const PaletteRow& row = rows[i];
        const bool is_note = std::holds_alternative<NoteRow>(row);
        if (!is_note && !commands_label) {
            section_label("Commands");
            commands_label = true;
        }
        if (is_note && !notes_label) {
            if (commands_label) ImGui::Dummy(ImVec2(0, 6));
            const bool blank = quillery_core::trim_whitespace(query).empty();
            section_label(blank ? "Recent / notes" : "Notes");
            notes_label = true;
        }
        ImGui::PushID(static_cast<int>(i));
        bool hit = false;
        if (const auto* c = std::get_if<CommandRow>(&row)) {
            const CommandInfo& info = *palette_rows::command_info(c->id);
            hit = row_frame(i == selected, info.label, info.hint, true);
        } else if (const auto* t = std::get_if<TemplateRow>(&row)) {
            // The joined label is a temporary that lives until the call ends, long enough for the
            // view that row_frame takes.
            hit = row_frame(i == selected, "New: " + t->label, t->name == "blank" ? "Ctrl+N" : "", true);
        } else {
            const quillery_core::NoteHit& h = std::get<NoteRow>(row).hit;
            hit = row_frame(i == selected, h.title, h.snippet ? *h.snippet : h.id, false);
        }
        ImGui::PopID();
        if (hit && !clicked) clicked = i;
        ImGui::Dummy(ImVec2(0, 3));
    }
    ImGui::EndChild();

    std::optional<size_t> run = clicked;
    // Enter runs the selected row; it is the palette's, whatever runs next. With no row to run (the
    // hits of the query as typed have not arrived) it is held by the caller.
    const bool enter = keys::take_enter() || typed.enter;
    bool enter_without_row = false;
    // A click goes before Enter. As the selection was clamped above, it can be out of range here
    // just when there are no rows.
    if (enter && !run) {
        if (selected < rows.size())
            run = selected;
        else
            enter_without_row = true;
    }

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 10.5f));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "Up/Down navigate · Enter run/open · Esc close");
    ImGui::PopFont();

    // Reported ahead of a click or Enter in the same frame, because the hits behind these rows
    // were fetched before the edit.
    if (changed) {
        PaletteOutcome out;
        out.kind = PaletteOutcome::Kind::QueryChanged;
        return out;
    }
    if (run) {
        PaletteOutcome out = outcome_of(rows[*run]);
        out.row = run;
        return out;
    }
    PaletteOutcome none;
    // Tells the caller of the held Enter: the kind keeps its default while the row is set, to 0
    // after the clamp.
    if (enter_without_row) none.row = selected;
    return none;
}

}  // namespace ulvo_quillery::palette
