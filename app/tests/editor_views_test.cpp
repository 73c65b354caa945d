/*
 * Checks the find, link, splice, editor, tag, text field and handoff code, partly by calling plain
 * functions with tables of cases and partly by drawing the real widgets in a headless window. The
 * drawn tests set a `draw` callback on a `ViewHost`, script input, and read the results that the
 * callback stored in captured locals. A click or a key tap spans more than one frame, so callbacks
 * gather one-frame results instead of trusting the last one. Positions to click are taken from an
 * earlier frame, so at least one must be drawn first.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include <GLFW/glfw3.h>

#include <functional>
#include <map>

#include "editor_pane.hpp"
#include "find_bar.hpp"
#include "find_text.hpp"
#include "handoff_panel.hpp"
#include "headless.hpp"
#include "link_at_cursor.hpp"
#include "quillery_core/note.hpp"
#include "tag_editor.hpp"
#include "theme.hpp"
#include "widgets.hpp"

using namespace ulvo_quillery;
using quillery_editor::buffer::EditorBuffer;

namespace {

// A host window around `draw`, with scripted input between frames.
struct ViewHost {
    // The theme is applied in the constructor, before any frame, so that `theme::font` and the
    // colours are ready when `draw` first runs.
    headless::Host host{ImVec2(900, 700)};
    std::function<void()> draw;
    ViewHost() { theme::apply(host.context()); }
    void frame(float dt = 1.0f / 60.0f) {
        host.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            if (draw) draw();
            ImGui::End();
        }, dt);
    }
    void click(ImVec2 p, int mod = 0) {
        if (mod) host.key(mod, true);
        host.click(p, [this] { frame(); }, false);
        if (mod) host.key(mod, false);
    }
    // Draws two frames, one with the key down and one with it up. A result reported on the press
    // is therefore already gone from the callback's latest output when this returns.
    void tap(int key) {
        host.key(key, true);
        frame();
        host.key(key, false);
        frame();
    }
    void type(const std::string& s) {
        host.type(s);
        frame();
    }
    // Lets time pass (no double-click with the next click).
    void wait() {
        // A single frame that claims to last one second, so the clock moves on without drawing
        // many frames.
        frame(1.0f);
    }
};

// The rope gets its own copy of the body, so later edits to `text` leave the rope's string as it
// was.
EditorBuffer buffer_of(std::string id, std::string body, std::vector<std::string> tags = {}) {
    EditorBuffer b;
    b.note_id = std::move(id);
    b.text = body;
    b.rope = std::make_shared<const std::string>(body);
    b.tags = std::move(tags);
    return b;
}

using Range = std::optional<std::pair<std::size_t, std::size_t>>;

}  // namespace

TEST(FindText, CountsAndFindsInNoteCharacters) {
    struct Case {
        std::string text, query;
        std::size_t count;
        std::size_t from;
        Range match;
    };
    // Offsets count characters of the original text, not bytes and not characters of the folded
    // text. In "\xC4\xB0x Foo" the F is character 3 although it is byte 4, so the match is 3 to 6.
    // In the next case the two folded characters of the query both stem from character 1, giving 1
    // to 2. In the last, the search starts at 1, past the match at 0, so it finds 6 to 11.
    const std::vector<Case> cases{
        {"ab ab", "ab", 2, 0, std::make_pair(0, 2)},
        {"ab ab", "AB", 2, 2, std::make_pair(3, 5)},
        {"ab ab", "ab", 2, 5, std::make_pair(0, 2)},  // wraps to the top
        {"aaaa", "aaa", 1, 0, std::make_pair(0, 3)},  // no overlapping
        {"ab", "abc", 0, 0, std::nullopt},
        {"ab", "", 0, 0, std::nullopt},
        // U+0130 lower-cases to two characters; the match after it is not shifted.
        {"\xC4\xB0x Foo", "foo", 1, 0, std::make_pair(3, 6)},
        {"x\xC4\xB0y", "i\xCC\x87", 1, 0, std::make_pair(1, 2)},
        {"ÉCOLE école", "école", 2, 1, std::make_pair(6, 11)},
    };
    for (const Case& c : cases) {
        const auto folded = find_text::fold(c.text);
        const auto q = find_text::fold_query(c.query);
        EXPECT_EQ(find_text::count_matches(folded, q), c.count) << c.text << " / " << c.query;
        EXPECT_EQ(find_text::find_next(folded, q, c.from), c.match) << c.text << " / " << c.query;
    }
}

TEST(FindBar, NextWrapsQueryEditsRestartAndEscapeCloses) {
    ViewHost v;
    find_bar::FindState state;
    state.open = true;
    state.focus = true;
    std::string text = "ab ab";
    std::vector<find_bar::FindAction> actions;
    v.draw = [&] { actions.push_back(find_bar::show_find_bar(state, text)); };
    // Two frames let the focus request take hold before the query is typed into the field.
    v.frame();
    v.frame();
    v.type("ab");
    EXPECT_EQ(state.query, "ab");
    // Gives the newest action that is not None, because the frame for the key's release comes
    // after the one that acted. The list is cleared before each tap, or an older Select could
    // satisfy the check; with nothing found, a default action comes back.
    auto last_select = [&] {
        for (auto it = actions.rbegin(); it != actions.rend(); ++it)
            if (it->kind != find_bar::FindAction::Kind::None) return *it;
        return find_bar::FindAction{};
    };
    actions.clear();
    v.tap(GLFW_KEY_F3);
    EXPECT_EQ(last_select(), (find_bar::FindAction{find_bar::FindAction::Kind::Select, 0, 2}));
    actions.clear();
    v.tap(GLFW_KEY_F3);
    EXPECT_EQ(last_select(), (find_bar::FindAction{find_bar::FindAction::Kind::Select, 3, 5}));
    actions.clear();
    v.tap(GLFW_KEY_F3);
    EXPECT_EQ(last_select(), (find_bar::FindAction{find_bar::FindAction::Kind::Select, 0, 2}));
    // Enter in the field searches too; Escape closes and keeps the query.
    actions.clear();
    // The search goes on from the last match, 0 to 2, so Enter finds 3 to 5 just as F3 would.
    v.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(last_select(), (find_bar::FindAction{find_bar::FindAction::Kind::Select, 3, 5}));
    actions.clear();
    v.tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(last_select().kind, find_bar::FindAction::Kind::Close);
    EXPECT_EQ(state.query, "ab");
    // An empty query does nothing on F3.
    state.query.clear();
    actions.clear();
    v.tap(GLFW_KEY_F3);
    EXPECT_EQ(last_select().kind, find_bar::FindAction::Kind::None);
}

TEST(LinkAtCursor, WikiEndsCountSchemeEndsDoNot) {
    const link_at_cursor::TitleResolver resolve = [](std::string_view t) -> std::optional<std::string> {
        if (t == "Plan") return "plan-id";
        return std::nullopt;
    };
    const std::string text = "see [[Plan]] now";
    struct Case {
        std::size_t pos;
        std::optional<std::string> id;
    };
    // The link fills characters 4 to 11, and position 12, just after the last bracket, still
    // counts as on it. Position 3, before the space in front of it, and 13, past the space behind
    // it, do not.
    for (const Case& c : std::vector<Case>{{3, std::nullopt}, {4, "plan-id"}, {7, "plan-id"}, {12, "plan-id"}, {13, std::nullopt}})
        EXPECT_EQ(link_at_cursor::wiki_link_at_cursor(text, c.pos, resolve), c.id) << c.pos;
    EXPECT_EQ(link_at_cursor::wiki_link_at_cursor("x [[Nope]]", 5, resolve), std::nullopt);
    // This text has 26 characters, so 26 is the end, which does not count for a scheme link, while
    // 25 is before the last character and does. The id is taken from the link itself: the resolver
    // knows only "Plan".
    EXPECT_EQ(link_at_cursor::wiki_link_at_cursor("x ulvo-quillery://abcdefgh", 26, resolve), std::nullopt);
    EXPECT_EQ(link_at_cursor::wiki_link_at_cursor("x ulvo-quillery://abcdefgh", 25, resolve), std::optional<std::string>("abcdefgh"));
    // A position past the end is pulled back to the end, 10 here, which touches the closing
    // brackets and so counts.
    EXPECT_EQ(link_at_cursor::wiki_link_at_cursor("é [[Plan]]", 99, resolve), std::optional<std::string>("plan-id"));
}

TEST(SpliceChars, ClampsAndCountsCharacters) {
    struct Case {
        std::string body;
        std::size_t start, end;
        std::string insert, expected;
        std::size_t after;
    };
    // The result is the position after the inserted text. In the first case characters 3 to 6 go
    // and 8 come in, so it is 3 + 8 = 11. Positions 10 and 20 in "abc" both become 3, which
    // appends. An end before the start removes nothing: with 2 and 1 the X goes in at 2. The emoji
    // counts as one character.
    for (const Case& c : std::vector<Case>{{"éé [[x", 3, 6, "[[Plan]]", "éé [[Plan]]", 11},
                                           {"abc", 10, 20, "!", "abc!", 4},
                                           {"abc", 2, 1, "X", "abXc", 3},
                                           {"😀a", 1, 2, "b", "😀b", 2}}) {
        EditorBuffer b = buffer_of("n", c.body);
        EXPECT_EQ(editor_pane::splice_chars(b, c.start, c.end, c.insert), c.after);
        EXPECT_EQ(b.text, c.expected);
        EXPECT_TRUE(b.dirty);
    }
}

TEST(EditorPane, AHistoryStartedOnACopyMadeElsewhereEditsAndUndoesAsOneStartedByTheEditor) {
    // One pane whose widget copies the text at its first drawing, one given the copy beforehand.
    std::vector<std::string> texts;
    for (const bool given : {false, true}) {
        ViewHost v;
        editor_pane::EditorPaneState pane;
        EditorBuffer a = buffer_of("a", "opened text\nsecond line");
        // The text version goes in with the copy, so the history is tied to the state of the
        // buffer it was made from.
        if (given) text_editor::start_history(pane.histories.get("a"), a.text, a.text_version);
        bool focus = true;
        v.draw = [&] {
            const editor_pane::NoteEditorOutput out =
                editor_pane::show_note_editor(pane, a, link_at_cursor::TitleResolver{}, "editor_body", focus, std::nullopt, 20);
            // The request is dropped once the pane reports it has the focus; until then it is
            // repeated on each frame.
            if (out.focused) focus = false;
        };
        v.frame();
        v.frame();
        v.type("X");
        // Moves the caret from after the X to column 1 of the second line, so the Y lands after
        // the "s". The move also keeps the two insertions apart as undo steps, which is why two
        // undos follow.
        v.tap(GLFW_KEY_DOWN);
        v.type("Y");
        EXPECT_TRUE(a.dirty);
        texts.push_back(a.text);
        v.host.key(GLFW_KEY_LEFT_CONTROL, true);
        v.tap(GLFW_KEY_Z);
        v.tap(GLFW_KEY_Z);
        v.host.key(GLFW_KEY_LEFT_CONTROL, false);
        EXPECT_EQ(a.text, "opened text\nsecond line");
    }
    EXPECT_EQ(texts[0], "Xopened text\nsYecond line");
    EXPECT_EQ(texts[1], texts[0]);
}

TEST(EditorPane, TypingMarksDirtyCtrlClickFollowsLinksAndUndoIsPerNote) {
    ViewHost v;
    editor_pane::EditorPaneState pane;
    EditorBuffer a = buffer_of("a", "see [[Plan]] now");
    EditorBuffer b = buffer_of("b", "other note");
    EditorBuffer* open = &a;
    bool focus = false;
    Range selection;
    editor_pane::NoteEditorOutput out;
    const link_at_cursor::TitleResolver resolve = [](std::string_view t) -> std::optional<std::string> {
        return t == "Plan" ? std::optional<std::string>("plan-id") : std::nullopt;
    };
    std::optional<std::string> link;
    v.draw = [&] {
        out = editor_pane::show_note_editor(pane, *open, resolve, "editor_body", focus, selection, 20);
        // Cleared after one drawing, or the selection would be set again on each frame and
        // override the caret.
        selection.reset();
        if (out.focused) focus = false;
        // Kept across frames, since a click takes several and the target may be missing from the
        // last one.
        if (out.link_target) link = out.link_target;
    };
    v.frame();
    // Focus request, then typing at the caret (0).
    focus = true;
    v.frame();
    EXPECT_TRUE(out.focused);
    v.type("X");
    EXPECT_EQ(a.text, "Xsee [[Plan]] now");
    EXPECT_TRUE(a.dirty);
    ASSERT_TRUE(out.caret);
    EXPECT_EQ(*out.caret, 1u);
    ASSERT_TRUE(out.caret_screen_pos);

    // A find-bar selection is applied once, with the focus.
    selection = std::make_pair(std::size_t{5}, std::size_t{8});
    v.frame();
    EXPECT_TRUE(out.focused);
    EXPECT_EQ(*out.caret, 8u);
    v.tap(GLFW_KEY_ENTER);  // replaces the selection
    EXPECT_EQ(a.text, "Xsee \nlan]] now");
    v.host.key(GLFW_KEY_LEFT_CONTROL, true);
    v.tap(GLFW_KEY_Z);
    v.host.key(GLFW_KEY_LEFT_CONTROL, false);
    EXPECT_EQ(a.text, "Xsee [[Plan]] now");

    // Ctrl+click on the link, a plain click elsewhere gives nothing.
    const float char_w = theme::font(theme::TextStyle::Monospace)->GetCharAdvance('a');
    v.frame();
    const float line_y = out.caret_screen_pos->y - 4;  // caret is on the first (only) row
    // Walks back from the caret to the x of column 0. This holds because the font is monospaced
    // and the text before the caret is on one row.
    const float left = out.caret_screen_pos->x - static_cast<float>(*out.caret) * char_w;
    // Column 9.2 is just inside the "a" of "Plan", near enough to its left edge that the caret
    // goes to 9 and not 10. The Y typed later between "l" and "a" depends on this.
    v.click(ImVec2(left + 9.2f * char_w, line_y), GLFW_KEY_LEFT_CONTROL);
    EXPECT_EQ(link, std::optional<std::string>("plan-id"));
    link.reset();
    // Without the pause the plain click could count as the second half of a double-click at the
    // same spot.
    v.wait();
    v.click(ImVec2(left + 9.2f * char_w, line_y));
    EXPECT_FALSE(link);

    // Another note has its own history; coming back, the first note's undo still works.
    v.type("Y");
    EXPECT_EQ(a.text, "Xsee [[PlYan]] now");
    // Both notes are drawn with the same widget name and pane state, so only the note id can keep
    // their histories apart.
    open = &b;
    v.frame();
    focus = true;
    v.frame();
    v.type("Z");
    EXPECT_EQ(b.text, "Zother note");
    open = &a;
    v.frame();
    v.wait();
    focus = true;
    v.frame();
    v.host.key(GLFW_KEY_LEFT_CONTROL, true);
    v.tap(GLFW_KEY_Z);
    v.host.key(GLFW_KEY_LEFT_CONTROL, false);
    // Only the Y typed into the first note is taken back; the Z in the other one must survive.
    EXPECT_EQ(a.text, "Xsee [[Plan]] now");
    EXPECT_EQ(b.text, "Zother note");
}

// The pane skips comparing the whole body while nothing but the widget changed it; changes from
// outside (a splice, the note read again into a new buffer) are still taken in and undoable,
// even when they keep the body's length.
TEST(EditorPane, OutsideChangesOfTheSameLengthAreTakenInAndUndoable) {
    ViewHost v;
    editor_pane::EditorPaneState pane;
    EditorBuffer a = buffer_of("a", "alpha beta");
    bool focus = true;
    v.draw = [&] {
        const editor_pane::NoteEditorOutput out =
            editor_pane::show_note_editor(pane, a, [](std::string_view) { return std::nullopt; }, "editor_body", focus,
                                          std::nullopt, 20);
        if (out.focused) focus = false;
    };
    v.frame();
    v.frame();
    v.type("X");
    ASSERT_EQ(a.text, "Xalpha beta");
    auto undo = [&] {
        v.host.key(GLFW_KEY_LEFT_CONTROL, true);
        v.tap(GLFW_KEY_Z);
        v.host.key(GLFW_KEY_LEFT_CONTROL, false);
    };

    // Swaps "alpha" for "gamma", five characters for five, so comparing lengths would not show the
    // change. The caret stays at 1, after the X.
    editor_pane::splice_chars(a, 1, 6, "gamma");
    v.frame();
    v.type("Y");  // after the X: the caret kept its place
    EXPECT_EQ(a.text, "XYgamma beta");
    undo();
    EXPECT_EQ(a.text, "Xgamma beta");
    // The first undo took back the Y; this one takes back the splice, which shows that the outside
    // change became a step of its own.
    undo();
    EXPECT_EQ(a.text, "Xalpha beta");

    // A whole new buffer with the same note id and the same length of 11 characters. The history
    // belongs to the id, so it outlives the old buffer, and the two undos go back through this
    // replacement and then the first typed X.
    a = buffer_of("a", "Xomega beta");  // read again from the file
    v.frame();
    undo();
    EXPECT_EQ(a.text, "Xalpha beta");
    undo();
    EXPECT_EQ(a.text, "alpha beta");
}

TEST(TagEditor, CommaAndEnterAddTagsChipsRemoveThem) {
    ViewHost v;
    EditorBuffer b = buffer_of("n", "", {"work", "Term"});
    std::string input;
    tag_editor::TagEditorOutput out;
    bool completion_active = false;
    bool changed = false;
    v.draw = [&] {
        out = tag_editor::show_tag_editor(b, input, completion_active);
        // Gathers the flag over all frames, because typing and tapping draw further frames that
        // may report no change. It is reset by hand before a check that nothing changed.
        changed = changed || out.changed;
    };
    v.frame();
    v.click(ImVec2((out.field_min.x + out.field_max.x) / 2, (out.field_min.y + out.field_max.y) / 2));
    ASSERT_TRUE(out.focused);
    v.type("foo,");
    EXPECT_EQ(b.tags, (std::vector<std::string>{"work", "Term", "foo"}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(input, "");
    v.frame();
    EXPECT_TRUE(out.focused);  // still typing tags
    // Commas with nothing or only a space before them add no tag, yet are still removed from the
    // input.
    v.type(", ,");
    EXPECT_EQ(input, "");
    changed = false;
    // Tags are compared without regard to case, so "WORK" matches "work": the input is emptied but
    // the list stays as it is.
    v.type("WORK");
    v.tap(GLFW_KEY_ENTER);
    EXPECT_FALSE(changed);  // already there
    EXPECT_EQ(input, "");
    v.type("bar");
    completion_active = true;  // the popup owns Enter
    // With the completion popup active, Enter must leave the typed text alone, so "bar" stays
    // until the popup is gone and Enter is pressed again.
    v.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(input, "bar");
    completion_active = false;
    v.frame();
    // Clicks into the field again so that the next Enter is sure to reach it.
    v.click(ImVec2((out.field_min.x + out.field_max.x) / 2, (out.field_min.y + out.field_max.y) / 2));
    v.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(b.tags, (std::vector<std::string>{"work", "Term", "foo", "bar"}));
}

TEST(TextField, EscapeKeepsTypingAndOutsideEditsShow) {
    ViewHost v;
    std::string text = "start";
    widgets::TextFieldResult r;
    v.draw = [&] { r = widgets::text_field("##f", text); };
    v.frame();
    v.click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
    ASSERT_TRUE(r.active);
    v.type(" typed");
    EXPECT_EQ(text, "start typed");
    // The window changes the text while the field is being edited.
    text = "from outside";
    v.frame();
    EXPECT_EQ(text, "from outside");
    // The typed character goes after the outside text, which shows that the field took that text
    // over and did not write its older "start typed" back.
    v.type("!");
    EXPECT_EQ(text, "from outside!");
    // A plain ImGui text input goes back to its earlier value on Escape; this field must end the
    // editing and keep what was typed.
    v.tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(text, "from outside!");
    EXPECT_FALSE(r.active);
}

// Frames without a click choose nothing; the two buttons stand side by side at the frame's right
// end, Composer last, and each click chooses its own button.
TEST(HandoffPanel, NoClickNoChoiceButtonsAtTheRightEdge) {
    using Choice = handoff_panel::TerminalHandoffChoice;
    ViewHost v;
    std::vector<Choice> seen;
    ImVec2 panel_min, panel_max;
    v.draw = [&] {
        seen.push_back(handoff_panel::show_terminal_handoff(std::string(300, 'T')));
        // These read the rectangle of the last item drawn, so they must come straight after the
        // panel, and the panel must end with its whole frame as that item.
        panel_min = ImGui::GetItemRectMin();
        panel_max = ImGui::GetItemRectMax();
    };
    v.frame();
    v.frame();
    EXPECT_EQ(seen, (std::vector<Choice>{Choice::None, Choice::None}));
    const std::optional<headless::Item> ai = v.host.item("AI Panel"), composer = v.host.item("Composer");
    ASSERT_TRUE(ai && composer);
    EXPECT_EQ(ai->min.y, composer->min.y) << "one row";
    EXPECT_LT(ai->max.x, composer->min.x);
    EXPECT_LT(composer->max.x, panel_max.x) << "inside the frame";
    EXPECT_GT(composer->max.x, panel_max.x - 20) << "at its right end";
    EXPECT_GT(ai->min.x, panel_min.x + (panel_max.x - panel_min.x) / 2) << "the long title leaves the buttons their room";

    for (const auto& [button, choice] : {std::pair{composer, Choice::Composer}, std::pair{ai, Choice::AiPanel}}) {
        seen.clear();
        v.click(button->centre());
        // A click draws several frames and exactly one of them may report the choice. The next
        // check needs None from all the others, so neither a repeat nor the other button's choice
        // gets through.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), choice), 1) << button->label;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), Choice::None), static_cast<long>(seen.size()) - 1);
    }
}

// The editor column of the default window is about 275 points wide: the title still shows, the
// buttons then standing on a row of their own at the right end; in a wide column all is one row.
TEST(HandoffPanel, TheTitleShowsInANarrowColumnAndTheButtonsKeepTheirWidth) {
    const ImU32 grey = IM_COL32(148, 148, 148, 255);
    for (const float width : {275.0f, 600.0f}) {
        SCOPED_TRACE(width);
        ViewHost v;
        ImDrawList* list = nullptr;
        int from = 0;
        ImVec2 top;
        v.draw = [&] {
            ImGui::BeginChild("##column", ImVec2(width, 200));
            // Taken after `BeginChild`, because the child window has a draw list of its own. The
            // start index then leaves out whatever that list held before the panel.
            list = ImGui::GetWindowDrawList();
            from = list->VtxBuffer.Size;
            top = ImGui::GetCursorScreenPos();
            handoff_panel::show_terminal_handoff("Project plan");
            ImGui::EndChild();
        };
        v.frame();
        v.frame();
        // The title's glyphs on the first row, and the buttons inside the column.
        float title_min = FLT_MAX, title_max = -FLT_MAX;
        float violet_max = -FLT_MAX, violet_top = FLT_MAX;
        for (int i = from; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& vx = list->VtxBuffer[i];
            // The row limit matters as well as the colour: grey drawn further down must not count
            // towards the title's width.
            if (vx.col == grey && vx.pos.y < top.y + 8 + ImGui::GetFrameHeight()) {
                title_min = std::min(title_min, vx.pos.x);
                title_max = std::max(title_max, vx.pos.x);
            }
            if (vx.col == IM_COL32(91, 69, 138, 255)) {  // the Composer button's outline
                violet_max = std::max(violet_max, vx.pos.x);
                violet_top = std::min(violet_top, vx.pos.y);
            }
        }
        EXPECT_GT(title_max - title_min, 50) << "\"· Project plan\" is readable";
        EXPECT_LE(violet_max, top.x + width - 10 + 2) << "Composer stays inside the frame";
        // Only the wide column is held to one row; in the narrow one the buttons may move below
        // the title.
        if (width > 500) {
            EXPECT_LT(violet_top, top.y + 8 + ImGui::GetFrameHeight()) << "one row";
        }
    }
}

TEST(SharedWidgets, FieldsAndButtonsDrawThePerStateLooks) {
    ViewHost v;
    std::string text = "x";
    widgets::TextFieldResult r;
    ImDrawList* list = nullptr;
    int from = 0;
    v.draw = [&] {
        list = ImGui::GetWindowDrawList();
        from = list->VtxBuffer.Size;
        r = widgets::text_field("##f", text);
    };
    // Looks through the vertices added since `from` in the latest frame, so it tells whether the
    // field used the colour, not where. Call it after a frame and before the next.
    auto drew = [&](ImU32 colour) {
        for (int i = from; i < list->VtxBuffer.Size; ++i)
            if (list->VtxBuffer[i].col == colour) return true;
        return false;
    };
    // Parks the mouse away from the field so that the first frame shows the resting look. That
    // frame also fills `r`, which the next move needs.
    v.host.mouse_move(ImVec2(600, 600));
    v.frame();
    EXPECT_TRUE(drew(theme::SUNKEN));
    EXPECT_TRUE(drew(theme::BORDER));
    v.host.mouse_move(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
    v.frame();
    v.frame();
    EXPECT_TRUE(drew(theme::ACCENT_DEEP));
    // Press and release get a frame each so that the field sees a full click, becomes active and
    // changes its colour from the hover one to the active one.
    v.host.mouse_button(0, true);
    v.frame();
    v.host.mouse_button(0, false);
    v.frame();
    EXPECT_TRUE(r.active);
    EXPECT_TRUE(drew(theme::ACCENT));
}
