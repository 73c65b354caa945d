// The metas panel and the links panel: their rows, evaluation lines, and the actions they return
// to scripted clicks and typing on a headless context.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <set>

#include "vault_fixture.hpp"
#include "headless.hpp"
#include "link_rows.hpp"
#include "links_panel.hpp"
#include "meta_panel.hpp"
#include "meta_rows.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;
using meta_panel::MetaPanelAction;
using meta_rows::EvaluationKind;

namespace {

// Noon UTC rather than midnight, so the moment keeps the given date in any time zone less than
// twelve hours from UTC.
std::chrono::system_clock::time_point at_day(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) + std::chrono::hours(12);
}

}  // namespace

// A rolling value wins over the key: ticket with rolling:today gives the date, not "ticket id". An
// unknown or out-of-range rule still counts as Rolling, with a plain label in place of a date.
// Spaces around the key and value don't matter, but a blank value gives no line, even under
// ticket.
TEST(MetaRows, EvaluationLineTable) {
    // Every expected date below is counted from this day: +7d is 8 January, -1d crosses back into
    // 2024, and next-monday is five days on, 6 January.
    const auto now = at_day(2025, 1, 1);  // a Wednesday
    struct Case {
        const char* key;
        const char* value;
        std::optional<meta_rows::Evaluation> want;
    } cases[] = {
        {"ticket", "RUK-288", meta_rows::Evaluation{"ticket id", EvaluationKind::Ticket}},
        {"ref", "TER-7", meta_rows::Evaluation{"ticket id", EvaluationKind::Ticket}},
        {" ticket ", "anything", meta_rows::Evaluation{"ticket id", EvaluationKind::Ticket}},
        {"Ticket", "anything", std::nullopt},  // the key is compared exactly
        {"ref", "ruk-1", std::nullopt},         // so is the prefix
        {"due", "rolling:today", meta_rows::Evaluation{"→ 2025-01-01", EvaluationKind::Rolling}},
        {"due", "  rolling:+7d ", meta_rows::Evaluation{"→ 2025-01-08", EvaluationKind::Rolling}},
        {"due", "rolling:-1d", meta_rows::Evaluation{"→ 2024-12-31", EvaluationKind::Rolling}},
        {"due", "rolling:next-monday", meta_rows::Evaluation{"→ 2025-01-06", EvaluationKind::Rolling}},
        {"due", "rolling:someday", meta_rows::Evaluation{"rolling: rule", EvaluationKind::Rolling}},
        {"ticket", "rolling:today", meta_rows::Evaluation{"→ 2025-01-01", EvaluationKind::Rolling}},
        // Dates past the four-digit years and day counts past any integer are rules, not failures.
        {"due", "rolling:+4000000d", meta_rows::Evaluation{"rolling: rule", EvaluationKind::Rolling}},
        {"due", "rolling:-4000000d", meta_rows::Evaluation{"rolling: rule", EvaluationKind::Rolling}},
        {"due", "rolling:+99999999999999999999999d", meta_rows::Evaluation{"rolling: rule", EvaluationKind::Rolling}},
        {"due", "rolling:-9223372036854775808d", meta_rows::Evaluation{"rolling: rule", EvaluationKind::Rolling}},
        {"status", "open", std::nullopt},
        {"status", "   ", std::nullopt},
        {"ticket", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meta_rows::evaluate_row(c.key, c.value, nullptr, now), c.want) << c.key << " = " << c.value;
}

// The key ticket links to whatever non-blank value it has, trimmed, while ref links only if the
// value has a ticket prefix: "abc" is a link under ticket and none under ref.
TEST(MetaRows, TicketLinkTable) {
    struct Case {
        const char* key;
        const char* value;
        std::optional<std::string> want;
    } cases[] = {
        {"ticket", " RUK-288 ", "RUK-288"}, {"ref", "TER-1", "TER-1"}, {"ticket", "abc", "abc"},
        {"ticket", "  ", std::nullopt},     {"ref", "abc", std::nullopt}, {"Ticket", "abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(meta_rows::ticket_link(c.key, c.value), c.want) << c.key << " = " << c.value;
}

// A row's text is the link's title, else its id, else "unknown". The suffix and the look follow
// the unresolved flag and not the id, so "Imported" is shown as unresolved yet keeps ruk00001 as
// its target.
TEST(LinkRows, OutgoingAndBacklinkRows) {
    using quillery_core::OutgoingLink;
    using link_rows::Look;
    const std::vector<OutgoingLink> links = {
        {"plan0001", "Plan", "wiki", false},
        {std::nullopt, "Missing", "wiki", true},
        {"abcdefgh", std::nullopt, "scheme", false},
        {"ruk00001", "Imported", "ruckle", true},
        {std::nullopt, std::nullopt, "wiki", true},
    };
    const std::vector<link_rows::LinkRow> want = {
        {"Plan", Look::Resolved, "plan0001"},
        {"Missing (unresolved)", Look::Unresolved, std::nullopt},
        {"abcdefgh", Look::Resolved, "abcdefgh"},
        {"Imported (unresolved)", Look::Unresolved, "ruk00001"},
        {"unknown (unresolved)", Look::Unresolved, std::nullopt},
    };
    EXPECT_EQ(link_rows::outgoing_rows(links), want);
    EXPECT_EQ(link_rows::backlink_rows({{"a0000001", "Alpha"}}),
              (std::vector<link_rows::LinkRow>{{"Alpha", Look::Resolved, "a0000001"}}));
}

namespace {

// Every test gets its own vault and headless context. The host is larger than the panel's window,
// so the whole panel lies where scripted clicks can reach it.
struct Panels : ::testing::Test {
    quillery_test::TempVault v;
    headless::Host host{ImVec2(800, 700)};

    Panels() { theme::apply(host.context()); }

    // One frame with `draw` inside a 300-wide window at the origin.
    template <typename F>
    void frame(F&& draw) {
        host.frame([&] {
            // Position and size apply to the next Begin, so they are set before it, in every
            // frame. Scripted clicks use fixed coordinates and depend on the window staying put.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 680));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            draw();
            ImGui::End();
        });
    }

    // Clicks at `pos`: move, press, release; `draw` runs in each of the three frames.
    template <typename F>
    void click(ImVec2 pos, F&& draw) {
        host.click(pos, [&] { frame(draw); });
    }
};

// The state counts its reads of the index, which lets the test tell a redraw from a reload: five
// frames and a whole sweep of clicks leave the count at 1, and an index change and then a note
// change add one each.
TEST_F(Panels, LinksPanelReadsTheIndexOnlyWhenTheNoteOrTheIndexChanges) {
    v.add("plan0001", "Plan", "");
    v.add("back0001", "Back", "see [[Self]]");
    // Three outgoing links, two of them to Plan: one by title and one by id. They stay separate
    // rows, hence the size of 3 below.
    v.add("self0001", "Self", "to [[Plan]] and [[Missing]] and ulvo-quillery://plan0001");
    links_panel::LinksPanelState state;
    std::optional<std::string> clicked;
    std::string note = "self0001";
    auto draw = [&] {
        // A click spans three frames and the id is returned in one of them, so an empty answer
        // from another frame must not overwrite it.
        if (auto id = links_panel::show_links_panel(state, v.vault, note)) clicked = id;
    };
    for (int i = 0; i < 5; ++i) frame(draw);
    EXPECT_EQ(state.reads, 1u);
    ASSERT_EQ(state.outgoing.size(), 3u);
    EXPECT_EQ(state.backlinks.size(), 1u);

    // Click down the panel: the resolved rows and the backlink answer, the unresolved one never.
    std::set<std::string> hits;
    // Steps of 3 pixels find the rows without the test knowing their heights. The set folds
    // repeated hits together, including those on the two rows that lead to plan0001.
    for (float y = 10; y < 330; y += 3) {
        clicked.reset();
        click(ImVec2(22, y), draw);
        if (clicked) hits.insert(*clicked);
    }
    EXPECT_EQ(hits, (std::set<std::string>{"plan0001", "back0001"}));
    EXPECT_EQ(state.reads, 1u);

    // The index change is signalled through NotePanelsState, so the state is copied in, marked and
    // copied back. The drawing lambda holds a reference to the local state and sees the result in
    // the next frame.
    NotePanelsState panels;
    panels.links = state;
    panels.index_changed();
    state = panels.links;
    frame(draw);
    EXPECT_EQ(state.reads, 2u);
    // The lambda also holds the note id by reference, so this assignment alone switches the panel
    // to Plan, whose body is empty and has no outgoing links.
    note = "plan0001";
    frame(draw);
    EXPECT_EQ(state.reads, 3u);
    EXPECT_EQ(state.outgoing.size(), 0u);
    EXPECT_EQ(state.backlinks.size(), 1u);  // Self, once, though it links twice
}

TEST_F(Panels, LinksPanelOfAnUnknownNoteIsEmpty) {
    links_panel::LinksPanelState state;
    frame([&] { links_panel::show_links_panel(state, v.vault, "nosuch01"); });
    EXPECT_TRUE(state.outgoing.empty());
    EXPECT_TRUE(state.backlinks.empty());
}

// The buffer lives across frames, as the panel edits it in place. The outcome of the latest frame
// is in last, while seen gathers those of all frames since it was cleared.
struct MetaPanel : Panels {
    quillery_editor::buffer::EditorBuffer buffer;
    meta_panel::MetaPanelOutcome last;
    std::vector<meta_panel::MetaPanelOutcome> seen;

    void draw() {
        last = meta_panel::show_meta_panel(buffer, nullptr, false);
        seen.push_back(last);
    }
    auto drawer() {
        return [this] { draw(); };
    }
    // A key pressed in one frame and released in the next.
    void tap(int key) {
        host.key(key, true);
        frame(drawer());
        host.key(key, false);
        frame(drawer());
    }
    // Clicks down the column at `x` until an outcome satisfies `done`.
    template <typename P>
    bool scan(float x, P&& done) {
        // The outcome may come in any of a click's frames, so all of them are checked, not just
        // the last. On a match the buffer is left as the click made it, for the test to inspect.
        for (float y = 5; y < 400; y += 3) {
            seen.clear();
            const auto rows = buffer.meta_rows;
            const bool dirty = buffer.dirty;
            click(ImVec2(x, y), drawer());
            for (const auto& o : seen)
                if (done(o)) return true;
            // A click that hit something else is undone, so the layout stays put.
            buffer.meta_rows = rows;
            buffer.dirty = dirty;
        }
        return false;
    }
};

TEST_F(MetaPanel, AddMetaAddsAnEmptyRow) {
    ASSERT_TRUE(scan(24, [](const auto& o) { return o.action.kind == MetaPanelAction::Kind::RowsChanged; }));
    ASSERT_EQ(buffer.meta_rows.size(), 1u);
    EXPECT_EQ(buffer.meta_rows[0], (std::pair<std::string, std::string>{"", ""}));
    EXPECT_TRUE(buffer.dirty);
}

TEST_F(MetaPanel, TicketButtonsAndOpenLink) {
    buffer.meta_rows = {{"ticket", "RUK-288"}};
    ASSERT_TRUE(scan(40, [](const auto& o) { return o.action.kind == MetaPanelAction::Kind::OpenTicket; }));
    EXPECT_EQ(last.action.kind, MetaPanelAction::Kind::OpenTicket);
    EXPECT_EQ(last.action.ticket, "RUK-288");
    // Misses during the scan had their dirty flag put back, so this judges the matching click
    // alone: opening a ticket edits nothing.
    EXPECT_FALSE(buffer.dirty);
    // Takes the pointer off the panel and draws once, so the next scan doesn't start with a button
    // still hovered.
    host.mouse_move(ImVec2(-50, -50));
    frame(drawer());
    ASSERT_TRUE(scan(24, [](const auto& o) { return o.action.kind == MetaPanelAction::Kind::AttachTicket; }));
    ASSERT_TRUE(scan(150, [](const auto& o) { return o.action.kind == MetaPanelAction::Kind::PickTicket; }));
}

TEST_F(MetaPanel, TypingEditsTheRowAndReportsFocusEscapeKeepsTheText) {
    buffer.meta_rows = {{"du", "x"}};
    ASSERT_TRUE(scan(32, [](const auto& o) { return o.focus && o.focus->is_key; }));
    // The click may have put the caret anywhere in "du". End moves it behind the u, so the typed e
    // makes "due".
    tap(GLFW_KEY_END);
    host.type("e");
    frame(drawer());
    EXPECT_EQ(last.action.kind, MetaPanelAction::Kind::RowsChanged);
    ASSERT_TRUE(last.focus.has_value());
    EXPECT_TRUE(last.focus->is_key);
    EXPECT_EQ(last.focus->text, "due");
    EXPECT_EQ(last.focus->row, 0u);
    EXPECT_GT(last.focus->anchor.y, 0);
    EXPECT_EQ(buffer.meta_rows[0].first, "due");
    EXPECT_TRUE(buffer.dirty);

    // The window completes the key from outside while the field is still being edited.
    buffer.meta_rows[0].first = "due_date";
    // An ImGui text field being edited works on its own copy of the text. This frame lets it take
    // up the outside change; with the old copy, the next key would give "due!" and lose the
    // completion.
    frame(drawer());
    host.type("!");
    frame(drawer());
    EXPECT_EQ(buffer.meta_rows[0].first, "due_date!");

    // By default, Escape makes an ImGui text field go back to the text it had when editing began,
    // here "du". The panel must keep what was typed and only give up the focus.
    tap(GLFW_KEY_ESCAPE);
    frame(drawer());
    EXPECT_EQ(buffer.meta_rows[0].first, "due_date!");
    EXPECT_FALSE(last.focus.has_value());
}

TEST_F(MetaPanel, TheCrossRemovesItsRow) {
    // The scan runs from the top down, so it meets the cross of the first row first, and "b" is
    // the row that must remain.
    buffer.meta_rows = {{"a", "1"}, {"b", "2"}};
    // The cross sits at the right end of the row: window 300 wide, padding 12, frame margin 8.
    ASSERT_TRUE(scan(300 - 12 - 8 - 7, [](const auto& o) { return o.action.kind == MetaPanelAction::Kind::RowsChanged; }));
    ASSERT_EQ(buffer.meta_rows.size(), 1u);
    EXPECT_EQ(buffer.meta_rows[0].first, "b");
    EXPECT_TRUE(buffer.dirty);
}

}  // namespace
