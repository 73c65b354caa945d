/*
 * Keeps the state of a completion popup, places it on screen and ranks titles for it. set_query
 * records what is being typed and leaves the request in pending_request; the rows arrive through
 * set_items, and accept_selected turns the selected one into an outcome and closes the popup. A
 * popup closed by the user stays closed until the request or its anchor changes.
 */
#include "completion.hpp"

#include <algorithm>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::completion {

void CompletionState::set_query(const CompletionRequest& request, std::optional<std::size_t> anchor, float x, float y,
                                Clock::time_point now, float anchor_height) {
    popup_anchor_height = anchor_height;
    if (closed_on) {
        if (*closed_on == request && closed_anchor == anchor) return;
        closed_on.reset();
        closed_anchor.reset();
    }
    // The same request again moves the popup and nothing else, so the selection, the time of the
    // last query change and the pending request survive repeated calls.
    if (active && kind == request.kind && query == request.query &&
        replaced_range == std::make_pair(request.start, request.end) && anchor_row == anchor) {
        popup_position = ScreenPoint{x, y};
        return;
    }
    active = true;
    kind = request.kind;
    query = request.query;
    replaced_range = {request.start, request.end};
    anchor_row = anchor;
    popup_position = ScreenPoint{x, y};
    // An empty query selects no row except for wiki links, so accept_selected accepts nothing
    // until a row is chosen.
    if (request.kind != CompletionKind::WikiLink && request.query.empty()) selected.reset();
    else selected = 0;
    last_query_change = now;
    pending_request = request;
}

void CompletionState::set_items(std::vector<CompletionItem> rows) {
    items = std::move(rows);
    // Keeps the selection inside the new rows: index 5 with 3 rows becomes 2. With no rows it
    // becomes 0, which accept_selected refuses by its bounds check.
    if (selected && *selected >= items.size()) selected = items.empty() ? 0 : items.size() - 1;
    if (items.empty()) {
        active = false;
        kind.reset();
    } else {
        active = true;
    }
}

void CompletionState::dismiss() { *this = CompletionState{}; }

void CompletionState::close_by_user() {
    // The request and anchor are copied first because dismiss resets the whole state, the
    // closed_on marks included.
    const std::optional<CompletionRequest> request =
        kind ? std::optional(CompletionRequest{query, replaced_range.first, replaced_range.second, *kind}) : std::nullopt;
    const std::optional<std::size_t> anchor = anchor_row;
    dismiss();
    closed_on = request;
    closed_anchor = anchor;
}

// Prefers the place below the anchor, then the one above the field. With anchor y 180, field
// height 20 and limits 0 to 200, 16 remain below and 156 above, so a popup 100 high starts at y
// 56. One wider than the area starts at its left edge.
PopupPlace popup_place(ScreenPoint anchor, float anchor_height, float w, float h, ScreenPoint min, ScreenPoint max) {
    constexpr float kGap = 4;
    const float x = std::max(min.x, std::min(anchor.x, max.x - w));
    const float below = anchor.y + kGap;
    const float above_end = anchor.y - anchor_height - kGap;  // the popup's lowest edge over the field
    const float room_below = max.y - below, room_above = above_end - min.y;
    if (h <= room_below) return {{x, below}, h};
    if (h <= room_above) return {{x, above_end - h}, h};
    // Neither side fits: the roomier one is taken and the height is cut to it, never below zero.
    if (room_below >= room_above) return {{x, below}, std::max(room_below, 0.0f)};
    return {{x, min.y}, std::max(room_above, 0.0f)};
}

CompletionOutcome accept_selected(CompletionState& state) {
    CompletionOutcome out;
    if (!state.selected || *state.selected >= state.items.size() || !state.kind) return out;
    out.type = CompletionOutcome::Type::Accepted;
    out.anchor_row = state.anchor_row;
    // The outcome takes its copies before dismiss clears the state they come from.
    out.item = state.items[*state.selected];
    out.range = state.replaced_range;
    out.kind = *state.kind;
    state.dismiss();
    return out;
}

// Ranks an exact match at 300, a prefix at 200 and a match elsewhere at 100. A boost adds 25, less
// than the step between ranks: for "plan", a boosted "Plan B" gets 225 and stays behind "Plan" at
// 300.
std::vector<RankedTitle> filter_ranked_titles(const std::vector<std::pair<std::string, std::string>>& candidates,
                                              std::string_view query, const std::vector<std::string>& boosted,
                                              const std::optional<std::string>& excluded, std::size_t limit) {
    struct Scored {
        RankedTitle row;
        std::string folded;
    };
    const std::string q = quillery_core::ascii_lower(query);
    std::vector<Scored> kept;
    for (const auto& [id, title] : candidates) {
        if (excluded && id == *excluded) continue;
        const bool boost = std::find(boosted.begin(), boosted.end(), id) != boosted.end();
        std::string folded = quillery_core::ascii_lower(title);
        int score;
        if (q.empty()) {
            score = boost ? 100 : 50;
        } else {
            if (folded == q) score = 300;
            else if (folded.starts_with(q)) score = 200;
            else if (folded.find(q) != std::string::npos) score = 100;
            else continue;
            if (boost) score += 25;
        }
        kept.push_back(Scored{RankedTitle{id, title, score}, std::move(folded)});
    }
    // Equal scores are ordered by folded title, and full ties keep the candidates' order. The
    // limit is applied after sorting, so the best rows are the ones kept.
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
        if (a.row.score != b.row.score) return a.row.score > b.row.score;
        return a.folded < b.folded;
    });
    std::vector<RankedTitle> out;
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(std::move(kept[i].row));
    return out;
}

}  // namespace ulvo_quillery::completion
