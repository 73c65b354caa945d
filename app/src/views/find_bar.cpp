/*
 * Draws a one-line search bar over a note's text and returns at most one action per frame, Select
 * with a range or Close. Matching runs on folded copies of the text and query, cached in the state
 * between frames. The widgets are drawn first; their results and the keys are then turned into a
 * search or a close. The bar does not change the selection or its own open flag, so the caller has
 * to carry out the action.
 */
#include "find_bar.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::find_bar {

namespace {

// Folds the text and the query again only when either changed since the last frame.
void refresh_cache(FindCache& cache, const std::string& text, const std::string& query) {
    // Two levels: a new text redoes everything, a new query only its own folding and the count, so
    // typing in the field does not fold the whole note again.
    if (!cache.valid || cache.text.size() != text.size() || cache.text != text) {
        cache.text = text;
        cache.folded = find_text::fold(text);
        cache.query.clear();
        // Clearing the query is not enough to force the second step: an empty query would compare
        // equal and keep the old count.
        cache.valid = false;
    }
    if (!cache.valid || cache.query != query) {
        cache.query = query;
        cache.folded_query = find_text::fold_query(query);
        cache.count = find_text::count_matches(cache.folded, cache.folded_query);
        cache.valid = true;
    }
}

// F3 is the find bar's wherever the focus is.
bool take_f3() { return !ImGui::GetIO().KeyCtrl && keys::take_code(GLFW_KEY_F3); }

}  // namespace

FindAction show_find_bar(FindState& state, const std::string& text) {
    FindAction result;
    // The count is of the query as it stood before this frame's typing.
    refresh_cache(state.cache, text, state.query);
    const bool have_query = !state.query.empty();
    const std::size_t count = state.cache.count;

    widgets::Frame frame;
    widgets::begin_frame(frame, widgets::FrameStyle{theme::SURFACE, theme::BORDER, 0, ImVec2(8, 6), ImVec2(8, 6), true});
    // Small labels centred on the row of fields.
    const float row_h = ImGui::GetFrameHeight();
    auto centre_label = [&] { items::set_line_text_offset((row_h - ImGui::GetFontSize()) * 0.5f); };
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    centre_label();
    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT_LIGHT);
    ImGui::TextUnformatted("Find");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    widgets::TextFieldOptions field;
    field.hint = "Search in note…";
    field.width = 220;
    field.request_focus = state.focus;
    // The request is handed over for one frame only; left set, it would take the focus again in
    // each frame.
    state.focus = false;
    const widgets::TextFieldResult q = widgets::text_field("##find_query", state.query, field);
    ImGui::SameLine();
    const bool next_clicked = widgets::button("Next", true);
    ImGui::SameLine();
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
    centre_label();
    // An empty query shows nothing, while a query without matches shows 0.
    ImGui::TextUnformatted(have_query ? std::to_string(count).c_str() : "");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    const float y = ImGui::GetCursorPosY();
    // Centres the 18 px cross on the row: a frame height of 24 moves it down by 3.
    ImGui::SetCursorPosY(y + std::max(0.0f, (ImGui::GetFrameHeight() - 18) * 0.5f));
    const bool close_clicked = widgets::cross_button("##find_close", 18, 4, 1.15f, "Close (Esc)");
    widgets::end_frame(frame);

    // Enter and Escape in the field were taken by it; elsewhere the bar takes Escape and F3.
    const bool escape = q.escape || keys::take(ImGuiKey_Escape);
    const bool search = q.enter || take_f3() || next_clicked;

    // A changed query starts again from the top. This runs before the search so that Enter in the
    // same frame already uses the new start.
    if (state.query != state.last_searched) {
        state.last_searched = state.query;
        state.next_start = 0;
    }
    if (search && !state.query.empty()) {
        // The field may have changed the query after the first refresh, and the search must use
        // what is typed now.
        refresh_cache(state.cache, text, state.query);
        if (auto m = find_text::find_next(state.cache.folded, state.cache.folded_query, state.next_start)) {
            // The next search starts where this match ends, so matches do not overlap: "aa" in
            // "aaaa" gives 0 to 2, then 2 to 4. Without a match the position stays.
            state.next_start = m->second;
            result = FindAction{FindAction::Kind::Select, m->first, m->second};
        }
    }
    // Close replaces a Select from the same frame here. The field's earlier focus counts too,
    // since Escape can end it in this very frame. With the focus elsewhere, Escape closes an open
    // bar only if nothing was selected.
    if (close_clicked || ((q.was_active || q.active) && escape)) result = FindAction{FindAction::Kind::Close};
    if (result.kind == FindAction::Kind::None && escape && state.open) result = FindAction{FindAction::Kind::Close};
    return result;
}

}  // namespace ulvo_quillery::find_bar
