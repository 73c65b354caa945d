/*
 * Turns the note list and folder names into sidebar rows, and clicks, keys, menu choices and drags
 * into SidebarAction requests; nothing here carries a request out. build_folder_tree makes a tree
 * whose notes are indices into the shown list, and flatten_tree lays that tree out as rows, so
 * both need the same list. A drag is packed by encode_payload, read back by decode_payload and
 * turned into a request by drop_action. Selection, open folders and keyboard position belong to
 * the caller, and of these only reveal_folder and keyboard_step change what they are given.
 */
#include "sidebar_tree.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::sidebar_tree {

using Action = SidebarAction;

// ---- Requests ------------------------------------------------------------------------------------

NoteRowEvent click_event(const std::string& id, bool ctrl_or_super, bool shift) {
    NoteRowEvent e;
    // Ctrl or Super wins over Shift when both are held.
    e.kind = ctrl_or_super ? NoteRowEvent::Kind::Toggle : shift ? NoteRowEvent::Kind::Range : NoteRowEvent::Kind::Open;
    e.id = id;
    return e;
}

RowEventEffect row_event_effect(const NoteRowEvent& event, size_t row) {
    // A field left unset tells the caller to change nothing there: only Open takes the list focus,
    // and a menu action does not move the keyboard position.
    RowEventEffect out;
    switch (event.kind) {
        case NoteRowEvent::Kind::Open:
            out.action = Action::OpenNote{event.id};
            out.keyboard_index = row;
            out.take_list_focus = true;
            break;
        case NoteRowEvent::Kind::Toggle:
            out.action = Action::ToggleSelect{event.id};
            out.keyboard_index = row;
            break;
        case NoteRowEvent::Kind::Range:
            out.action = Action::SelectRange{event.id};
            out.keyboard_index = row;
            break;
        case NoteRowEvent::Kind::Action: out.action = event.action; break;
        case NoteRowEvent::Kind::None: break;
    }
    return out;
}

// ---- Drag and drop -------------------------------------------------------------------------------

const char* payload_type(SidebarDragPayload::Kind kind) {
    switch (kind) {
        case SidebarDragPayload::Kind::Note: return "sidebar_note";
        case SidebarDragPayload::Kind::Notes: return "sidebar_notes";
        case SidebarDragPayload::Kind::Folder: return "sidebar_folder";
    }
    return "sidebar_note";
}

std::string encode_payload(const SidebarDragPayload& payload) {
    // A single note or a folder travels as its bare text. Several ids are joined by NUL bytes with
    // none at the end, so "a" and "b" take three bytes.
    if (payload.kind != SidebarDragPayload::Kind::Notes) return payload.value;
    std::string out;
    for (size_t i = 0; i < payload.ids.size(); i++) {
        if (i) out.push_back('\0');
        out += payload.ids[i];
    }
    return out;
}

std::optional<SidebarDragPayload> decode_payload(SidebarDragPayload::Kind kind, std::string_view bytes) {
    SidebarDragPayload p;
    p.kind = kind;
    if (kind != SidebarDragPayload::Kind::Notes) {
        // A NUL belongs only between the ids of a Notes payload, so a single value holding one is
        // refused.
        if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
        // An empty folder value passes, but an empty note id names nothing.
        if (kind == SidebarDragPayload::Kind::Note && bytes.empty()) return std::nullopt;
        p.value = std::string(bytes);
        return p;
    }
    if (bytes.empty()) return std::nullopt;
    size_t start = 0;
    while (true) {
        size_t end = bytes.find('\0', start);
        std::string_view id = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Refuses the whole payload on a leading, doubled or trailing NUL. For "a" followed by
        // NUL, start becomes 2, the length of the bytes, where substr still gives an empty view
        // instead of throwing.
        if (id.empty()) return std::nullopt;
        p.ids.emplace_back(id);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return p;
}

SidebarDragPayload note_drag_payload(const std::string& id, const std::set<std::string>& selection) {
    SidebarDragPayload p;
    // The whole selection is dragged only when the grabbed note is part of it; dragging a note
    // outside the selection moves that note alone. The ids then come in the set's sorted order,
    // not the order of selecting.
    if (selection.size() >= 2 && selection.contains(id)) {
        p.kind = SidebarDragPayload::Kind::Notes;
        p.ids.assign(selection.begin(), selection.end());
    } else {
        p.kind = SidebarDragPayload::Kind::Note;
        p.value = id;
    }
    return p;
}

SidebarDragPayload folder_drag_payload(const std::string& path) {
    SidebarDragPayload p;
    p.kind = SidebarDragPayload::Kind::Folder;
    p.value = path;
    return p;
}

SidebarAction drop_action(const SidebarDragPayload& payload, const std::string& target) {
    switch (payload.kind) {
        case SidebarDragPayload::Kind::Note: return Action::MoveNoteToFolder{payload.value, target};
        case SidebarDragPayload::Kind::Notes: return Action::MoveNotesToFolder{payload.ids, target};
        case SidebarDragPayload::Kind::Folder: return Action::MoveFolder{payload.value, target};
    }
    return {};
}

// ---- Folder tree ---------------------------------------------------------------------------------

namespace {

// Follows `path` down from `node`, creating each folder that does not exist yet: "a/b" makes a,
// then b inside it, and returns b. An empty path returns `node` itself, and one trailing slash
// adds nothing.
FolderNode& walk(FolderNode& node, std::string_view path) {
    FolderNode* at = &node;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view head = path.substr(0, slash);
        at = &at->children[std::string(head)];
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return *at;
}

std::string join(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

// Appends the rows below `node`, depth first: its folders, each followed by its own body, then its
// notes. The node itself gets no row, which is why the root is never listed.
void flatten_into(std::vector<TreeRow>& rows, const FolderNode& node, const std::string& prefix, std::uint32_t depth,
                  const std::set<std::string>& open_set, bool filter, const std::optional<std::string>& pending,
                  const std::optional<std::string>& renaming, size_t note_count) {
    for (const auto& [name, child] : node.children) {
        TreeRow row;
        row.path = join(prefix, name);
        const bool pending_here = pending && *pending == row.path;
        const bool renaming_here = renaming && *renaming == row.path;
        row.kind = renaming_here ? TreeRow::Kind::RenameRow : TreeRow::Kind::Folder;
        row.depth = depth;
        row.name = name;
        row.shows_open = folder_shows_open(open_set.contains(row.path), filter, pending_here, renaming_here);
        // Kept as an index, not a reference, because the rows added below may reallocate the
        // vector.
        const size_t at = rows.size();
        rows.push_back(row);
        if (row.shows_open) {
            // The pending row comes first in the folder's body, one level deeper, and carries the
            // parent folder's path as it has none of its own.
            if (pending_here) {
                TreeRow p;
                p.kind = TreeRow::Kind::PendingRow;
                p.depth = depth + 1;
                p.path = row.path;
                rows.push_back(std::move(p));
            }
            flatten_into(rows, child, row.path, depth + 1, open_set, filter, pending, renaming, note_count);
        }
        // One past the last row of the folder's body, so the body is the rows from at + 1 up to
        // body_end. A closed folder at row 4 gets 5, an empty range.
        rows[at].body_end = rows.size();
    }
    for (size_t note : node.notes) {
        // Skips an index beyond the list, so a row never points at a note that is not there.
        if (note >= note_count) continue;
        TreeRow row;
        row.kind = TreeRow::Kind::Note;
        row.depth = depth;
        row.note = note;
        rows.push_back(std::move(row));
    }
}

}  // namespace

void FolderNode::insert_folder(std::string_view path) { walk(*this, path); }

void FolderNode::insert_note(std::string_view path, size_t note) { walk(*this, path).notes.push_back(note); }

FolderNode build_folder_tree(const std::vector<quillery_core::NoteSummary>& shown, const std::vector<std::string>& folders) {
    FolderNode root;
    // Known folders go in first, so those without any shown note still get a node.
    for (const std::string& folder : folders) root.insert_folder(folder);
    // A note's folder follows from the text before its file name alone, which the notes of one
    // folder share: the folder is worked out and walked to once per such text, not once per note.
    std::unordered_map<std::string_view, FolderNode*> by_dir;
    for (size_t i = 0; i < shown.size(); i++) {
        const std::string_view path = shown[i].path;
        // With no file name after the last separator there is no directory text to share, so such
        // a path is worked out by itself.
        if (path.empty() || path.back() == '/' || path.back() == '\\') {
            root.insert_note(quillery_core::folder_from_vault_rel_path(path), i);
            continue;
        }
        const size_t cut = path.find_last_of("/\\");
        // The key keeps its separator: "a/b/x.md" gives "a/b/", and a bare file name gives the
        // empty key. Keys are views into the paths in `shown`, which must stay unchanged while the
        // map lives. The stored pointers likewise need nodes that stay in place while more folders
        // are added.
        FolderNode*& node = by_dir[path.substr(0, cut == std::string_view::npos ? 0 : cut + 1)];
        if (!node) node = &walk(root, quillery_core::folder_from_vault_rel_path(path));
        node->notes.push_back(i);
    }
    return root;
}

bool folder_shows_open(bool in_open_set, bool filter_active, bool pending_here, bool renaming) {
    // A filter opens every folder so that matches are not hidden, and a pending or renaming row
    // needs its folder open to be seen. None of this enters the open set, so the folders fall back
    // to their own state afterwards.
    return in_open_set || filter_active || pending_here || renaming;
}

std::vector<TreeRow> flatten_tree(const FolderNode& root, const std::set<std::string>& open_set, bool filter_active,
                                  const std::optional<std::string>& pending, const std::optional<std::string>& renaming,
                                  size_t note_count) {
    std::vector<TreeRow> rows;
    // Room for every note shown and some folders: the pages of what is not used are never touched.
    rows.reserve(note_count + 64);
    flatten_into(rows, root, "", 0, open_set, filter_active, pending, renaming, note_count);
    return rows;
}

// Opens the folder and all its ancestors, since a folder is visible only when those above it are
// open: "a/b/c" adds "a/b/c", "a/b" and "a". Returns whether any was newly added, and an empty
// path changes nothing.
bool reveal_folder(std::set<std::string>& open_set, const std::string& path) {
    bool changed = false;
    std::string at = path;
    while (!at.empty()) {
        changed |= open_set.insert(at).second;
        const size_t slash = at.rfind('/');
        if (slash == std::string::npos) break;
        at.resize(slash);
    }
    return changed;
}

// ---- Panel texts and keyboard --------------------------------------------------------------------

bool filter_active(std::string_view filter_text) { return !quillery_core::trim_whitespace(filter_text).empty(); }

std::string new_note_in_label(const std::string& folder) {
    return "New note in: " + (folder.empty() ? std::string("vault root") : folder);
}

const char* empty_tree_label(std::string_view filter_text) {
    return filter_text.empty() ? "No notes yet." : "No matching notes.";
}

std::optional<size_t> keyboard_step(std::optional<size_t>& index, size_t count, std::optional<size_t> open_position,
                                    bool down, bool up, bool enter) {
    if (count == 0) return std::nullopt;
    // Without a position yet, the keys start from the open note: with note 3 of 10 open, Down goes
    // to 4. With no open note in the list, Down or Up lands on 0.
    if (!index && open_position && *open_position < count) index = open_position;
    if (down) index = index ? std::min(*index + 1, count - 1) : 0;
    if (up) index = index ? (*index > 0 ? *index - 1 : 0) : 0;
    // Enter acts on the position after this call's moves. The bound check matters when the list
    // has shrunk since the index was set and no arrow key was pressed.
    if (enter && index && *index < count) return index;
    return std::nullopt;
}

// Leaves 8 points between title and time, and at least 32 for the title: 200 available with a time
// 40 wide gives 152.
float title_area_width(float available, float time_width) { return std::max(available - (time_width + 8), 32.0f); }

// ---- Menus ---------------------------------------------------------------------------------------

std::vector<NoteMenuItem> note_menu(const std::string& id, const std::set<std::string>& selection) {
    // The same test as in note_drag_payload, so menu and drag agree on when a note stands for the
    // whole selection.
    const bool multi = selection.size() >= 2 && selection.contains(id);
    const std::string count = std::to_string(selection.size());
    auto action = [](SidebarAction request) {
        NoteRowEvent e;
        e.kind = NoteRowEvent::Kind::Action;
        e.action = std::move(request);
        return e;
    };
    NoteRowEvent open;
    open.kind = NoteRowEvent::Kind::Open;
    open.id = id;

    std::vector<NoteMenuItem> items;
    items.push_back({"Open", open});
    if (!multi) {
        items.push_back({"Move to folder…", action(Action::MoveNotePrompt{id})});
        items.push_back({"Move to vault root", action(Action::MoveNoteToRoot{id})});
    } else {
        // The request carries only the clicked id here too; the selection shows in the label's
        // count alone.
        items.push_back({"Move selected (" + count + ")…", action(Action::MoveNotePrompt{id})});
    }
    // An empty label with an empty event stands for the separator.
    items.push_back({"", {}});
    if (!multi) items.push_back({"Delete", action(Action::DeleteNote{id})});
    else items.push_back({"Delete selected (" + count + ")", action(Action::DeleteNote{id})});
    return items;
}

std::vector<FolderMenuItem> folder_menu(const std::string& path) {
    using K = FolderMenuItem::Kind;
    // The submenu entry has no action of its own; its entries come from template_submenu for the
    // same path.
    return {
        {K::Item, "New note here", Action::NewNoteInFolder{path}},
        {K::Item, "New subfolder…", Action::NewSubfolder{path}},
        {K::TemplateSubmenu, "Default template", {}},
        {K::Separator, "", {}},
        {K::Item, "Rename…", Action::StartRenameFolder{path}},
        {K::Item, "Delete folder", Action::DeleteFolder{path}},
    };
}

std::vector<FolderMenuItem> template_submenu(const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& templates,
                                             const std::map<std::string, std::string>& folder_templates) {
    const auto found = folder_templates.find(path);
    // A folder without an entry counts as "blank", which ticks the first item. A stored id that is
    // not among the templates leaves every item unticked.
    const std::string current = found == folder_templates.end() ? "blank" : found->second;
    std::vector<FolderMenuItem> items;
    items.push_back({FolderMenuItem::Kind::Item, current == "blank" ? "✓ None (Blank)" : "None (Blank)",
                     Action::SetFolderTemplate{path, std::nullopt}});
    for (const auto& [id, label] : templates) {
        // The fixed first item already covers "blank", and choosing it sends no template instead
        // of that id.
        if (id == "blank") continue;
        items.push_back({FolderMenuItem::Kind::Item, id == current ? "✓ " + label : label,
                         Action::SetFolderTemplate{path, id}});
    }
    return items;
}

// ---- Looks ---------------------------------------------------------------------------------------

RowLook note_row_look(bool is_open, bool in_selection, bool is_cursor) {
    // Open or selected wins over the cursor, so the cursor's look appears only on a row that is
    // neither.
    if (is_open || in_selection) return {Paint::AccentFill, Paint::AccentDeep};
    if (is_cursor) return {Paint::Surface, Paint::BorderStrong};
    return {};
}

RowLook folder_row_look(bool selected) {
    if (selected) return {Paint::AccentFill, Paint::AccentDeep};
    return {};
}

DropZoneLook root_zone_look(bool sidebar_drag, bool other_drag, bool hovered) {
    // A drag from the sidebar takes precedence, and only then does hovering matter.
    if (sidebar_drag) return hovered ? DropZoneLook::Active : DropZoneLook::Inactive;
    if (other_drag) return DropZoneLook::GreyedOut;
    return DropZoneLook::Inactive;
}

Rgba scaled_colour(std::uint32_t rgb, float f) {
    // Adding 0.5 before the cast rounds to nearest: 255 at f = 0.5 is 127.5 and becomes 128. `f`
    // must not be negative, as the result is unsigned.
    auto scale = [f](unsigned v) { return static_cast<unsigned>(static_cast<float>(v) * f + 0.5f); };
    const unsigned a = scale(255);
    Rgba out;
    out.a = static_cast<std::uint8_t>(std::min(a, 255u));
    // Returns early because the conversion below divides by the alpha.
    if (a == 0) return Rgba{0, 0, 0, 0};
    // Back from premultiplied to straight alpha, rounded.
    auto straight = [a](unsigned premul) { return static_cast<std::uint8_t>(std::min((premul * 255 + a / 2) / a, 255u)); };
    // The colour is scaled and then divided by the alpha again, so it stays nearly the same and
    // only the alpha carries `f`. At f = 0.5 a channel of 200 scales to 100, and (100 * 255 + 64)
    // / 128 gives 199.
    out.r = straight(scale((rgb >> 16) & 0xFF));
    out.g = straight(scale((rgb >> 8) & 0xFF));
    out.b = straight(scale(rgb & 0xFF));
    return out;
}

Rgba greyed_out(std::uint32_t rgb, std::uint32_t towards) {
    // Halves each value before adding, dropping the remainders: 255 and 0 meet at 127. The result
    // is fully opaque, so the greying comes from the mix and not from transparency.
    auto half = [](unsigned a, unsigned b) { return static_cast<std::uint8_t>(a / 2 + b / 2); };
    return Rgba{half((rgb >> 16) & 0xFF, (towards >> 16) & 0xFF), half((rgb >> 8) & 0xFF, (towards >> 8) & 0xFF),
                half(rgb & 0xFF, towards & 0xFF), 255};
}

}  // namespace ulvo_quillery::sidebar_tree
