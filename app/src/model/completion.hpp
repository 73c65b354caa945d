// The inline completion popup's state and rows, and the ranking of note titles against a query.
// Pure: the popup's key handling and drawing are in views/completion_popup.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvo_quillery::completion {

// What is being completed.
enum class CompletionKind { WikiLink, Tag, MetaKey, MetaValue };

// From the window to CompletionState::set_query.
struct CompletionRequest {
    std::string query;      // the typed text
    std::size_t start = 0;  // character range an accepted row replaces
    std::size_t end = 0;
    CompletionKind kind = CompletionKind::WikiLink;
    bool operator==(const CompletionRequest&) const = default;
};

enum class CompletionItemKind { Note, CreateNote, Tag, MetaKey, MetaValue };

// One row of the popup.
struct CompletionItem {
    std::string id;
    std::string label;
    std::string insert_text;
    std::optional<std::string> detail;
    CompletionItemKind kind = CompletionItemKind::Note;
    std::string create_title;  // CreateNote: the title of the note to create
    bool operator==(const CompletionItem&) const = default;
};

struct ScreenPoint {
    float x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The popup's state, held by the window. Initially (and after dismiss): inactive, no kind, no
// rows, no pending request.
struct CompletionState {
    using Clock = std::chrono::steady_clock;

    std::optional<std::size_t> anchor_row;  // the meta row completed (metas only)
    std::string query;
    std::vector<CompletionItem> items;
    std::optional<CompletionRequest> pending_request;
    std::optional<Clock::time_point> last_query_change;
    std::pair<std::size_t, std::size_t> replaced_range{0, 0};
    // The highlighted row. None in a field's popup (a tag or a meta key or value) opened on an
    // empty query: Enter there accepts nothing a user never typed; Down selects the first row.
    std::optional<std::size_t> selected = 0;
    std::optional<ScreenPoint> popup_position;
    float popup_anchor_height = 0;  // the caret line or field above popup_position
    bool active = false;
    std::optional<CompletionKind> kind;
    // The request the user closed the popup on (Escape, or Enter or Tab with no row chosen), with
    // its anchor: the popup stays closed while the context repeats it, until the query changes
    // or the context ends.
    std::optional<CompletionRequest> closed_on;
    std::optional<std::size_t> closed_anchor;

    // Opens or updates the popup. The same kind, query, range and anchor only move it to (x, y);
    // the request the user closed it on leaves it closed; anything else restarts it: selection
    // on the first row (none for a field's empty query), the request pending for the window's
    // rebuild and the change time stamped `now`. The rows stay until set_items.
    void set_query(const CompletionRequest& request, std::optional<std::size_t> anchor, float x, float y,
                   Clock::time_point now = Clock::now(), float anchor_height = 0);
    // Replaces the rows and clamps the selection; an empty list closes the popup.
    void set_items(std::vector<CompletionItem> rows);
    // Back to the initial state.
    void dismiss();
    // Closed by the user: dismissed, and kept closed for the current request (see closed_on).
    void close_by_user();
    // The kind of the completion context, open or closed by the user; none once it ended.
    std::optional<CompletionKind> context_kind() const { return kind ? kind : closed_on ? std::optional(closed_on->kind) : std::nullopt; }
};

// Where the popup goes and how tall it may be there.
struct PopupPlace {
    ScreenPoint at;  // top-left corner
    float height = 0;
    bool operator==(const PopupPlace&) const = default;
};

// The popup's place for its size (w, h) inside the window [min, max]: 4 px under the anchor point
// when it fits there, else 4 px over the anchor (`anchor_height` tall, above the point); moved left
// from the window's right edge. When it fits neither way it goes to the side with more room, its
// height cut to that room (the list then scrolls): it never covers the field it completes.
PopupPlace popup_place(ScreenPoint anchor, float anchor_height, float w, float h, ScreenPoint min, ScreenPoint max);

// The result of the popup's key handling and of the popup.
struct CompletionOutcome {
    enum class Type { Nothing, Accepted, Dismissed };
    Type type = Type::Nothing;
    std::optional<std::size_t> anchor_row;  // Accepted
    CompletionItem item;                    // Accepted: a copy of the row
    std::pair<std::size_t, std::size_t> range{0, 0};
    CompletionKind kind = CompletionKind::WikiLink;  // Accepted and Dismissed
};

// The outcome of accepting the selected row of `state` (dismissing it), or Nothing when no row is
// selectable.
CompletionOutcome accept_selected(CompletionState& state);

struct RankedTitle {
    std::string id;
    std::string title;
    int score = 0;
    bool operator==(const RankedTitle&) const = default;
};

// Ranks (id, title) candidates against `query` (ASCII case folded, untrimmed): equal 300, prefix
// 200, substring 100 (others dropped), boosted ids +25; an empty query gives 100 boosted, else 50.
// Highest first, then by folded title, then list order; `excluded` is skipped; at most `limit`.
std::vector<RankedTitle> filter_ranked_titles(const std::vector<std::pair<std::string, std::string>>& candidates,
                                              std::string_view query, const std::vector<std::string>& boosted,
                                              const std::optional<std::string>& excluded, std::size_t limit);

}  // namespace ulvo_quillery::completion
