/*
 * Draws the notes sidebar for one frame: header, filter field, and a scrolling tree of folders and
 * notes with menus and drag and drop. A Frame carries the fonts, spacings and drag state through
 * the drawing functions, which leave what the user asked for in its single action, where a later
 * write replaces an earlier one. SidebarState keeps three caches between frames, the folder tree,
 * its flattened rows and the rows' tops, and each is checked against the generation of the one
 * before, so they are refreshed in that order. The tops then let draw_tree submit only the rows in
 * view. Sort order, filter text, open folders and the keyboard position are changed in place
 * through the inputs.
 */
#include "sidebar_panel.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "theme.hpp"
#include "time_format.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::sidebar_panel {

// The tree, rows, menus and looks the model decides; this file draws them.
using namespace sidebar_tree;

namespace {

using quillery_core::NoteSummary;

constexpr float kIndent = 16;
// A folder row's open/close marker ends this far right of the row's left edge.
constexpr float kMarkerRight = 20;
constexpr float kFolderRowHeight = 3 + 14 + 3;  // margins around the 14-point marker
constexpr float kChipHeight = 10 + 2;           // 10 pt text, 1 point above and below
// Used both when a note row's height is worked out and when its chips are drawn; the two must stop
// at the same chip.
constexpr size_t kMaxChips = 4;

ImU32 u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

ImU32 paint(Paint p) {
    switch (p) {
        case Paint::None: return 0;
        case Paint::AccentFill: return theme::ACCENT_FILL;
        case Paint::Surface: return theme::SURFACE;
        case Paint::AccentDeep: return theme::ACCENT_DEEP;
        case Paint::BorderStrong: return theme::BORDER_STRONG;
    }
    return 0;
}

// The theme's colours are opaque #RRGGBB packed by the toolkit; back to 0xRRGGBB.
std::uint32_t hex_of(ImU32 c) {
    // The shift macros follow the byte order ImGui was built with, so the result is the same for
    // either. Alpha is dropped: red 0x12, green 0x34 and blue 0x56 give 0x123456.
    return ((c >> IM_COL32_R_SHIFT) & 0xFF) << 16 | ((c >> IM_COL32_G_SHIFT) & 0xFF) << 8 | ((c >> IM_COL32_B_SHIFT) & 0xFF);
}

void framed_rect(ImDrawList* draw, ImVec2 a, ImVec2 b, RowLook look) {
    if (look.fill != Paint::None) draw->AddRectFilled(a, b, paint(look.fill), 6);
    if (look.outline != Paint::None)
        draw->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), paint(look.outline), 6, 0, 1);
}

// The folder icon in the 14 x 12 area at `p`: a body and a tab, each filled with a share of `c`.
void paint_folder_glyph(ImDrawList* draw, ImVec2 p, ImU32 c) {
    // The tab is drawn last and reaches 1 point into the body (3.5 against 2.5), so it covers the
    // body's top outline there and the two read as one shape.
    const float x = p.x, y = p.y, X = p.x + 14, Y = p.y + 12;
    const std::uint32_t hex = hex_of(c);
    draw->AddRectFilled(ImVec2(x, y + 2.5f), ImVec2(X - 0.5f, Y - 0.5f), u32(scaled_colour(hex, 0.28f)), 1.5f);
    draw->AddRect(ImVec2(x, y + 2.5f), ImVec2(X - 0.5f, Y - 0.5f), c, 1.5f, 0, 1);
    draw->AddRectFilled(ImVec2(x + 0.5f, y), ImVec2(x + 6.5f, y + 3.5f), u32(scaled_colour(hex, 0.55f)), 1);
    draw->AddRect(ImVec2(x + 0.5f, y), ImVec2(x + 6.5f, y + 3.5f), c, 1, 0, 1);
}

// folder_glyph as a layout item: a 14 x 12 non-interactive area at the cursor.
void folder_glyph(ImU32 c) {
    // Read before Dummy, which moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(14, 12));
    paint_folder_glyph(ImGui::GetWindowDrawList(), p, c);
}

// Lines a row of chips of these widths takes in `width` (wrapping before a chip that would not fit).
int chip_lines(const std::vector<float>& widths, float width, float spacing) {
    // An empty list still counts as one line, so callers deal with notes without tags first.
    int lines = 1;
    float x = 0;
    for (float w : widths) {
        // Testing x > 0 keeps a chip wider than the row on the line it starts, instead of leaving
        // an empty line above it. Widths 40, 50 and 60 in 100 with spacing 8: the second ends at
        // 98 and fits, the third would start at 106 and opens line two.
        if (x > 0 && x + w > width) {
            lines++;
            x = 0;
        }
        x += w + spacing;
    }
    return lines;
}

// One frame's drawing context.
struct Frame {
    // Only references are kept, so the state and the inputs must outlive the Frame.
    Frame(SidebarState& state, const SidebarInputs& inputs) : st(state), in(inputs) {}
    SidebarState& st;
    const SidebarInputs& in;
    // At most one action leaves a frame; each handler overwrites whatever was stored before it.
    SidebarAction action;
    bool open_set_changed = false;
    bool filter = false;
    std::optional<SidebarAction> drop;  // a drop on a folder row: decided after the folder's body
    // Read once per frame, so that all rows measure their relative times against the same moment.
    std::chrono::system_clock::time_point now;
    float frame_h = 0;
    float gap_x = 8, gap_y = 6;
    ImFont* bold_title = nullptr;
    ImFont* bold_folder = nullptr;
    ImFont* small_time = nullptr;
    ImFont* chip_font = nullptr;
    bool sidebar_drag = false;  // a payload of ours is being dragged
    bool other_drag = false;    // something else is
};

float chip_width(Frame& f, const std::string& tag) {
    // The width is measured only when the tag is new to the cache; try_emplace leaves a known
    // entry alone. The 10 added is the chip's side padding, both sides together. show_sidebar
    // empties the cache when the font's glyphs change.
    auto [it, fresh] = f.st.chip_widths.try_emplace(tag, 0.0f);
    if (fresh) {
        const std::string label = "#" + tag;
        it->second = f.chip_font->CalcTextSizeA(10, FLT_MAX, 0, label.c_str()).x + 10;
    }
    return it->second;
}

float note_row_height(Frame& f, const NoteSummary& note, float width) {
    // Must add up to what draw_note_row and paint_note_content use: 6 above and below the title
    // line, then the chips. With a frame height of 20, a gap of 6 and two chip lines: 32 + 6 + 2 +
    // 24 + 6 = 70.
    float h = 6 + f.frame_h + 6;
    if (note.tags.empty()) return h;
    std::vector<float> widths;
    for (size_t i = 0; i < note.tags.size() && i < kMaxChips; i++) widths.push_back(chip_width(f, note.tags[i]));
    // The 16 are the row's side margins, 8 on each side; the chips are drawn in the same reduced
    // width.
    const int lines = chip_lines(widths, width - 16, f.gap_x);
    return h + f.gap_y + 2 + lines * kChipHeight + (lines - 1) * f.gap_y;
}

float row_height(Frame& f, const TreeRow& row, float width) {
    switch (row.kind) {
        case TreeRow::Kind::Folder: return kFolderRowHeight;
        case TreeRow::Kind::RenameRow:
        case TreeRow::Kind::PendingRow: return f.frame_h;
        // The indent narrows a note row and can push chips onto another line, so the depth is part
        // of its height: at depth 2 a width of 300 leaves 268.
        case TreeRow::Kind::Note: return note_row_height(f, f.in.shown[row.note], width - row.depth * kIndent);
    }
    return 0;
}

// ---- Caches ------------------------------------------------------------------------------------

void update_tree(Frame& f) {
    // Rebuilds the tree only when the notes or folders differ from those it was built from. A
    // generation other than 0 stands for the whole note list, so the caller has to change it
    // whenever the list changes.
    SidebarState& st = f.st;
    const auto& shown = f.in.shown;
    const std::uint64_t generation = f.in.shown_generation;
    bool same = st.tree_built && st.tree_key.shown_generation == generation && st.tree_key.folders == f.in.folders;
    // Generation 0 identifies nothing, so the paths are compared one by one. Only paths count
    // here, because a changed title or tag leaves a note in its folder.
    if (generation == 0) {
        same = same && st.tree_key.note_paths.size() == shown.size();
        for (size_t i = 0; same && i < shown.size(); i++) same = st.tree_key.note_paths[i] == shown[i].path;
    }
    if (same) return;
    st.tree = build_folder_tree(shown, f.in.folders);
    st.tree_key.shown_generation = generation;
    // Left empty unless the generation is 0, which saves copying every path when the number alone
    // decides.
    st.tree_key.note_paths.clear();
    if (generation == 0) {
        st.tree_key.note_paths.resize(shown.size());
        for (size_t i = 0; i < shown.size(); i++) st.tree_key.note_paths[i] = shown[i].path;
    }
    st.tree_key.folders = f.in.folders;
    st.tree_built = true;
    // Makes update_rows see its key as outdated, even if the same folders are open.
    st.tree_generation++;
}

// Flattens the tree into the list of visible rows, again only when something that decides the rows
// has changed. Needs update_tree to have run in this frame, since it compares the tree's
// generation.
void update_rows(Frame& f) {
    SidebarState& st = f.st;
    SidebarState::RowsKey key;
    key.tree_generation = st.tree_generation;
    key.filter_active = f.filter;
    if (f.in.new_folder_row) key.pending = f.in.new_folder_row->path;
    if (f.in.rename_row) key.renaming = f.in.rename_row->path;
    key.note_count = f.in.shown.size();
    // The open set only matters while no filter opens every folder; it is copied only when it
    // changed.
    if (const auto& old = st.rows_key) {
        if (old->tree_generation == key.tree_generation && old->filter_active == key.filter_active &&
            old->pending == key.pending && old->renaming == key.renaming && old->note_count == key.note_count &&
            (f.filter || old->open_set == f.in.open_set))
            return;
    }
    // While a filter is active the key holds an empty open set. That set is never compared by
    // mistake: when the filter ends, filter_active differs first and the rows are rebuilt.
    if (!f.filter) key.open_set = f.in.open_set;
    st.rows = flatten_tree(st.tree, f.in.open_set, f.filter, key.pending, key.renaming, key.note_count);
    st.rows_key = std::move(key);
    // Tells update_heights that the row tops no longer belong to these rows.
    st.rows_generation++;
}

// Fills row_tops with running sums, the gap below each row included, plus one last entry for the
// total. Two rows of 20 and 32 with a gap of 6 give 0, 26 and 64. A changed width also counts,
// since chips wrap differently.
void update_heights(Frame& f, float width) {
    SidebarState& st = f.st;
    const auto& shown = f.in.shown;
    const std::uint64_t generation = f.in.shown_generation;
    bool same = st.heights_valid && st.heights_generation == st.rows_generation && st.heights_width == width &&
                st.height_shown_generation == generation;
    if (generation == 0) {
        // Without a generation the tags are compared instead, as they are the only part of a note
        // that its height depends on.
        same = same && st.height_tags.size() == shown.size();
        for (size_t i = 0; same && i < shown.size(); i++) same = st.height_tags[i] == shown[i].tags;
    }
    if (same) return;
    st.row_tops.resize(st.rows.size() + 1);
    float y = 0;
    for (size_t i = 0; i < st.rows.size(); i++) {
        st.row_tops[i] = y;
        y += row_height(f, st.rows[i], width) + f.gap_y;
    }
    st.row_tops[st.rows.size()] = y;
    st.height_shown_generation = generation;
    st.height_tags.clear();
    if (generation == 0) {
        st.height_tags.resize(shown.size());
        for (size_t i = 0; i < shown.size(); i++) st.height_tags[i] = shown[i].tags;
    }
    st.heights_generation = st.rows_generation;
    st.heights_width = width;
    st.heights_valid = true;
}

// ---- Header, filter, keyboard ------------------------------------------------------------------

void draw_header(Frame& f) {
    ImGui::PushFont(fonts::get(fonts::Family::Bold, 13));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme::v4(theme::ACCENT_LIGHT), "Notes");
    ImGui::PopFont();
    ImGui::SameLine();
    if (ImGui::SmallButton("+")) f.action = SidebarAction::NewNote{};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("New note");
    ImGui::SameLine();

    // The new-folder button: a painted folder that brightens under the pointer.
    ImVec2 p = ImGui::GetCursorScreenPos();
    p.y += (ImGui::GetFrameHeight() - 16) * 0.5f;  // centred on the header's line
    ImGui::SetCursorScreenPos(p);
    // The button itself is invisible and comes first, because the colour of the folder painted
    // over it depends on whether it is hovered.
    const bool clicked = ImGui::InvisibleButton("##new_folder", ImVec2(18, 16));
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 c = hovered ? theme::ACCENT : theme::ACCENT_LIGHT;
    const float x = p.x, y = p.y, X = p.x + 18, Y = p.y + 16;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(x + 1.5f, y + 3.5f), ImVec2(X - 1.5f, Y - 1.5f), u32(scaled_colour(hex_of(c), 0.28f)), 1.5f);
    draw->AddRect(ImVec2(x + 1.5f, y + 3.5f), ImVec2(X - 1.5f, Y - 1.5f), c, 1.5f, 0, 1);
    draw->AddRectFilled(ImVec2(x + 2, y + 1), ImVec2(x + 8, y + 4.5f), u32(scaled_colour(hex_of(c), 0.55f)), 1);
    draw->AddRect(ImVec2(x + 2, y + 1), ImVec2(x + 8, y + 4.5f), c, 1, 0, 1);
    if (hovered) ImGui::SetTooltip("New folder");
    if (clicked) f.action = SidebarAction::NewFolder{};

    // The sort order, flush right.
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // The max keeps the combo from sliding back over the buttons in a narrow sidebar. With a right
    // edge at 240 it starts at 144, but if the buttons reach to 160 it starts there.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 96));
    ImGui::SetNextItemWidth(96);
    // A reference to the caller's setting: choosing an entry changes it directly, without an
    // action.
    quillery_core::NoteSort& sort = f.in.note_sort;
    const char* shown_text = sort == quillery_core::NoteSort::Title ? "Title A–Z" : "Updated";
    if (ImGui::BeginCombo("##sidebar_sort", shown_text)) {
        if (ImGui::Selectable("Updated", sort == quillery_core::NoteSort::Updated)) sort = quillery_core::NoteSort::Updated;
        if (ImGui::Selectable("Title A–Z", sort == quillery_core::NoteSort::Title)) sort = quillery_core::NoteSort::Title;
        ImGui::EndCombo();
    }
}

void draw_filter_row(Frame& f) {
    std::string& text = f.in.filter_text;
    widgets::TextFieldOptions options;
    options.hint = "#tag  meta:key=value";
    // The 28 points are kept free even while the text is empty, so the field does not change width
    // when the clear button appears.
    options.width = std::max(ImGui::GetContentRegionAvail().x - 28, 1.0f);
    widgets::text_field("##sidebar_filter", text, options);
    // Entering the field drops the list's keyboard position, which is an index into the notes
    // shown and would point at another note once the filter changes them.
    if (ImGui::IsItemActivated()) f.in.keyboard_index.reset();
    if (!text.empty()) {
        ImGui::SameLine();
        // Narrow padding keeps the button inside the 28 points the field leaves for it.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, ImGui::GetStyle().FramePadding.y));
        const bool clear = ImGui::SmallButton("×");
        ImGui::PopStyleVar();
        if (clear) {
            text.clear();
            f.in.keyboard_index.reset();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear filter");
    }
}

// The list's keys while it has the keyboard: taken, so the editor never sees them.
bool take_key(ImGuiKey key) { return keys::take(key, true); }

void handle_keyboard(Frame& f) {
    const auto& shown = f.in.shown;
    // Leaves before any key is taken, so without the focus or without notes the arrows and Enter
    // remain for others.
    if (!f.st.list_focused || shown.empty()) return;
    std::optional<size_t> open_position;
    // The open note is looked up only while there is no keyboard position, to give keyboard_step a
    // place to start from.
    if (!f.in.keyboard_index && f.in.open_note) {
        for (size_t i = 0; i < shown.size(); i++)
            if (shown[i].id == *f.in.open_note) {
                open_position = i;
                break;
            }
    }
    // All three keys are taken before the step is decided, so none of them reaches the editor even
    // if the step opens nothing.
    const bool enter = keys::take_enter();
    const bool down = take_key(ImGuiKey_DownArrow);
    const bool up = take_key(ImGuiKey_UpArrow);
    // The step answers with a position in the shown notes, which is turned into the note's id
    // here, while the list is the one it was counted in.
    if (std::optional<size_t> open = keyboard_step(f.in.keyboard_index, shown.size(), open_position, down, up, enter))
        f.action = SidebarAction::OpenNote{shown[*open].id};
}

// ---- Drop targets ------------------------------------------------------------------------------

// The payload of ours released over `bb` this frame, taken.
std::optional<SidebarDragPayload> accept_drop(const items::Rect& bb, ImGuiID id) {
    std::optional<SidebarDragPayload> out;
    // When no target was begun, EndDragDropTarget must not be called, hence the early return.
    if (!items::begin_drop_target(bb, id)) return out;
    for (SidebarDragPayload::Kind kind : {SidebarDragPayload::Kind::Note, SidebarDragPayload::Kind::Notes,
                                          SidebarDragPayload::Kind::Folder}) {
        // The type is tried kind by kind, since ImGui accepts a payload only under the exact type
        // it was set with. The default highlight is switched off because the callers draw their
        // own.
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(payload_type(kind), ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
            // Delivery happens on the frame the mouse button is released; while the payload only
            // hovers, the result stays empty. The bytes are read by their size, as the payload is
            // not a terminated string.
            if (p->IsDelivery())
                out = decode_payload(kind, std::string_view(static_cast<const char*>(p->Data), static_cast<size_t>(p->DataSize)));
        }
    }
    ImGui::EndDragDropTarget();
    return out;
}

bool pointer_over(const items::Rect& bb) {
    // During a drag the source row is ImGui's active item and would block an ordinary hover test,
    // so the flag is needed for drop highlights to show.
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && bb.contains(ImGui::GetIO().MousePos);
}

void set_drag_payload(const SidebarDragPayload& payload) {
    const std::string bytes = encode_payload(payload);
    // ImGui copies the bytes into its own storage, so the local string may end here.
    ImGui::SetDragDropPayload(payload_type(payload.kind), bytes.data(), bytes.size());
}

void draw_root_zone(Frame& f) {
    ImFont* font = fonts::get(fonts::Family::Sans, 11);
    const char* label = "Vault root — drop notes/folders here";
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The height is the label's font size with 4 points above and below, 19 for a size of 11.
    const items::Rect bb{p, ImVec2(p.x + w, p.y + 4 + font->FontSize + 4)};
    items::advance(ImVec2(w, bb.max.y - bb.min.y));
    const ImGuiID id = ImGui::GetID("sidebar_root_zone");
    items::add(id, bb);
    f.st.root_zone = {0, bb.min.x, bb.min.y, bb.max.x, bb.max.y};
    const DropZoneLook look = root_zone_look(f.sidebar_drag, f.other_drag, pointer_over(bb));
    // Colours of the idle look; the active and greyed looks replace them.
    ImU32 fill = theme::SURFACE, outline = theme::BORDER;
    if (look == DropZoneLook::Active) {
        fill = theme::ACCENT_FILL;
        outline = theme::ACCENT;
    } else if (look == DropZoneLook::GreyedOut) {
        // Both colours fade towards the same fill, the one of a non-interactive widget.
        const std::uint32_t towards = hex_of(theme::widget_visuals(theme::WidgetState::NonInteractive).button_fill);
        fill = u32(greyed_out(hex_of(fill), towards));
        outline = u32(greyed_out(hex_of(outline), towards));
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(bb.min, bb.max, fill, 6);
    draw->AddRect(ImVec2(bb.min.x + 0.5f, bb.min.y + 0.5f), ImVec2(bb.max.x - 0.5f, bb.max.y - 0.5f), outline, 6, 0, 1);
    draw->AddText(font, font->FontSize, ImVec2(p.x + 6, p.y + 4), theme::TEXT_MUTED, label);
    // The empty path is the vault root. The drop becomes the action at once, whereas a drop on a
    // folder row waits until the tree has been drawn.
    if (std::optional<SidebarDragPayload> dropped = accept_drop(bb, id)) f.action = drop_action(*dropped, "");
}

// ---- Rows --------------------------------------------------------------------------------------

// An inline folder-name row: the glyph and a text field; Enter commits, Escape cancels.
void draw_inline_row(Frame& f, PendingFolder& row, const char* field_id, const char* hint, SidebarAction commit, SidebarAction cancel,
                     ImVec2 pos, float width) {
    // The glyph stands where a folder row at this depth shows its own, right of the marker's place.
    const float lead = kMarkerRight + f.gap_x;
    // The glyph is 12 high and centred in the frame height. With a gap of 8 it starts 28 from the
    // row's left edge and the field starts at 50.
    ImGui::SetCursorScreenPos(ImVec2(pos.x + lead, pos.y + (f.frame_h - 12) * 0.5f));
    folder_glyph(theme::ACCENT_LIGHT);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + lead + 14 + f.gap_x, pos.y));
    widgets::TextFieldOptions options;
    options.hint = hint;
    options.width = std::max(width - lead - 14 - f.gap_x, 1.0f);
    options.request_focus = row.wants_focus;
    // The request counts once; left set, it would pull the focus back into the field every frame.
    // draw_tree looks at it before the rows are drawn, to scroll such a row into view.
    row.wants_focus = false;
    // The field reports Enter and Escape pressed while it is edited; Escape leaves the text as
    // typed, and the window decides what the cancel does with it.
    const widgets::TextFieldResult r = widgets::text_field(field_id, row.name, options);
    // Enter goes first, so a frame that reports both keys commits.
    if (r.enter) f.action = std::move(commit);
    else if (r.escape) f.action = std::move(cancel);
}

// Splits the row into two items side by side: the marker, which toggles the folder, and the rest,
// which selects it, opens its menu and starts a drag. The drop target spans both.
void draw_folder_row(Frame& f, const TreeRow& row, ImVec2 pos, float width) {
    const std::string& path = row.path;
    const bool selected = f.in.selected_folder && *f.in.selected_folder == path;
    const ImU32 colour = selected ? theme::ACCENT : theme::ACCENT_LIGHT;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const items::Rect frame{pos, ImVec2(pos.x + width, pos.y + kFolderRowHeight)};
    framed_rect(draw, frame.min, frame.max, folder_row_look(selected));

    // The open/close marker.
    const items::Rect marker{ImVec2(pos.x + 6, pos.y + 3), ImVec2(pos.x + kMarkerRight, pos.y + 17)};
    const items::Press marker_press = items::button_area(ImGui::GetID("marker"), marker);
    // An active filter shows every folder open, so toggling would have no visible effect and is
    // ignored.
    if (marker_press.pressed && !f.filter) {
        // A toggle: erase returns 0 when the folder was not open, and only then is it inserted.
        // The rows of this frame are already laid out, so the change shows in the next one.
        if (!f.in.open_set.erase(path)) f.in.open_set.insert(path);
        f.open_set_changed = true;
    }
    const ImVec2 c = marker.centre();
    const ImU32 tri = marker_press.hovered ? theme::TEXT_BRIGHT : theme::TEXT_MUTED;
    if (row.shows_open)
        draw->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2), ImVec2(c.x, c.y + 3.5f), tri);
    else
        draw->AddTriangleFilled(ImVec2(c.x - 2, c.y - 4), ImVec2(c.x + 3.5f, c.y), ImVec2(c.x - 2, c.y + 4), tri);

    // The drag source: glyph and name; it also selects the folder and opens its menu.
    const items::Rect source{ImVec2(marker.max.x + f.gap_x, pos.y), frame.max};
    const bool released = items::button_area(ImGui::GetID("sidebar_drag_folder"), source).pressed;
    // A release that ends a drag must not select the folder as well.
    if (released && !items::dragged_past_threshold(ImGuiMouseButton_Left)) f.in.selected_folder = path;
    ImFont* font = f.bold_folder;
    // Shared by the row and the drag preview, which draw the same content into different draw
    // lists.
    auto paint_content = [&](ImDrawList* d, ImVec2 at) {
        paint_folder_glyph(d, ImVec2(at.x, at.y + (14 - 12) * 0.5f), colour);
        d->AddText(font, 12.5f, ImVec2(at.x + 14 + f.gap_x, at.y + (14 - 12.5f) * 0.5f), colour, row.name.c_str());
    };
    paint_content(draw, ImVec2(source.min.x, pos.y + 3));
    // Attaches to the item submitted last, the source area, and so does the drag source after it;
    // no other item may come between.
    ImGui::OpenPopupOnItemClick("folder_menu", ImGuiPopupFlags_MouseButtonRight);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoHoldToOpenOthers)) {
        set_drag_payload(folder_drag_payload(path));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = 14 + f.gap_x + font->CalcTextSizeA(12.5f, FLT_MAX, 0, row.name.c_str()).x;
        // Draw list calls take up no layout space, so this Dummy gives the preview its size.
        ImGui::Dummy(ImVec2(w, 14));
        paint_content(ImGui::GetWindowDrawList(), at);
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopup("folder_menu")) {
        for (const FolderMenuItem& item : folder_menu(path)) {
            switch (item.kind) {
                case FolderMenuItem::Kind::Item:
                    if (ImGui::MenuItem(item.label.c_str())) f.action = item.action;
                    break;
                case FolderMenuItem::Kind::Separator: ImGui::Separator(); break;
                case FolderMenuItem::Kind::TemplateSubmenu:
                    if (ImGui::BeginMenu(item.label.c_str())) {
                        // Runs only while the submenu is open, so the template entries are not
                        // built for every folder in every frame.
                        for (const FolderMenuItem& t : template_submenu(path, f.in.templates, f.in.folder_templates))
                            if (ImGui::MenuItem(t.label.c_str())) f.action = t.action;
                        ImGui::EndMenu();
                    }
                    break;
            }
        }
        ImGui::EndPopup();
    }

    // The drop highlight and the drop itself (taken after the folder's body).
    if (f.sidebar_drag && pointer_over(frame))
        draw->AddRect(frame.min, frame.max, theme::ACCENT, 6, 0, 1.5f);
    if (std::optional<SidebarDragPayload> dropped = accept_drop(frame, ImGui::GetID("drop")))
        f.drop = drop_action(*dropped, path);
}

// The title line and chips of a note row, its content area starting at `at`, `width` wide.
void paint_note_content(Frame& f, ImDrawList* draw, const NoteSummary& note, ImVec2 at, float width, bool accent,
                        bool with_chips, items::Rect* title_area) {
    // Used for the row and for its drag preview. The time is measured first, because the title
    // gets the width that is left and is cut with an ellipsis to fit it.
    const std::string when = time_format::format_relative_time(note.updated_at, f.now);
    const float time_w = f.small_time->CalcTextSizeA(10.5f, FLT_MAX, 0, when.c_str()).x;
    const float title_w = title_area_width(width, time_w);
    const std::string title = widgets::fit_with_ellipsis(f.bold_title, 13, note.title, title_w);
    draw->AddText(f.bold_title, 13, ImVec2(at.x, at.y + (f.frame_h - 13) * 0.5f), accent ? theme::ACCENT : theme::TEXT_BRIGHT,
                  title.c_str());
    // The whole area reserved for the title, not just its text, so the tooltip also answers to the
    // space behind a short title.
    if (title_area) *title_area = {at, ImVec2(at.x + title_w, at.y + f.frame_h)};
    draw->AddText(f.small_time, 10.5f, ImVec2(at.x + width - time_w, at.y + (f.frame_h - 10.5f) * 0.5f), theme::TEXT_MUTED,
                  when.c_str());
    if (!with_chips || note.tags.empty()) return;
    float x = 0, y = at.y + f.frame_h + f.gap_y + 2;
    for (size_t i = 0; i < note.tags.size() && i < kMaxChips; i++) {
        const float w = chip_width(f, note.tags[i]);
        // The same wrapping test as in chip_lines, with the same widths and spacing. If the two
        // differed, chips would run into the row below or leave a gap.
        if (x > 0 && x + w > width) {
            x = 0;
            y += kChipHeight + f.gap_y;
        }
        // Unlike the title and the time, chips are laid out at the ImGui cursor, so it has to be
        // moved for each one.
        ImGui::SetCursorScreenPos(ImVec2(at.x + x, y));
        theme::tag_chip(note.tags[i]);
        x += w + f.gap_x;
    }
}

// Draws the row first and gathers what happened to it, a menu choice or a click, in one event,
// which is turned into an action and a keyboard position at the end.
void draw_note_row(Frame& f, const TreeRow& row, ImVec2 pos, float width, float height) {
    const size_t i = row.note;
    const NoteSummary& note = f.in.shown[i];
    const bool is_cursor = f.in.keyboard_index && *f.in.keyboard_index == i;
    const bool is_open = f.in.open_note && *f.in.open_note == note.id;
    const bool in_selection = f.in.selection.contains(note.id);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const items::Rect frame{pos, ImVec2(pos.x + width, pos.y + height)};
    framed_rect(draw, frame.min, frame.max, note_row_look(is_open, in_selection, is_cursor));

    const items::Press press = items::button_area(ImGui::GetID("sidebar_drag_note"), frame);
    const bool hovered = press.hovered, released = press.pressed;
    // The menu and the drag source belong to the row's item, so they come before the chips
    // (which are items of their own).
    ImGui::OpenPopupOnItemClick("note_menu", ImGuiPopupFlags_MouseButtonRight);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoHoldToOpenOthers)) {
        // The selection is passed along so that the payload can stand for several notes instead of
        // this one.
        set_drag_payload(note_drag_payload(note.id, f.in.selection));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        paint_note_content(f, ImGui::GetWindowDrawList(), note, at, width - 16, is_open || in_selection, true, nullptr);
        // The chips have moved the cursor; it returns to the start so that the Dummy covers the
        // whole preview, which is the row without its margins of 8 and 6.
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(width - 16, height - 12));
        ImGui::EndDragDropSource();
    }
    NoteRowEvent event;
    items::Rect title_area;
    const ImVec2 content(pos.x + 8, pos.y + 6);
    paint_note_content(f, draw, note, content, width - 16, is_open || in_selection, true, &title_area);
    if (hovered && !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The tooltip waits half a second and stays away during a drag, where it would cover the drop
    // targets.
    if (hovered && title_area.contains(ImGui::GetIO().MousePos) && items::hovered_time() > 0.5f && !f.sidebar_drag)
        ImGui::SetTooltip("%s", note.title.c_str());
    if (ImGui::BeginPopup("note_menu")) {
        for (const NoteMenuItem& item : note_menu(note.id, f.in.selection)) {
            if (item.separator()) ImGui::Separator();
            else if (ImGui::MenuItem(item.label.c_str())) event = item.event;
        }
        ImGui::EndPopup();
    }
    // Checked after the menu, so a click on the row replaces a menu event of the same frame. A
    // release at the end of a drag is no click.
    if (released && !items::dragged_past_threshold(ImGuiMouseButton_Left)) {
        const ImGuiIO& io = ImGui::GetIO();
        // Super counts like Ctrl, which covers the Command key on a Mac.
        event = click_event(note.id, io.KeyCtrl || io.KeySuper, io.KeyShift);
    }
    if (event.kind == NoteRowEvent::Kind::None) return;
    const RowEventEffect effect = row_event_effect(event, i);
    // An effect without an action leaves in place what an earlier step of the frame has stored.
    if (!effect.action.none()) f.action = effect.action;
    if (effect.keyboard_index) f.in.keyboard_index = effect.keyboard_index;
    // Any click on a row gives the list the keyboard focus (a menu request does not).
    if (event.kind != NoteRowEvent::Kind::Action) f.st.list_focused = true;
}

// Draws the rows that lie in the visible part of the list, using the tops from update_heights. It
// needs update_tree and update_rows to have run, and relies on row_tops always having one entry
// more than there are rows.
void draw_tree(Frame& f) {
    SidebarState& st = f.st;
    const ImVec2 window_pos = ImGui::GetWindowPos();
    const float scroll_x = ImGui::GetScrollX();
    const float base_x = ImGui::GetCursorPosX();
    const float tree_y = ImGui::GetCursorPosY();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
    update_heights(f, width);

    const float scroll = ImGui::GetScrollY();
    const float view_h = ImGui::GetWindowHeight();
    // An inline row about to take the focus is brought into view, so that the typing shows.
    for (size_t r = 0; r < st.rows.size(); r++) {
        const TreeRow& row = st.rows[r];
        const bool focusing = (row.kind == TreeRow::Kind::RenameRow && f.in.rename_row && f.in.rename_row->wants_focus) ||
                              (row.kind == TreeRow::Kind::PendingRow && f.in.new_folder_row && f.in.new_folder_row->wants_focus);
        if (!focusing) continue;
        const float top = tree_y + st.row_tops[r], bottom = tree_y + st.row_tops[r + 1];
        // A row above the view is aligned with its top, one below with its bottom: a row ending at
        // 520 in a view 300 high scrolls to 220. ImGui applies this in the next frame, so the rest
        // of this one still uses the old scroll.
        if (top < scroll) ImGui::SetScrollY(top);
        else if (bottom > scroll + view_h) ImGui::SetScrollY(bottom - view_h);
        break;
    }

    // Only the rows in view are drawn.
    const auto& tops = st.row_tops;
    // The visible range measured from the top of the tree, the same origin as the tops.
    const float lo = scroll - tree_y, hi = scroll - tree_y + view_h;
    st.drawn.clear();
    // upper_bound finds the first row starting below the view's top edge, so the row before it is
    // the one crossing that edge. With tops 0, 26, 64 and a total of 90, a view starting at 30
    // finds index 2 and begins with row 1. The total is left out of the search because it is not a
    // row.
    size_t first = static_cast<size_t>(std::upper_bound(tops.begin(), tops.end() - 1, lo) - tops.begin());
    first = first > 0 ? first - 1 : 0;
    for (size_t r = first; r < st.rows.size() && tops[r] < hi; r++) {
        const TreeRow& row = st.rows[r];
        const float x_local = base_x + row.depth * kIndent;
        const ImVec2 pos(window_pos.x - scroll_x + x_local, window_pos.y - scroll + tree_y + tops[r]);
        const float w = std::max(width - row.depth * kIndent, 40.0f);
        // The tops include the gap after each row, which does not belong to the row's own area.
        const float h = tops[r + 1] - tops[r] - f.gap_y;
        st.drawn.push_back({r, pos.x, pos.y, pos.x + w, pos.y + h});
        switch (row.kind) {
            case TreeRow::Kind::Folder:
                // The kind and then the path form the id, not the row number, so a row keeps its
                // state when others are inserted above it, and a folder and a note cannot clash.
                ImGui::PushID("sidebar_folder");
                ImGui::PushID(row.path.c_str());
                draw_folder_row(f, row, pos, w);
                ImGui::PopID();
                ImGui::PopID();
                break;
            case TreeRow::Kind::RenameRow:
                ImGui::PushID("rename_folder");
                ImGui::PushID(row.path.c_str());
                if (f.in.rename_row)
                    draw_inline_row(f, *f.in.rename_row, "##rename_folder", "Folder name", SidebarAction::CommitRename{},
                                    SidebarAction::CancelRename{},
                                    pos, w);
                ImGui::PopID();
                ImGui::PopID();
                break;
            case TreeRow::Kind::PendingRow:
                if (f.in.new_folder_row)
                    draw_inline_row(f, *f.in.new_folder_row, "##pending_folder_name", "Untitled Folder",
                                    SidebarAction::CommitPendingFolder{}, SidebarAction::CancelPendingFolder{}, pos, w);
                break;
            case TreeRow::Kind::Note:
                ImGui::PushID("sidebar_note");
                ImGui::PushID(f.in.shown[row.note].id.c_str());
                draw_note_row(f, row, pos, w, h);
                ImGui::PopID();
                ImGui::PopID();
                break;
        }
    }
    // The scroll extent covers every row, drawn or not.
    ImGui::SetCursorPos(ImVec2(base_x, tree_y + tops.back()));
    // Applied after all rows, so a drop on a folder outranks an action set by a row drawn later.
    if (f.drop) f.action = *f.drop;
}

void draw_body(Frame& f) {
    const bool empty = f.st.tree.empty();
    ImGui::BeginChild("##sidebar_list", ImVec2(0, 0), false);
    const items::Rect inner = items::current_window_inner();
    // Kept for the next frame, in which show_sidebar tests mouse presses against it before the
    // list is drawn again.
    f.st.list_rect[0] = inner.min.x;
    f.st.list_rect[1] = inner.min.y;
    f.st.list_rect[2] = inner.max.x;
    f.st.list_rect[3] = inner.max.y;
    // A pending new folder keeps the list going even in an empty tree, since its name field has to
    // be drawn.
    if (empty && !f.in.new_folder_row) {
        ImGui::PushFont(fonts::get(fonts::Family::Oblique, theme::text_style_size(theme::TextStyle::Body)));
        ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", empty_tree_label(f.in.filter_text));
        ImGui::PopFont();
        // EndChild is required on this early way out too, as BeginChild has already been called.
        ImGui::EndChild();
        return;
    }
    draw_root_zone(f);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
    // An empty path means a new folder at the top level. Its row stands here above the tree, while
    // one inside another folder appears among the tree's rows.
    if (f.in.new_folder_row && f.in.new_folder_row->path.empty()) {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        draw_inline_row(f, *f.in.new_folder_row, "##pending_folder_name", "Untitled Folder",
                        SidebarAction::CommitPendingFolder{}, SidebarAction::CancelPendingFolder{}, pos, w);
        // The next position is computed from the row's start, so the tree begins at a fixed
        // distance whatever the field did to the cursor.
        ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + f.frame_h + f.gap_y));
    }
    draw_tree(f);
    // A click on the list where no row or control takes it gives the list the keyboard focus.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered())
        f.st.list_focused = true;
    ImGui::EndChild();
}

}  // namespace

// Draws the sidebar and returns the frame's action. The parts run in a fixed order: drag state and
// focus are settled first, then come the header, the filter and the keys, then the caches, and
// last the body that reads them.
SidebarOutcome show_sidebar(SidebarState& state, const SidebarInputs& in) {
    Frame f(state, in);
    // Cleared here as well as in draw_tree, which is not reached when the tree is empty; otherwise
    // the rows of an earlier frame would remain listed.
    state.drawn.clear();
    f.now = std::chrono::system_clock::now();
    // Decided before the filter field is drawn, so text typed in this frame affects the list from
    // the next one.
    f.filter = filter_active(in.filter_text);
    f.frame_h = ImGui::GetFrameHeight();
    f.gap_x = ImGui::GetStyle().ItemSpacing.x;
    f.gap_y = ImGui::GetStyle().ItemSpacing.y;
    f.bold_title = fonts::get(fonts::Family::Bold, 13);
    f.bold_folder = fonts::get(fonts::Family::Bold, 12.5f);
    f.small_time = fonts::get(fonts::Family::Sans, 10.5f);
    f.chip_font = fonts::get(fonts::Family::Sans, 10);
    // The cached widths were measured with the glyphs then in the atlas, so a new glyph generation
    // makes them all stale.
    if (const std::uint64_t glyphs = fonts::glyph_generation(*ImGui::GetIO().Fonts); glyphs != state.chip_widths_glyphs) {
        state.chip_widths.clear();
        state.chip_widths_glyphs = glyphs;
    }
    // Null when nothing is being dragged, and then both drag flags stay false.
    if (const ImGuiPayload* p = ImGui::GetDragDropPayload()) {
        f.sidebar_drag = p->IsDataType(payload_type(SidebarDragPayload::Kind::Note)) ||
                         p->IsDataType(payload_type(SidebarDragPayload::Kind::Notes)) ||
                         p->IsDataType(payload_type(SidebarDragPayload::Kind::Folder));
        f.other_drag = !f.sidebar_drag;
    }

    // The list keeps the keyboard focus until a text field takes it or the mouse goes down
    // elsewhere (the editor, another panel), so arrows and Enter meant for them stay theirs.
    const ImGuiIO& io = ImGui::GetIO();
    const float* r = state.list_rect;
    // The rectangle is the one from the last frame. The right and bottom edges are outside.
    const bool inside = io.MousePos.x >= r[0] && io.MousePos.x < r[2] && io.MousePos.y >= r[1] && io.MousePos.y < r[3];
    if (io.WantTextInput || ((ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) && !inside))
        state.list_focused = false;

    // A new folder's row is revealed with every folder above it (saved with the next save).
    if (in.new_folder_row && !in.new_folder_row->path.empty()) reveal_folder(in.open_set, in.new_folder_row->path);

    draw_header(f);
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", new_note_in_label(in.new_note_folder).c_str());
    ImGui::PopFont();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
    draw_filter_row(f);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
    // Runs after the filter row, which may have just dropped the keyboard position, and before the
    // rows are drawn, so they already show the new one.
    handle_keyboard(f);
    // The order matters: update_rows compares the generation that update_tree may raise, and
    // update_heights, called from draw_tree, compares that of the rows.
    update_tree(f);
    update_rows(f);
    draw_body(f);
    // The flag reports only clicks on a folder's marker; folders opened to reveal a new one do not
    // set it.
    return {std::move(f.action), f.open_set_changed};
}

}  // namespace ulvo_quillery::sidebar_panel
