// The toolkit's item and window calls that its public header lacks, for the views: only ui/ sees
// the toolkit's internals, so a toolkit upgrade touches ui/ alone.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

namespace ulvo_quillery::items {

// A screen rectangle.
struct Rect {
    ImVec2 min, max;
    bool contains(ImVec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    float width() const { return max.x - min.x; }
    ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// The last item's rectangle.
Rect last_item();
// Gives the last item `label` for the toolkit's item hooks, as its own labelled widgets do: an
// area that paints its text itself is then found by what it shows.
void name_last_item(const char* label);
// An item of id `id` over `rect` (the cursor stays where it is); false when the toolkit clips it away.
bool add(ImGuiID id, Rect rect);
// The pointer has moved past the drag threshold since `button` went down (also in the frame it is
// released).
bool dragged_past_threshold(ImGuiMouseButton button);
// How long the pointer has rested on the hovered item, in seconds.
float hovered_time();
// The current window's inner rectangle (inside its border and title, scroll bars included).
Rect current_window_inner();
// `rect` as a drop target of id `id`: when true, accept payloads and end with ImGui::EndDragDropTarget().
bool begin_drop_target(Rect rect, ImGuiID id);

// A window called `name` exists and was drawn in the previous frame.
bool window_was_active(const char* name);
// The size that the previous frame's content asks of the window called `name` (its padding
// included): what an auto-resizing window takes in this frame's Begin; none before its first frame.
std::optional<ImVec2> window_fit_size(const char* name);
// A flag kept in the storage of the window called `name` under its id `key` (at the window's root
// level); `otherwise` when there is no such window.
bool window_flag(const char* name, const char* key, bool otherwise = false);
// Sets the flag of id `id` in the storage of the window called `name`, when it exists.
void set_window_flag(const char* name, ImGuiID id, bool value);

// The pointer rests on an item or an item is held (either other than `except`), or a popup is
// open: a frame is needed even when nothing else has changed.
bool pointer_engaged(ImGuiContext* ctx, ImGuiID except);

// What can still change on a screen at rest without input: a tooltip to come over the hovered
// item (it has rested there less than `tooltip_after` seconds), a text field being edited (its
// caret blinks), an item held with a mouse button down, or an open popup.
bool changing_at_rest(ImGuiContext* ctx, float tooltip_after);

// Runs `body` inside a frame of the current context. When it throws, the windows and stacks it
// left open are closed first, so that the frame can still end; the error is then passed on.
void run_frame_body(const std::function<void()>& body);

// No item of a window other than the current one's root window is active (a field being edited
// elsewhere holds the keyboard).
bool no_active_item_elsewhere();
// The active item, if any, lets go of the keyboard.
void clear_active_item();

// Puts the current window in front of every other.
void bring_current_window_to_front();

// Where text on the current line stands below the line's top (the toolkit keeps it per line).
void set_line_text_offset(float offset);

// `text` drawn from `min` on, cut with "…" where it would pass `clip_x`.
void text_ellipsis(ImDrawList* draw, ImVec2 min, ImVec2 max, float clip_x, std::string_view text);

// A control of our own drawing: the cursor advances by `advance`, and `rect` answers the pointer
// as a button of id `id`. Not visible when the toolkit clips it away (nothing else is then set).
struct Press {
    bool visible = false;
    bool hovered = false;
    bool held = false;
    bool pressed = false;
};
Press custom_button(ImGuiID id, Rect rect, ImVec2 advance);
// `rect` answers the pointer as a button of id `id`; the cursor stays where it is.
Press button_area(ImGuiID id, Rect rect);
// The cursor moves past a block of `size` at it, as an item of that size would move it.
void advance(ImVec2 size);
// The current window draws nothing this frame (collapsed, or clipped away).
bool skipping();
// The id of `n` in the current window's id scope.
ImGuiID id_of(int n);
// Between these two the items drawn take no press (no hover, click or activation) and look as
// they always do.
void begin_inert();
void end_inert();

}  // namespace ulvo_quillery::items
