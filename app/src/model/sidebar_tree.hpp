// The note sidebar's logic without the toolkit: the request type the sidebar returns, drag
// payloads, the folder tree built from the note list and flattened to rows, the keyboard cursor
// rules, the context menus' items and the rows' looks. The view (views/sidebar_panel) draws what
// these decide.
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillery_core/index.hpp"

namespace ulvo_quillery::sidebar_tree {

// ---- Requests ------------------------------------------------------------------------------------

// The sidebar's request of one frame, one struct per kind carrying what that kind needs. Folder
// paths are "/"-joined below notes/, "" for the root. The sidebar does not check a request against
// the vault; the window decides what each does.
struct SidebarAction {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct OpenNote {
        std::string id;
        bool operator==(const OpenNote&) const = default;
    };
    struct NewNote {
        bool operator==(const NewNote&) const = default;
    };
    struct NewFolder {
        bool operator==(const NewFolder&) const = default;
    };
    struct NewNoteInFolder {
        std::string folder;
        bool operator==(const NewNoteInFolder&) const = default;
    };
    struct NewSubfolder {
        std::string folder;
        bool operator==(const NewSubfolder&) const = default;
    };
    struct CommitPendingFolder {
        bool operator==(const CommitPendingFolder&) const = default;
    };
    struct CancelPendingFolder {
        bool operator==(const CancelPendingFolder&) const = default;
    };
    struct MoveNotePrompt {
        std::string id;
        bool operator==(const MoveNotePrompt&) const = default;
    };
    struct MoveNoteToRoot {
        std::string id;
        bool operator==(const MoveNoteToRoot&) const = default;
    };
    struct DeleteNote {
        std::string id;
        bool operator==(const DeleteNote&) const = default;
    };
    struct MoveNoteToFolder {
        std::string id;
        std::string target;
        bool operator==(const MoveNoteToFolder&) const = default;
    };
    struct MoveNotesToFolder {
        std::vector<std::string> ids;
        std::string target;
        bool operator==(const MoveNotesToFolder&) const = default;
    };
    struct MoveFolder {
        std::string folder;  // the dragged one
        std::string target;  // its new parent
        bool operator==(const MoveFolder&) const = default;
    };
    struct ToggleSelect {
        std::string id;
        bool operator==(const ToggleSelect&) const = default;
    };
    struct SelectRange {
        std::string id;
        bool operator==(const SelectRange&) const = default;
    };
    struct StartRenameFolder {
        std::string folder;
        bool operator==(const StartRenameFolder&) const = default;
    };
    struct CommitRename {
        bool operator==(const CommitRename&) const = default;
    };
    struct CancelRename {
        bool operator==(const CancelRename&) const = default;
    };
    struct DeleteFolder {
        std::string folder;
        bool operator==(const DeleteFolder&) const = default;
    };
    struct SetFolderTemplate {
        std::string folder;
        std::optional<std::string> template_id;  // none: no default template
        bool operator==(const SetFolderTemplate&) const = default;
    };
    using Value = std::variant<None, OpenNote, NewNote, NewFolder, NewNoteInFolder, NewSubfolder, CommitPendingFolder,
                               CancelPendingFolder, MoveNotePrompt, MoveNoteToRoot, DeleteNote, MoveNoteToFolder,
                               MoveNotesToFolder, MoveFolder, ToggleSelect, SelectRange, StartRenameFolder, CommitRename,
                               CancelRename, DeleteFolder, SetFolderTemplate>;
    Value value;

    SidebarAction() = default;
    // Any kind converts, so a view writes `action = SidebarAction::NewNote{}`.
    template <class K>
        requires std::constructible_from<Value, K&&> && (!std::same_as<std::remove_cvref_t<K>, SidebarAction>)
    SidebarAction(K&& kind) : value(std::forward<K>(kind)) {}

    bool none() const { return std::holds_alternative<None>(value); }
    bool operator==(const SidebarAction&) const = default;
};

// What one note row reports: a menu request, nothing, or a click of some kind.
struct NoteRowEvent {
    enum class Kind : std::uint8_t { Action, None, Open, Toggle, Range };
    Kind kind = Kind::None;
    std::string id;          // Open, Toggle, Range
    SidebarAction action;    // Action
    bool operator==(const NoteRowEvent&) const = default;
};

// The event of a click on note `id`: Ctrl (or Super) toggles, else Shift selects a range, else it
// opens.
NoteRowEvent click_event(const std::string& id, bool ctrl_or_super, bool shift);

// What a row event does to the frame: the request it raises (None when it raises none), and the
// keyboard cursor and list focus it sets. `row` is the note's position in the shown notes.
struct RowEventEffect {
    SidebarAction action;
    std::optional<size_t> keyboard_index;  // set the cursor to this when present
    bool take_list_focus = false;
};
RowEventEffect row_event_effect(const NoteRowEvent& event, size_t row);

// ---- Drag and drop -------------------------------------------------------------------------------

// The value a drag that starts in the sidebar carries.
struct SidebarDragPayload {
    enum class Kind : std::uint8_t { Note, Notes, Folder };
    Kind kind = Kind::Note;
    std::string value;              // Note: the id; Folder: the path
    std::vector<std::string> ids;   // Notes
    bool operator==(const SidebarDragPayload&) const = default;
};

// The toolkit's payload type of each variant (one type per variant, so a target sees what is
// dragged before the drop).
const char* payload_type(SidebarDragPayload::Kind kind);
// The payload's bytes for the toolkit's store and back. Ids and paths never hold a NUL byte, so
// a list is NUL-separated. decode gives none for bytes that are not a payload of that kind.
std::string encode_payload(const SidebarDragPayload& payload);
std::optional<SidebarDragPayload> decode_payload(SidebarDragPayload::Kind kind, std::string_view bytes);

// The payload of a drag from note row `id`: the whole selection (sorted) when the note is in a
// selection of two or more, else the note alone.
SidebarDragPayload note_drag_payload(const std::string& id, const std::set<std::string>& selection);
SidebarDragPayload folder_drag_payload(const std::string& path);

// The request of `payload` dropped on folder `target` ("" for the vault root).
SidebarAction drop_action(const SidebarDragPayload& payload, const std::string& target);

// ---- Folder tree ---------------------------------------------------------------------------------

// One node of the folder tree: the notes directly in it (positions in the shown notes, in list
// order) and its sub-folders, ordered byte-wise by name ("B" before "a").
struct FolderNode {
    std::vector<size_t> notes;
    std::map<std::string, FolderNode> children;

    // Makes sure the chain of children named by `path`'s segments exists.
    void insert_folder(std::string_view path);
    // Walks (creating where missing) the chain named by `path` and appends `note` to the last
    // node's notes; with an empty path to this node's.
    void insert_note(std::string_view path, size_t note);
    // No children and no notes.
    bool empty() const { return notes.empty() && children.empty(); }
};

// The tree of `folders` (every one shown, empty ones too) and of the shown notes, each under the
// folder of its path (a folder missing from `folders` still gets its chain of nodes).
FolderNode build_folder_tree(const std::vector<quillery_core::NoteSummary>& shown, const std::vector<std::string>& folders);

// A folder shows open when it is in the open set, a filter is active, or an inline row (new
// folder or rename) is in it.
bool folder_shows_open(bool in_open_set, bool filter_active, bool pending_here, bool renaming);

// One row of the tree as the sidebar draws it, top to bottom.
struct TreeRow {
    enum class Kind : std::uint8_t { Folder, RenameRow, PendingRow, Note };
    Kind kind = Kind::Folder;
    std::uint32_t depth = 0;   // indent steps
    std::string path;          // Folder, RenameRow: the folder; PendingRow: its parent
    std::string name;          // Folder: the last segment
    size_t note = 0;           // Note: position in the shown notes
    bool shows_open = false;   // Folder
    // Folder rows: the index one past the last row of the folder's body (its open content).
    size_t body_end = 0;
    bool operator==(const TreeRow&) const = default;
};

// The rows of `root`'s content in drawing order: each child folder (its row, or its rename row
// when `renaming` names it), then, when it shows open, the new-folder row when `pending` names
// it and its content one step deeper; then the notes directly in the node. Note positions at or
// beyond `note_count` are left out. A new-folder row for the root (`pending` == "") is not among
// the rows: the sidebar draws it above the tree.
std::vector<TreeRow> flatten_tree(const FolderNode& root, const std::set<std::string>& open_set, bool filter_active,
                                  const std::optional<std::string>& pending, const std::optional<std::string>& renaming,
                                  size_t note_count);

// Inserts `path` and every ancestor of it ("a/b/c": "a/b/c", "a/b", "a") into `open_set`; nothing
// for "". True when the set changed.
bool reveal_folder(std::set<std::string>& open_set, const std::string& path);

// ---- Panel texts and keyboard --------------------------------------------------------------------

// The filter is active when its text is not blank.
bool filter_active(std::string_view filter_text);
// "New note in: {}" with the folder, or "vault root" for "".
std::string new_note_in_label(const std::string& folder);
// The empty tree's label: "No matching notes." while any filter text (blanks too) is typed, else
// "No notes yet.".
const char* empty_tree_label(std::string_view filter_text);

// One frame of the list's keys while it has the focus and shows `count` notes (count > 0):
// first a missing cursor goes to the open note's position when it is shown, then ArrowDown,
// ArrowUp and Enter in that order. The position to open on Enter, when there is one.
std::optional<size_t> keyboard_step(std::optional<size_t>& index, size_t count, std::optional<size_t> open_position,
                                    bool down, bool up, bool enter);

// Width of a note row's title area: what the line leaves beside the relative time and 8 points of
// gap, never under 32 points.
float title_area_width(float available, float time_width);

// ---- Menus ---------------------------------------------------------------------------------------

// One context-menu entry; a separator has an empty label.
struct NoteMenuItem {
    std::string label;
    NoteRowEvent event;
    bool separator() const { return label.empty(); }
    bool operator==(const NoteMenuItem&) const = default;
};
// The menu of note row `id` with the window's selection set.
std::vector<NoteMenuItem> note_menu(const std::string& id, const std::set<std::string>& selection);

struct FolderMenuItem {
    enum class Kind : std::uint8_t { Item, TemplateSubmenu, Separator };
    Kind kind = Kind::Item;
    std::string label;
    SidebarAction action;  // Item
    bool operator==(const FolderMenuItem&) const = default;
};
// The menu of folder `path`; the "Default template" entry stands for the sub-menu below.
std::vector<FolderMenuItem> folder_menu(const std::string& path);

// The "Default template" sub-menu of folder `path`: "None (Blank)" first, then every template
// but the one whose id is "blank", the current one checked with "✓ ". `templates` are (id, label)
// pairs in the window's order.
std::vector<FolderMenuItem> template_submenu(const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& templates,
                                             const std::map<std::string, std::string>& folder_templates);

// ---- Looks ---------------------------------------------------------------------------------------

// The named colours a row picks from (the view maps them onto the theme).
enum class Paint : std::uint8_t { None, AccentFill, Surface, AccentDeep, BorderStrong };
struct RowLook {
    Paint fill = Paint::None;
    Paint outline = Paint::None;  // 1 point
    bool operator==(const RowLook&) const = default;
};
// Note rows: open or selected, else the keyboard cursor, else plain. Hover adds nothing.
RowLook note_row_look(bool is_open, bool in_selection, bool is_cursor);
// Folder rows: filled and outlined only while selected.
RowLook folder_row_look(bool selected);

// The root drop zone: inactive visuals normally, active while a sidebar payload hovers it,
// greyed out while something the sidebar does not make is dragged.
enum class DropZoneLook : std::uint8_t { Inactive, Active, GreyedOut };
DropZoneLook root_zone_look(bool sidebar_drag, bool other_drag, bool hovered);

// An 8-bit straight-alpha colour.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};
// Opaque #RRGGBB `rgb` scaled by `f` (each channel, alpha included, times f plus 0.5, truncated,
// premultiplied) and given back with straight alpha, as the toolkit blends.
Rgba scaled_colour(std::uint32_t rgb, float f);
// A colour greyed out: each channel halfway towards `towards` (alpha kept).
Rgba greyed_out(std::uint32_t rgb, std::uint32_t towards);

}  // namespace ulvo_quillery::sidebar_tree
