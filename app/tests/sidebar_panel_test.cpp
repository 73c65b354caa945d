/*
 * Drives the sidebar panel with simulated mouse and key input in a headless window and checks the
 * requests it raises. `Sidebar` holds the values the panel reads and changes, and its `frame`
 * draws once and appends that frame's outcome. A test has to draw a frame before it aims, because
 * `note_at`, `folder_name_at` and `marker_at` take their points from the rows last drawn; `click`,
 * `drag` and `tap` then feed input and run further frames. `actions` gathers the requests raised
 * from a given frame on. Moves and renames are only requested here, not carried out, so the notes
 * and folders stay as the test set them.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "headless.hpp"
#include <imgui_internal.h>
#include <toolkit_version.h>
#include <string_view>
#include "sidebar_panel.hpp"
#include "sidebar_values.hpp"
#include "theme.hpp"
#include "cat.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::sidebar_panel;
using namespace ulvo_quillery::sidebar_tree;
using quillery_core::NoteSummary;

namespace {

NoteSummary note(std::string id, std::string path, std::vector<std::string> tags = {}) {
    NoteSummary n;
    n.id = id;
    n.title = "Title " + id;
    n.updated_at = "2026-01-02T03:04:05Z";
    n.path = std::move(path);
    n.tags = std::move(tags);
    return n;
}

// The sidebar in a 360-point panel of a headless window, with the window's values as fields.
struct Sidebar : quillery_test::SidebarValues {
    headless::Host host{ImVec2(800, 700)};
    SidebarState state;
    // Rows refer to these notes by index, so after changing the list draw a frame before looking
    // up a row.
    std::vector<NoteSummary> shown;
    std::vector<SidebarOutcome> outcomes;  // every frame's, in order

    Sidebar() {
        templates = {{"blank", "Blank"}, {"runbook", "Runbook"}};
        theme::apply(host.context());
    }

    void frame() {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(360, 700));
            ImGui::Begin("left", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            // Exactly one outcome is added per frame, which is why `outcomes.size()` taken before
            // an input serves as the `from` of `actions`.
            outcomes.push_back(show_sidebar(state, inputs(shown)));
            ImGui::End();
        });
    }

    // The requests raised since `from` (frames with none left out).
    std::vector<SidebarAction> actions(size_t from = 0) const {
        std::vector<SidebarAction> out;
        for (size_t i = from; i < outcomes.size(); i++)
            if (!outcomes[i].action.none()) out.push_back(outcomes[i].action);
        return out;
    }

    // Finds a row among those of the last frame only: a note in a closed folder or a row scrolled
    // out of view gives null. The pointer leads into `state.drawn`, so copy what you need from it
    // before running another frame.
    const SidebarState::DrawnRow* drawn(TreeRow::Kind kind, const std::string& key) const {
        for (const SidebarState::DrawnRow& d : state.drawn) {
            const TreeRow& row = state.rows[d.row];
            if (row.kind != kind) continue;
            if (kind == TreeRow::Kind::Note ? shown[row.note].id == key : row.path == key) return &d;
        }
        return nullptr;
    }
    // A point well inside a note row, or on a folder's name.
    ImVec2 note_at(const std::string& id) const {
        const auto* d = drawn(TreeRow::Kind::Note, id);
        EXPECT_TRUE(d) << id;
        // A missing row is reported by the expectation above, and the point outside the window
        // then keeps the following input from landing on some other row.
        return d ? ImVec2(d->x0 + 40, d->y0 + 10) : ImVec2(-1, -1);
    }
    ImVec2 folder_name_at(const std::string& path) const {
        const auto* d = drawn(TreeRow::Kind::Folder, path);
        EXPECT_TRUE(d) << path;
        return d ? ImVec2(d->x0 + 50, d->y0 + 10) : ImVec2(-1, -1);
    }
    // Aims 13 points into the row, where a click opens or closes the folder; `folder_name_at` aims
    // at 50, where a click selects it.
    ImVec2 marker_at(const std::string& path) const {
        const auto* d = drawn(TreeRow::Kind::Folder, path);
        EXPECT_TRUE(d) << path;
        return d ? ImVec2(d->x0 + 13, d->y0 + 10) : ImVec2(-1, -1);
    }
    ImVec2 root_zone_at() const { return ImVec2(state.root_zone.x0 + 60, (state.root_zone.y0 + state.root_zone.y1) / 2); }

    void click(ImVec2 p) { host.click(p, [this] { frame(); }); }
    void drag(ImVec2 from, ImVec2 to) {
        host.mouse_move(from);
        frame();
        host.mouse_button(0, true);
        frame();
        // The pointer travels in quarters with a frame at each, so the panel sees the button held
        // while it moves: a drag of 60 points passes 15, 30, 45 and 60. One more frame is drawn on
        // the target before the release.
        for (int step = 1; step <= 4; step++) {
            host.mouse_move(ImVec2(from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4));
            frame();
        }
        frame();
        host.mouse_button(0, false);
        frame();
        frame();
    }
    // A key pressed in one frame and released in the next.
    void tap(int key) {
        host.key(key, true);
        frame();
        host.key(key, false);
        frame();
    }
    // Runs no frame itself: the press is first seen by the frames that `then` draws, and the
    // release by the next frame after it.
    void with_key(int key, const std::function<void()>& then) {
        host.key(key, true);
        then();
        host.key(key, false);
    }
};

}  // namespace

TEST(SidebarPanel, ClickOpensARowButADragReleasedOnItDoesNot) {
    Sidebar s;
    s.shown = {note("a", "notes/a.md"), note("b", "notes/b.md")};
    s.frame();
    s.click(s.note_at("b"));
    EXPECT_EQ(s.actions(), (std::vector<SidebarAction>{SidebarAction::OpenNote{"b"}}));
    EXPECT_EQ(s.keyboard_index, 1u);
    EXPECT_TRUE(s.state.list_focused);

    const size_t from = s.outcomes.size();
    const ImVec2 p = s.note_at("a");
    s.drag(p, ImVec2(p.x + 60, p.y + 4));  // out and back onto the same row is still a drag
    EXPECT_TRUE(s.actions(from).empty());
    EXPECT_EQ(s.keyboard_index, 1u);
}

TEST(SidebarPanel, DropsOnTheRootZoneAndOnFolderRows) {
    Sidebar s;
    s.folders = {"a", "a/b", "c"};
    s.open_set = {"a"};
    s.shown = {note("n1", "notes/a/n1.md"), note("n2", "notes/n2.md"), note("n3", "notes/n3.md")};
    s.frame();

    // The empty target in the expected request stands for the root, outside any folder.
    s.drag(s.folder_name_at("a/b"), s.root_zone_at());
    EXPECT_EQ(s.actions(), (std::vector<SidebarAction>{SidebarAction::MoveFolder{"a/b", ""}}));

    size_t from = s.outcomes.size();
    s.drag(s.note_at("n2"), s.folder_name_at("c"));  // a closed folder takes it too
    EXPECT_EQ(s.actions(from), (std::vector<SidebarAction>{SidebarAction::MoveNoteToFolder{"n2", "c"}}));

    from = s.outcomes.size();
    s.drag(s.note_at("n2"), s.note_at("n3"));  // a note row is no target
    EXPECT_TRUE(s.actions(from).empty());

    s.selection = {"n3", "n2", "n1"};
    s.frame();
    from = s.outcomes.size();
    // Dragging one note of the selection takes the whole selection along, and a single request
    // carries the three ids. The drag of n2 above, with nothing selected, moved that note alone.
    s.drag(s.note_at("n2"), s.folder_name_at("a/b"));
    EXPECT_EQ(s.actions(from), (std::vector<SidebarAction>{SidebarAction::MoveNotesToFolder{{"n1", "n2", "n3"}, "a/b"}}));
}

TEST(SidebarPanel, CtrlAndShiftClicksSelect) {
    Sidebar s;
    s.shown = {note("a", "notes/a.md"), note("b", "notes/b.md"), note("c", "notes/c.md")};
    s.frame();
    s.with_key(GLFW_KEY_LEFT_CONTROL, [&] { s.click(s.note_at("b")); });
    s.with_key(GLFW_KEY_LEFT_SHIFT, [&] { s.click(s.note_at("c")); });
    s.with_key(GLFW_KEY_LEFT_SUPER, [&] { s.click(s.note_at("a")); });
    // With both keys held the click toggles b instead of selecting a range, so Ctrl wins over
    // Shift. The Super key above acts like Ctrl.
    s.with_key(GLFW_KEY_LEFT_SHIFT, [&] { s.with_key(GLFW_KEY_LEFT_CONTROL, [&] { s.click(s.note_at("b")); }); });
    EXPECT_EQ(s.actions(), (std::vector<SidebarAction>{
                               SidebarAction::ToggleSelect{"b"}, SidebarAction::SelectRange{"c"},
                               SidebarAction::ToggleSelect{"a"}, SidebarAction::ToggleSelect{"b"}}));
    EXPECT_EQ(s.keyboard_index, 1u);
}

TEST(SidebarPanel, RenameRowCommitsOnEnterAndCancelsOnEscape) {
    for (const int key : {GLFW_KEY_ENTER, GLFW_KEY_ESCAPE}) {
        Sidebar s;
        s.folders = {"a", "a/old"};
        s.open_set = {"a"};  // the window opens the folder's place before it starts a rename
        s.rename_row = PendingFolder{"a/old", "old", true};
        s.frame();  // the row asks for the focus and opens its folder's parent
        // The wish for focus is used up by the first frame, so later frames do not take the focus
        // again.
        EXPECT_FALSE(s.rename_row->wants_focus);
        s.frame();
        // The field takes the focus with its start text selected; typing replaces it.
        s.host.type("newer");
        s.frame();
        EXPECT_EQ(s.rename_row->name, "newer");
        const size_t from = s.outcomes.size();
        s.tap(key);
        // The two requests are different types, so each is turned into a `SidebarAction` to give
        // the conditional one common type.
        const SidebarAction expected = key == GLFW_KEY_ENTER ? SidebarAction(SidebarAction::CommitRename{})
                                                             : SidebarAction(SidebarAction::CancelRename{});
        EXPECT_EQ(s.actions(from), std::vector<SidebarAction>{expected});
        EXPECT_EQ(s.rename_row->name, "newer");  // the typed text is the window's to take or drop
    }
}

TEST(SidebarPanel, ANestedRenameRowStandsAtItsFoldersIndent) {
    Sidebar s;
    s.folders = {"a", "a/b", "a/b/c"};
    s.open_set = {"a", "a/b"};
    s.frame();
    const SidebarState::DrawnRow* folder = s.drawn(TreeRow::Kind::Folder, "a/b/c");
    ASSERT_TRUE(folder);
    // Copied before the next frame, which replaces the drawn rows that `folder` points into. The
    // rename row is then looked for at the same height.
    const float row_left = folder->x0, row_y = (folder->y0 + folder->y1) / 2;
    s.rename_row = PendingFolder{"a/b/c", "c", false};
    s.frame();
    // The field's id inside the list child window, as the row makes it.
    ImGuiWindow* list = nullptr;
    // Dear ImGui builds a child window's name from its parent's name, the given label and an id,
    // so the list is found by a part of its name.
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find("##sidebar_list") != std::string_view::npos) list = w;
    ASSERT_TRUE(list);
    // Each hash seeds the next, from the list window through "rename_folder" and the folder's path
    // to the field. This has to match the ids the row pushes, in the same order; otherwise no
    // position would count as hovering the field.
    const ImGuiID field = ImHashStr("##rename_folder", 0, ImHashStr("a/b/c", 0, ImHashStr("rename_folder", 0, list->ID)));
    auto hovers_field = [&](float x) {
        s.host.mouse_move(ImVec2(x, row_y));
        s.frame();
        return GImGui->HoveredId == field;
    };
    // Where the folder row had its glyph, the rename row has its glyph too, not yet the field.
    EXPECT_FALSE(hovers_field(row_left + 35));
    // The offsets add up to 56, which is 21 points to the right of the place checked before.
    EXPECT_TRUE(hovers_field(row_left + 20 + 8 + 14 + 8 + 6));
}

TEST(SidebarPanel, NewFolderRowRevealsItsPlaceAndCommits) {
    Sidebar s;
    s.folders = {"a", "a/b"};
    s.new_folder_row = PendingFolder{"a/b", "", true};
    s.frame();
    EXPECT_EQ(s.open_set, (std::set<std::string>{"a", "a/b"}));
    // Both a and a/b were opened to reveal the new row, yet the change is not reported, unlike a
    // click on a folder's marker.
    EXPECT_FALSE(s.outcomes.back().open_set_changed);
    s.frame();
    s.host.type("new");
    s.frame();
    s.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(s.actions(), (std::vector<SidebarAction>{SidebarAction::CommitPendingFolder{}}));
    EXPECT_EQ(s.new_folder_row->name, "new");
}

TEST(SidebarPanel, MarkerTogglesTheOpenSetAndNameSelects) {
    Sidebar s;
    s.folders = {"a"};
    s.shown = {note("n", "notes/a/n.md")};
    s.frame();
    s.click(s.marker_at("a"));
    EXPECT_EQ(s.open_set, (std::set<std::string>{"a"}));
    bool changed = false;
    // A click spans several frames and the flag belongs to a single outcome, so the frames are
    // searched for it.
    for (const SidebarOutcome& o : s.outcomes) changed |= o.open_set_changed;
    EXPECT_TRUE(changed);
    s.frame();
    EXPECT_TRUE(s.drawn(TreeRow::Kind::Note, "n"));

    s.click(s.folder_name_at("a"));
    EXPECT_EQ(s.selected_folder, "a");
    EXPECT_EQ(s.open_set, (std::set<std::string>{"a"}));  // selecting does not toggle

    s.filter = "x";
    s.frame();
    // Drops the outcomes so far, since the earlier click on the marker did report a change. With a
    // filter set, the same click must leave the open set alone and report nothing.
    s.outcomes.clear();
    s.click(s.marker_at("a"));
    EXPECT_EQ(s.open_set, (std::set<std::string>{"a"}));
    for (const SidebarOutcome& o : s.outcomes) EXPECT_FALSE(o.open_set_changed);
}

TEST(SidebarPanel, KeyboardWorksOnlyWhileTheListHasFocus) {
    Sidebar s;
    s.shown = {note("a", "notes/a.md"), note("b", "notes/b.md"), note("c", "notes/c.md")};
    s.frame();
    s.tap(GLFW_KEY_DOWN);
    EXPECT_FALSE(s.keyboard_index);  // no focus yet

    s.click(s.note_at("a"));
    // Taken after the click, which itself raises a request to open a. The click puts the keyboard
    // at index 0, Down moves it to 1, and Enter opens b.
    const size_t from = s.outcomes.size();
    s.tap(GLFW_KEY_DOWN);
    EXPECT_EQ(s.keyboard_index, 1u);
    s.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(s.actions(from), (std::vector<SidebarAction>{SidebarAction::OpenNote{"b"}}));

    // The panel is 360 points wide, so x = 500 lies beside it but still inside the 800-point
    // window.
    s.click(ImVec2(500, 300));  // a click outside the list (another panel)
    EXPECT_FALSE(s.state.list_focused);
    s.tap(GLFW_KEY_DOWN);
    EXPECT_EQ(s.keyboard_index, 1u);
}

TEST(SidebarPanel, OnlyTheRowsInViewAreDrawnAndTheyStayClickable) {
    Sidebar s;
    for (int i = 0; i < 3000; i++) s.shown.push_back(note(quillery_test::cat("n", i), quillery_test::cat("notes/n", i) + ".md"));
    s.frame();
    EXPECT_LT(s.state.drawn.size(), 40u);
    s.host.mouse_move(ImVec2(100, 400));
    s.frame();  // the list's scroll range is known from its second frame on
    // Far more than the list can scroll, so it stops at the end whatever the height of a row.
    s.host.io().MouseWheel = -100000;  // to the end of the list
    s.host.mouse_move(ImVec2(100, 400));
    s.frame();
    s.frame();
    ASSERT_TRUE(s.drawn(TreeRow::Kind::Note, "n2999"));
    const size_t from = s.outcomes.size();
    s.click(s.note_at("n2998"));
    EXPECT_EQ(s.actions(from), (std::vector<SidebarAction>{SidebarAction::OpenNote{"n2998"}}));
}

TEST(SidebarPanel, EmptyVaultShowsOnlyThePlaceholder) {
    Sidebar s;
    s.frame();
    EXPECT_TRUE(s.state.drawn.empty());
    // A bottom edge of 0 means the drop zone was not laid out in this frame.
    EXPECT_EQ(s.state.root_zone.y1, 0);
    s.new_folder_row = PendingFolder{"", "", true};
    s.frame();
    EXPECT_GT(s.state.root_zone.y1, 0);  // the drop zone and the row replace the placeholder
}

namespace {

// The open context menu's window (the toolkit names pop-ups "##Popup_<id>").
ImGuiWindow* open_menu(ImGuiContext* ctx) {
    // Dear ImGui keeps the windows of closed pop-ups in its list, so without the check for
    // `Active` a menu that is already closed would still be found.
    for (ImGuiWindow* w : ctx->Windows)
        if (w->Active && std::string_view(w->Name).starts_with("##Popup_")) return w;
    return nullptr;
}

// The centre of the menu's `index`-th entry line (separators are thin lines of their own).
ImVec2 menu_line(ImGuiWindow* menu, int index) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
    // With a font size of 16, a spacing of 4 and a padding of 8, entry 1 has its centre at 8 + 20
    // + 8 = 36 below the menu's top. Separators are not counted, so this holds only for entries
    // above the first one.
    return ImVec2(menu->Pos.x + 30, menu->Pos.y + style.WindowPadding.y + line * index + ImGui::GetFontSize() / 2);
}

}  // namespace

TEST(SidebarPanel, ContextMenusRaiseTheirRequests) {
    Sidebar s;
    s.folders = {"a"};
    s.shown = {note("n", "notes/n.md")};
    s.frame();
    // Press and release fall in separate frames, and one more frame follows so that the menu has
    // its place and size before `menu_line` reads them.
    const auto right_click = [&](ImVec2 p) {
        s.host.mouse_move(p);
        s.frame();
        s.host.mouse_button(1, true);
        s.frame();
        s.host.mouse_button(1, false);
        s.frame();
        s.frame();
    };
    right_click(s.note_at("n"));
    ImGuiWindow* menu = open_menu(s.host.context());
    ASSERT_TRUE(menu);
    s.click(menu_line(menu, 0));  // "Open"
    EXPECT_EQ(s.actions(), (std::vector<SidebarAction>{SidebarAction::OpenNote{"n"}}));
    EXPECT_TRUE(s.state.list_focused);

    size_t from = s.outcomes.size();
    right_click(s.folder_name_at("a"));
    // Looked up again because another row's menu may be another window than the one found before.
    menu = open_menu(s.host.context());
    ASSERT_TRUE(menu);
    s.click(menu_line(menu, 1));  // "New subfolder…"
    EXPECT_EQ(s.actions(from), (std::vector<SidebarAction>{SidebarAction::NewSubfolder{"a"}}));
    s.frame();
    EXPECT_FALSE(open_menu(s.host.context()));  // choosing an item closes the menu
}
