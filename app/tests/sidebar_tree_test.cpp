/*
 * Checks the sidebar's rules as plain values, with no window or ImGui frame. Notes and folder
 * paths become a FolderNode tree, which flatten_tree turns into the list of rows to draw; nodes
 * and rows refer to notes by their position in the shown list, not by id. The other tests take
 * what happens on those rows: keys, clicks, drags and menus become positions, events or
 * SidebarAction values that are compared whole. Most rules are tables of named cases, and the name
 * is printed when a case fails.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quillery_core/vault.hpp"
#include "sidebar_tree.hpp"
#include "cat.hpp"

using namespace ulvo_quillery::sidebar_tree;
using quillery_core::NoteSummary;

namespace {

NoteSummary note(std::string id, std::string path, std::vector<std::string> tags = {}) {
    NoteSummary n;
    n.id = std::move(id);
    n.title = n.id;
    n.path = std::move(path);
    n.tags = std::move(tags);
    return n;
}

// Keeps the container's own order, so comparing the result checks the sorting as well as the
// names.
std::vector<std::string> child_names(const FolderNode& node) {
    std::vector<std::string> out;
    for (const auto& [name, child] : node.children) out.push_back(name);
    return out;
}

// Rows as short texts: "F a/b +" (folder, shown open), "R a" (rename), "P a" (new-folder row),
// "N 3" (note at position 3), each prefixed by its depth.
std::vector<std::string> describe(const std::vector<TreeRow>& rows) {
    std::vector<std::string> out;
    for (const TreeRow& r : rows) {
        std::string s = std::to_string(r.depth) + " ";
        switch (r.kind) {
            case TreeRow::Kind::Folder: s += "F " + r.path + (r.shows_open ? " +" : ""); break;
            case TreeRow::Kind::RenameRow: s += "R " + r.path; break;
            // The path here is the folder that will hold the new one, not a path of its own: "1 P
            // c" stands one level below "0 F c".
            case TreeRow::Kind::PendingRow: s += "P " + r.path; break;
            case TreeRow::Kind::Note: s += quillery_test::cat("N ", r.note); break;
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(SidebarTree, FoldersSortByteWiseAndNotesKeepListOrder) {
    const std::vector<NoteSummary> shown = {
        note("n0", "notes/alpha/x.md"), note("n1", "notes/root.md"), note("n2", "notes/Zeta/y.md"),
        note("n3", "notes/alpha/z.md"), note("n4", "notes/ghost/deep/w.md"),  // folder not in the list
    };
    // "empty/inner" has no notes, yet both of its levels must become nodes. "ghost/deep" is
    // missing from this list and comes from n4's path alone.
    const FolderNode root = build_folder_tree(shown, {"alpha", "B", "a", "Zeta", "empty/inner"});
    // Upper case sorts before lower case because bytes are compared: "B" is 0x42, "Z" 0x5A and "a"
    // 0x61.
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"B", "Zeta", "a", "alpha", "empty", "ghost"}));
    EXPECT_EQ(root.notes, (std::vector<size_t>{1}));
    EXPECT_EQ(root.children.at("alpha").notes, (std::vector<size_t>{0, 3}));
    EXPECT_EQ(root.children.at("ghost").children.at("deep").notes, (std::vector<size_t>{4}));
    // empty() holds for a node with neither notes nor child folders.
    EXPECT_TRUE(root.children.at("empty").children.at("inner").empty());
    EXPECT_FALSE(root.empty());
    EXPECT_TRUE(build_folder_tree({}, {}).empty());
}

// A note lies in the folder that folder_from_vault_rel_path gives for its whole path, whatever
// the path's form, even where many notes share the text before their file names.
TEST(SidebarTree, EveryNoteLiesInTheFolderOfItsWholePath) {
    // Mixes separators, leading "./", doubled slashes, paths that end in a slash and an empty
    // path. Some paths come twice with others between them, so a folder remembered from an earlier
    // note and wrongly reused would show up as a difference.
    const std::vector<std::string> paths = {
        "notes/a/x.md",  "notes\\a\\y.md", "./notes/a/z.md", "notes/a/b/x.md", "notes/x.md", "x.md",
        "notes/a/",      "notes/a/b/",     "notes/",         "",               "a\\b/c.md", "notes//a/x.md",
        "notes/./a/x.md", "./notes/x.md",  "notes\\x.md",    "notes/a/x.md",   "notes/a/",   "notes",
    };
    std::vector<NoteSummary> shown;
    for (size_t i = 0; i < paths.size(); i++) shown.push_back(note(quillery_test::cat("n", i), paths[i]));
    // The reference tree: each folder is worked out on its own from the note's whole path, with
    // nothing carried over from the note before.
    FolderNode one_by_one;
    for (size_t i = 0; i < shown.size(); i++)
        one_by_one.insert_note(quillery_core::folder_from_vault_rel_path(shown[i].path), i);
    // The same nodes with the same notes, in the same order.
    std::function<void(const FolderNode&, const FolderNode&, const std::string&)> same =
        [&](const FolderNode& got, const FolderNode& want, const std::string& at) {
            EXPECT_EQ(got.notes, want.notes) << "in \"" << at << "\"";
            EXPECT_EQ(child_names(got), child_names(want)) << "in \"" << at << "\"";
            // Walks the wanted children only; an extra child in the other tree has already failed
            // the comparison of names. The contains check keeps at() from throwing when a child is
            // missing, so the remaining folders are still compared.
            for (const auto& [name, child] : want.children)
                if (got.children.contains(name)) same(got.children.at(name), child, at + "/" + name);
        };
    same(build_folder_tree(shown, {}), one_by_one, "");
}

TEST(SidebarTree, FlattenFollowsOpenSetFilterAndInlineRows) {
    const std::vector<NoteSummary> shown = {note("n0", "notes/a/b/x.md"), note("n1", "notes/a/y.md"), note("n2", "notes/z.md")};
    const FolderNode root = build_folder_tree(shown, {"a", "a/b", "c"});
    struct Case {
        const char* name;
        // Full paths of open folders. "a/b" may be in the set while "a" is not; its row then stays
        // hidden with the rest of the body of "a".
        std::set<std::string> open;
        bool filter;
        // An unset value and an empty one differ: {} means that no inline row is wanted, while ""
        // names the vault root, whose new-folder row is left out of the tree rows.
        std::optional<std::string> pending, renaming;
        // The number of notes in the list being shown. A count of 2 drops position 2, so "0 N 2"
        // goes missing although the tree still holds that note.
        size_t count;
        std::vector<std::string> rows;
    };
    // Within a folder, child folders come before notes. In the rename case only "a" is in the open
    // set, yet n0 appears at depth 2 under "1 R a/b", since renaming opens the folder.
    const std::vector<Case> cases = {
        {"all closed", {}, false, {}, {}, 3, {"0 F a", "0 F c", "0 N 2"}},
        {"a open", {"a"}, false, {}, {}, 3, {"0 F a +", "1 F a/b", "1 N 1", "0 F c", "0 N 2"}},
        {"filter opens all", {}, true, {}, {}, 3, {"0 F a +", "1 F a/b +", "2 N 0", "1 N 1", "0 F c +", "0 N 2"}},
        {"new-folder row opens its folder first", {}, false, "c", {}, 3, {"0 F a", "0 F c +", "1 P c", "0 N 2"}},
        {"rename row replaces the folder row and opens it", {"a"}, false, {}, "a/b", 3,
         {"0 F a +", "1 R a/b", "2 N 0", "1 N 1", "0 F c", "0 N 2"}},
        {"root new-folder row is not a tree row", {}, false, "", {}, 3, {"0 F a", "0 F c", "0 N 2"}},
        {"note positions beyond the list are skipped", {"a"}, false, {}, {}, 2, {"0 F a +", "1 F a/b", "1 N 1", "0 F c"}},
    };
    for (const Case& c : cases) {
        const std::vector<TreeRow> rows = flatten_tree(root, c.open, c.filter, c.pending, c.renaming, c.count);
        EXPECT_EQ(describe(rows), c.rows) << c.name;
    }
    // A folder's body ends where the next row at its depth or above begins.
    const std::vector<TreeRow> rows = flatten_tree(root, {"a", "a/b"}, false, {}, {}, 3);
    // The rows are a, a/b, n0, n1, c, n2 at positions 0 to 5. body_end is one past the last row of
    // the body, so for "a" it is 4, the position of "c".
    EXPECT_EQ(rows[0].body_end, 4u);  // a: a/b, n0, n1
    EXPECT_EQ(rows[1].body_end, 3u);  // a/b: n0
}

TEST(SidebarTree, ManyNestedFoldersKeepTheirPaths) {
    // Enough rows that the row list grows while a folder's body is being added.
    std::vector<std::string> folders;
    std::set<std::string> open;
    for (int a = 0; a < 20; a++)
        for (int b = 0; b < 20; b++) {
            folders.push_back(quillery_test::cat("top", a, "/sub", b));
            // Inserted again for each subfolder; the set keeps one entry. Only the top folders
            // need to be open, because the subfolders have nothing below them.
            open.insert(quillery_test::cat("top", a));
        }
    const std::vector<TreeRow> rows = flatten_tree(build_folder_tree({}, folders), open, false, {}, {}, 0);
    // 20 top folders with 20 subfolders each make 20 + 400 rows. An ASSERT, because the lines
    // below index into the list.
    ASSERT_EQ(rows.size(), 420u);
    EXPECT_EQ(rows[0].path, "top0");
    EXPECT_EQ(rows[1].path, "top0/sub0");
    EXPECT_EQ(rows[2].path, "top0/sub1");  // byte-wise: "sub1" < "sub10"
    // "top9" sorts after "top19" and "sub9" after "sub19", so the last row is not the one with the
    // highest numbers.
    EXPECT_EQ(rows.back().path, "top9/sub9");
    // "top0" is row 0 and its subfolders are rows 1 to 20, so the body ends at 21.
    EXPECT_EQ(rows[0].body_end, 21u);
}

// The result tells whether the set changed. The first call adds three paths and leaves "x" alone;
// "a/b" is then already there with its ancestor, and the root, "", has no entry to add.
TEST(SidebarTree, RevealOpensAFolderAndEveryAncestor) {
    std::set<std::string> open = {"x"};
    EXPECT_TRUE(reveal_folder(open, "a/b/c"));
    EXPECT_EQ(open, (std::set<std::string>{"a", "a/b", "a/b/c", "x"}));
    EXPECT_FALSE(reveal_folder(open, "a/b"));
    EXPECT_FALSE(reveal_folder(open, ""));
}

TEST(SidebarTree, KeyboardRules) {
    struct Case {
        const char* name;
        std::optional<size_t> index;
        size_t count;
        // Where the open note stands in the list. It serves as the starting point when there is no
        // cursor, provided it lies below count.
        std::optional<size_t> open_pos;
        bool down, up, enter;
        // "after" is the cursor once the step is done, "opened" the position that Enter opens. The
        // arrows act before Enter: from 1, Down and Enter in one frame give 2 for both. A cursor
        // of 9 in a list of 5 moves back to 4 on Down, but with Enter alone it stays at 9 and
        // opens nothing.
        std::optional<size_t> after, opened;
    };
    const std::vector<Case> cases = {
        {"down from the open note's row", {}, 5, 2, true, false, false, 3, {}},
        {"up with no open note goes to the first", {}, 5, {}, false, true, false, 0, {}},
        {"down with no cursor goes to the first", {}, 5, {}, true, false, false, 0, {}},
        {"down stops at the last", 4, 5, {}, true, false, false, 4, {}},
        {"up stops at the first", 0, 5, {}, false, true, false, 0, {}},
        {"out of range cursor comes back to the last", 9, 5, {}, true, false, false, 4, {}},
        {"out of range cursor opens nothing", 9, 5, {}, false, false, true, 9, {}},
        {"down then enter in one frame opens the next", 1, 5, {}, true, false, true, 2, 2},
        {"enter opens the open note's row when no cursor", {}, 5, 3, false, false, true, 3, 3},
        {"enter without cursor opens nothing", {}, 5, {}, false, false, true, {}, {}},
        {"an open note beyond the list is ignored", {}, 5, 7, false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        // A copy, because keyboard_step changes its first argument in place; the new cursor can be
        // compared only after the call.
        std::optional<size_t> index = c.index;
        EXPECT_EQ(keyboard_step(index, c.count, c.open_pos, c.down, c.up, c.enter), c.opened) << c.name;
        EXPECT_EQ(index, c.after) << c.name;
    }
}

TEST(SidebarTree, ClickEventsAndTheirEffects) {
    // The first flag is Ctrl and the second Shift.
    EXPECT_EQ(click_event("n", false, false).kind, NoteRowEvent::Kind::Open);
    EXPECT_EQ(click_event("n", true, false).kind, NoteRowEvent::Kind::Toggle);
    EXPECT_EQ(click_event("n", false, true).kind, NoteRowEvent::Kind::Range);
    EXPECT_EQ(click_event("n", true, true).kind, NoteRowEvent::Kind::Toggle);  // Ctrl wins over Shift

    // The number is the row's position, which comes back as the new keyboard cursor. A plain click
    // also asks for the list focus, while a Ctrl click moves the cursor without taking it.
    RowEventEffect open = row_event_effect(click_event("n", false, false), 4);
    EXPECT_EQ(open.action, SidebarAction::OpenNote{"n"});
    EXPECT_EQ(open.keyboard_index, 4u);
    EXPECT_TRUE(open.take_list_focus);
    RowEventEffect toggle = row_event_effect(click_event("n", true, false), 2);
    EXPECT_EQ(toggle.action, SidebarAction::ToggleSelect{"n"});
    EXPECT_EQ(toggle.keyboard_index, 2u);
    EXPECT_FALSE(toggle.take_list_focus);
    EXPECT_EQ(row_event_effect(click_event("n", false, true), 1).action, SidebarAction::SelectRange{"n"});
    // An event from a menu already holds its finished action. It is passed through as it is and
    // gives no new cursor position.
    NoteRowEvent menu;
    menu.kind = NoteRowEvent::Kind::Action;
    menu.action = SidebarAction::DeleteNote{"n"};
    RowEventEffect from_menu = row_event_effect(menu, 3);
    EXPECT_EQ(from_menu.action, menu.action);
    EXPECT_FALSE(from_menu.keyboard_index);
    // A default event means that nothing happened on the row, so its action is none.
    EXPECT_TRUE(row_event_effect(NoteRowEvent{}, 3).action.none());
}

TEST(SidebarTree, PayloadChoiceDropsAndBytes) {
    const std::set<std::string> three = {"c", "a", "b"};
    struct Case {
        const char* name;
        std::string id;
        std::set<std::string> selection;
        SidebarAction dropped;  // on folder "t"
    };
    const std::vector<Case> cases = {
        {"in a selection of three", "b", three, SidebarAction::MoveNotesToFolder{{"a", "b", "c"}, "t"}},
        {"outside the selection", "z", three, SidebarAction::MoveNoteToFolder{"z", "t"}},
        {"a selection of itself only", "a", {"a"}, SidebarAction::MoveNoteToFolder{"a", "t"}},
        {"no selection", "a", {}, SidebarAction::MoveNoteToFolder{"a", "t"}},
    };
    for (const Case& c : cases) {
        const SidebarDragPayload p = note_drag_payload(c.id, c.selection);
        EXPECT_EQ(drop_action(p, "t"), c.dropped) << c.name;
        // decode_payload needs the kind beside the bytes. The round trip must return an equal
        // payload for single and multiple notes alike.
        EXPECT_EQ(decode_payload(p.kind, encode_payload(p)), p) << c.name;
    }
    const SidebarDragPayload folder = folder_drag_payload("a/b");
    // An empty target is the vault root.
    EXPECT_EQ(drop_action(folder, ""), (SidebarAction::MoveFolder{"a/b", ""}));
    EXPECT_EQ(decode_payload(folder.kind, encode_payload(folder)), folder);
    // One toolkit type per variant.
    EXPECT_STRNE(payload_type(SidebarDragPayload::Kind::Note), payload_type(SidebarDragPayload::Kind::Notes));
    // Compared as text, not as pointers, since ImGui tells payload types apart by their string.
    EXPECT_STRNE(payload_type(SidebarDragPayload::Kind::Notes), payload_type(SidebarDragPayload::Kind::Folder));
    // Bytes that are not a payload are refused.
    EXPECT_FALSE(decode_payload(SidebarDragPayload::Kind::Notes, std::string("a\0\0b", 4)));
    // No bytes means no note to move, so this is refused instead of decoded as an empty list.
    EXPECT_FALSE(decode_payload(SidebarDragPayload::Kind::Notes, ""));
    // The length is passed because the string would otherwise stop at the zero byte and be just
    // "a", a valid id. One note's id may not contain a zero byte.
    EXPECT_FALSE(decode_payload(SidebarDragPayload::Kind::Note, std::string("a\0b", 3)));
}

TEST(SidebarTree, NoteMenuItems) {
    auto labels = [](const std::vector<NoteMenuItem>& items) {
        std::vector<std::string> out;
        for (const NoteMenuItem& i : items) out.push_back(i.separator() ? "--" : i.label);
        return out;
    };
    EXPECT_EQ(labels(note_menu("a", {})), (std::vector<std::string>{"Open", "Move to folder…", "Move to vault root", "--", "Delete"}));
    // The menu for several notes needs both the clicked note in the selection and more than one
    // note selected; otherwise the single-note menu comes up.
    EXPECT_EQ(labels(note_menu("a", {"a"})), labels(note_menu("a", {})));
    EXPECT_EQ(labels(note_menu("a", {"b", "c"})), labels(note_menu("a", {})));  // not in the selection
    const std::vector<NoteMenuItem> multi = note_menu("a", {"a", "b"});
    // The number is the size of the selection. This menu has no "Move to vault root", so Delete
    // stands at index 3 here and at 4 in the single-note menu.
    EXPECT_EQ(labels(multi), (std::vector<std::string>{"Open", "Move selected (2)…", "--", "Delete selected (2)"}));
    // The multi items carry the clicked row's id.
    EXPECT_EQ(multi[0].event.kind, NoteRowEvent::Kind::Open);
    EXPECT_EQ(multi[0].event.id, "a");
    EXPECT_EQ(multi[1].event.action, SidebarAction::MoveNotePrompt{"a"});
    EXPECT_EQ(multi[3].event.action, SidebarAction::DeleteNote{"a"});
    const std::vector<NoteMenuItem> single = note_menu("a", {});
    EXPECT_EQ(single[2].event.action, SidebarAction::MoveNoteToRoot{"a"});
}

TEST(SidebarTree, FolderMenuAndDefaultTemplateSubmenu) {
    const std::vector<FolderMenuItem> menu = folder_menu("a/b");
    // Stops the test on a wrong size, since the lines below index up to 5.
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[0].action, SidebarAction::NewNoteInFolder{"a/b"});
    EXPECT_EQ(menu[0].label, "New note here");
    EXPECT_EQ(menu[1].action, SidebarAction::NewSubfolder{"a/b"});
    EXPECT_EQ(menu[1].label, "New subfolder…");
    EXPECT_EQ(menu[2].kind, FolderMenuItem::Kind::TemplateSubmenu);
    EXPECT_EQ(menu[2].label, "Default template");
    EXPECT_EQ(menu[3].kind, FolderMenuItem::Kind::Separator);
    EXPECT_EQ(menu[4].action, SidebarAction::StartRenameFolder{"a/b"});
    EXPECT_EQ(menu[4].label, "Rename…");
    EXPECT_EQ(menu[5].action, SidebarAction::DeleteFolder{"a/b"});
    EXPECT_EQ(menu[5].label, "Delete folder");

    const std::vector<std::pair<std::string, std::string>> templates = {
        {"blank", "Blank"}, {"runbook", "Runbook"}, {"vault:meet", "Meeting"}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> folder_templates;
        std::vector<std::string> labels;
    };
    // "blank" gets no item of its own: it is the first item, ticked both when the folder has no
    // entry and when its entry is "blank". An entry whose template no longer exists ticks nothing.
    const std::vector<Case> cases = {
        {"no entry", {}, {"✓ None (Blank)", "Runbook", "Meeting"}},
        {"entry blank", {{"f", "blank"}}, {"✓ None (Blank)", "Runbook", "Meeting"}},
        {"entry runbook", {{"f", "runbook"}}, {"None (Blank)", "✓ Runbook", "Meeting"}},
        {"another folder's entry", {{"g", "runbook"}}, {"✓ None (Blank)", "Runbook", "Meeting"}},
        {"entry of a missing template", {{"f", "vault:gone"}}, {"None (Blank)", "Runbook", "Meeting"}},
    };
    for (const Case& c : cases) {
        const std::vector<FolderMenuItem> items = template_submenu("f", templates, c.folder_templates);
        std::vector<std::string> labels;
        for (const FolderMenuItem& i : items) labels.push_back(i.label);
        EXPECT_EQ(labels, c.labels) << c.name;
        // Choosing the first item sends no template at all rather than the id "blank".
        EXPECT_EQ(items[0].action, (SidebarAction::SetFolderTemplate{"f", std::nullopt})) << c.name;
        EXPECT_EQ(items[1].action, (SidebarAction::SetFolderTemplate{"f", "runbook"})) << c.name;
    }
}

TEST(SidebarTree, RowLooks) {
    struct Case {
        bool open, selected, cursor;
        RowLook look;
    };
    const RowLook accent{Paint::AccentFill, Paint::AccentDeep}, cursor{Paint::Surface, Paint::BorderStrong}, plain{};
    // Open or selected gives the accent, even with the cursor on the same row; the cursor's look
    // shows only when neither holds.
    const std::vector<Case> cases = {
        {true, false, false, accent}, {false, true, false, accent}, {true, true, true, accent},
        {false, false, true, cursor}, {false, false, false, plain},
    };
    for (const Case& c : cases) EXPECT_EQ(note_row_look(c.open, c.selected, c.cursor), c.look);
    EXPECT_EQ(folder_row_look(true), accent);
    EXPECT_EQ(folder_row_look(false), plain);

    // The third flag is needed for any look but Inactive. With it, the first flag gives Active and
    // the second GreyedOut.
    EXPECT_EQ(root_zone_look(false, false, true), DropZoneLook::Inactive);
    EXPECT_EQ(root_zone_look(true, false, false), DropZoneLook::Inactive);
    EXPECT_EQ(root_zone_look(true, false, true), DropZoneLook::Active);
    EXPECT_EQ(root_zone_look(false, true, true), DropZoneLook::GreyedOut);
}

TEST(SidebarTree, TextsWidthsAndColours) {
    EXPECT_EQ(new_note_in_label(""), "New note in: vault root");
    EXPECT_EQ(new_note_in_label("a/b"), "New note in: a/b");
    EXPECT_STREQ(empty_tree_label(""), "No notes yet.");
    // Two spaces already count as a filter for this text, while filter_active ignores blanks at
    // the ends and needs something else in it.
    EXPECT_STREQ(empty_tree_label("  "), "No matching notes.");
    EXPECT_FALSE(filter_active(" \t "));
    EXPECT_TRUE(filter_active(" x "));
    EXPECT_TRUE(folder_shows_open(false, true, false, false));
    EXPECT_FALSE(folder_shows_open(false, false, false, false));

    // 8 is kept free besides the second value: 200 - 40 - 8 = 152. For 60 the same sum gives 12,
    // so the minimum of 32 applies.
    EXPECT_EQ(title_area_width(200, 40), 152);
    EXPECT_EQ(title_area_width(60, 40), 32);  // never narrower than 32

    // ACCENT_LIGHT scaled by 0.28 is (65, 60, 71) at alpha 71 premultiplied: its own colour at alpha 71.
    EXPECT_EQ(scaled_colour(0xE9D5FF, 0.28f), (Rgba{233, 215, 255, 71}));
    // 0.55 * 255 is 140.25, so alpha is 140.
    EXPECT_EQ(scaled_colour(0xE9D5FF, 0.55f).a, 140);
    // Half-way between the two colours and fully opaque: 0x26 is 38, 0x18 is 24, and their mean 31
    // is 0x1F.
    EXPECT_EQ(greyed_out(0x262626, 0x181818), (Rgba{0x1F, 0x1F, 0x1F, 255}));
}
