/*
 * Checks completion from three sides: the providers that turn notes, tags and meta keys into rows,
 * the CompletionState that holds a query with its rows and selection, and the popup with its keys.
 * Control runs in one direction: set_query opens a request, set_items supplies the rows for it,
 * and consume_completion_keys or show_completion_popup returns an outcome and closes the state.
 * The key and popup tests run ImGui frames through a harness or a headless host, so the order of
 * calls and the number of frames matter. The click is aimed with drawn_text, which finds a label
 * in the drawn vertices.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "completion.hpp"
#include "completion_popup.hpp"
#include "completion_providers.hpp"
#include "editor_harness.hpp"
#include "headless.hpp"
#include "theme.hpp"
#include "cat.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::completion;
using ulvo_quillery::completion_popup::consume_completion_keys;
using ulvo_quillery::completion_popup::show_completion_popup;
using completion_providers::meta_key_items;
using completion_providers::meta_value_items;
using completion_providers::tag_items;
using completion_providers::wiki_items;

namespace {

quillery_core::NoteSummary note(std::string id, std::string title, std::vector<std::string> tags = {}) {
    quillery_core::NoteSummary n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.tags = std::move(tags);
    return n;
}

std::vector<std::string> labels(const std::vector<CompletionItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
}

// Where the last frame drew `text` (its characters but spaces, in one run): the box of its
// glyphs, read from the draw lists' glyph quads, whose texture coordinates name the glyph.
std::optional<std::pair<ImVec2, ImVec2>> drawn_text(const ImDrawData* dd, std::u32string_view text) {
    // Keyed by the texture corner of each visible glyph. Exact float comparison works because
    // ImGui copies these coordinates unchanged into the vertices of an unclipped glyph.
    std::map<std::pair<float, float>, const ImFontGlyph*> by_uv;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) by_uv.emplace(std::make_pair(g.U0, g.V0), &g);
    // Spaces are left out because ImGui draws no quad for them, so "Note 1" is searched as
    // "Note1".
    std::u32string wanted;
    for (char32_t c : text)
        if (c != U' ') wanted += c;
    for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = dd->CmdLists[l]->VtxBuffer;
        // The glyphs in drawing order: one quad of four vertices each, its first and third at the
        // glyph's two corners.
        std::u32string drawn;
        // Runs in step with drawn: boxes[k] is the box of character k.
        std::vector<std::pair<ImVec2, ImVec2>> boxes;
        // Moves on one vertex at a time through lines and fills until a glyph's quad begins, then
        // passes all four of its vertices: three by the addition at the end and one by the loop.
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = by_uv.find(std::make_pair(v[i].uv.x, v[i].uv.y));
            // A first corner alone could match by chance, so the third vertex must be the same
            // glyph's opposite corner.
            if (it == by_uv.end() || v[i + 2].uv.x != it->second->U1 || v[i + 2].uv.y != it->second->V1) continue;
            drawn += static_cast<char32_t>(it->second->Codepoint);
            boxes.emplace_back(v[i].pos, v[i + 2].pos);
            i += 3;
        }
        const std::size_t at = drawn.find(wanted);
        // An empty search would be found at 0 and then read boxes[0], which may not exist.
        if (wanted.empty() || at == std::u32string::npos) continue;
        ImVec2 min = boxes[at].first, max = boxes[at].second;
        for (std::size_t k = at; k < at + wanted.size(); ++k) {
            min = ImVec2(std::min(min.x, boxes[k].first.x), std::min(min.y, boxes[k].first.y));
            max = ImVec2(std::max(max.x, boxes[k].second.x), std::max(max.y, boxes[k].second.y));
        }
        return std::make_pair(min, max);
    }
    return std::nullopt;
}

std::vector<CompletionItem> rows(int n) {
    std::vector<CompletionItem> out;
    for (int i = 0; i < n; ++i) out.push_back(CompletionItem{quillery_test::cat("n", i), quillery_test::cat("Note ", i), quillery_test::cat("Note ", i), std::nullopt, CompletionItemKind::Note, ""});
    return out;
}

}  // namespace

TEST(TitleRanking, ScoresAndOrdersAsTabled) {
    // The note with the id "open" is passed as the open note below, so it is missing from each
    // result of the table although its title starts with Pro.
    const std::vector<std::pair<std::string, std::string>> notes{
        {"a", "Project"}, {"b", "pro"}, {"c", "Approach"}, {"d", "Other"}, {"open", "Pro open"}};
    struct Case {
        std::string query;
        std::vector<std::string> boosted;
        std::vector<RankedTitle> expected;
    };
    // An exact title scores 300, a prefix 200 and a match inside 100, without regard to case. A
    // boost adds 25 to Approach, which at 125 still stays under Project. With an empty query a
    // boosted note gets 100 and the others 50, and equal scores are ordered by title ignoring
    // case: Approach, pro, Project.
    const std::vector<Case> cases{
        {"pro", {}, {{"b", "pro", 300}, {"a", "Project", 200}, {"c", "Approach", 100}}},
        {"PRO", {"c"}, {{"b", "pro", 300}, {"a", "Project", 200}, {"c", "Approach", 125}}},
        {"", {"d"}, {{"d", "Other", 100}, {"c", "Approach", 50}, {"b", "pro", 50}, {"a", "Project", 50}}},
        {"pro ", {}, {}},  // the query is used untrimmed
        {"zzz", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_ranked_titles(notes, c.query, c.boosted, std::string("open"), 24), c.expected) << c.query;
    EXPECT_EQ(filter_ranked_titles(notes, "", {}, std::nullopt, 2).size(), 2u);
}

TEST(WikiItems, CreateRowUnlessATitleMatchesInAsciiCase) {
    const std::vector<quillery_core::NoteSummary> notes{note("1", "Plan"), note("2", "Éclair"), note("3", "Open one")};
    // A case-only ASCII difference finds the note: no create row.
    EXPECT_EQ(labels(wiki_items(notes, {}, "plan", std::nullopt)), (std::vector<std::string>{"Plan"}));
    // The open note is not listed but still prevents the create row.
    EXPECT_EQ(labels(wiki_items(notes, {}, "open one", std::string("3"))), (std::vector<std::string>{}));
    // Non-ASCII case differences do not count as the same title.
    const auto e = wiki_items(notes, {}, "éclair", std::nullopt);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, CompletionItemKind::CreateNote);
    // A trailing space: ranked untrimmed, created trimmed.
    const auto p = wiki_items(notes, {}, "Pla ", std::nullopt);
    // "Pla " with its space is no part of Plan, so no note row appears and the create row stands
    // alone.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, "create:Pla");
    EXPECT_EQ(p[0].label, "Create note \"Pla\"");
    EXPECT_EQ(p[0].insert_text, "Pla");
    EXPECT_EQ(p[0].detail, std::optional<std::string>("New note · stay here"));
    EXPECT_EQ(p[0].create_title, "Pla");
    EXPECT_TRUE(wiki_items(notes, {}, "  ", std::nullopt).empty());
    // Capped at 24 notes and one create row.
    std::vector<quillery_core::NoteSummary> many;
    for (int i = 0; i < 40; ++i) many.push_back(note(std::to_string(i), quillery_test::cat("Topic ", i)));
    // Forty titles match but none equals topic, so the result is 24 notes plus the create row.
    EXPECT_EQ(wiki_items(many, {}, "topic", std::nullopt).size(), 25u);
}

TEST(TagItems, FirstSpellingWinsOwnTagsLeftOut) {
    const std::vector<quillery_core::NoteSummary> notes{note("1", "a", {"Work", "alpha"}), note("2", "b", {"work", "beta", "Ops"})};
    // Work and work are one tag, listed as the first note spells it. Capitals sort before small
    // letters here, unlike in the title ranking.
    EXPECT_EQ(labels(tag_items(notes, "", {})), (std::vector<std::string>{"#Ops", "#Work", "#alpha", "#beta"}));
    EXPECT_EQ(labels(tag_items(notes, "", {"WORK"})), (std::vector<std::string>{"#Ops", "#alpha", "#beta"}));
    // The query is trimmed and may match inside a tag: a finds beta too.
    EXPECT_EQ(labels(tag_items(notes, " a ", {})), (std::vector<std::string>{"#alpha", "#beta"}));
    const auto r = tag_items(notes, "op", {});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, "tag:Ops");
    EXPECT_EQ(r[0].insert_text, "Ops");
}

TEST(MetaItems, KeysAndValues) {
    // The keys due, review, term and ticket are offered without being passed in. DUE is folded
    // into that due, and zeta into Zeta, which came first.
    EXPECT_EQ(labels(meta_key_items({"Zeta", "alpha", "DUE", "zeta"}, "")),
              (std::vector<std::string>{"Zeta", "alpha", "due", "review", "term", "ticket"}));
    EXPECT_EQ(labels(meta_key_items({"tower", "owner"}, "t")), (std::vector<std::string>{"term", "ticket", "tower"}));
    // The key is compared trimmed and without regard to case before its values are chosen; a key
    // without such values, like owner below, gives no rows.
    EXPECT_EQ(labels(meta_value_items("Due ", "")),
              (std::vector<std::string>{"rolling:today", "rolling:tomorrow", "rolling:+7d"}));
    EXPECT_EQ(labels(meta_value_items("review", "TOM")), (std::vector<std::string>{"rolling:tomorrow"}));
    EXPECT_TRUE(meta_value_items("owner", "").empty());
    EXPECT_EQ(meta_value_items("due", "")[0].detail, std::optional<std::string>("raw value"));
}

TEST(CompletionStateTest, SetQueryRestartsOnlyOnChange) {
    CompletionState s;
    const auto t0 = CompletionState::Clock::time_point{} + std::chrono::seconds(1);
    s.set_query({"pl", 2, 4, CompletionKind::WikiLink}, std::nullopt, 10, 20, t0);
    EXPECT_TRUE(s.active);
    ASSERT_TRUE(s.pending_request);
    s.set_items(rows(3));
    // The selection is moved and the request cleared by hand so that a restart would show: it sets
    // the selection to 0 and files a new request.
    s.selected = 2;
    s.pending_request.reset();
    // Same request: only the position moves.
    s.set_query({"pl", 2, 4, CompletionKind::WikiLink}, std::nullopt, 30, 40, t0 + std::chrono::seconds(1));
    EXPECT_EQ(s.selected, 2u);
    EXPECT_FALSE(s.pending_request);
    EXPECT_EQ(s.popup_position, (ScreenPoint{30, 40}));
    EXPECT_EQ(s.last_query_change, t0);
    // Typing restarts it.
    s.set_query({"pla", 2, 5, CompletionKind::WikiLink}, std::nullopt, 30, 40, t0 + std::chrono::seconds(2));
    EXPECT_EQ(s.selected, 0u);
    EXPECT_TRUE(s.pending_request);
    EXPECT_EQ(s.items.size(), 3u);  // the old rows stay until the rebuild
    // Fewer rows clamp the selection; none close the popup.
    s.selected = 2;
    s.set_items(rows(2));
    EXPECT_EQ(s.selected, 1u);
    s.set_items({});
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.kind);
    s.dismiss();
    EXPECT_EQ(s.query, "");
    EXPECT_FALSE(s.popup_position);
}

TEST(CompletionKeys, TakeEnterTabArrowsAndEscapeBeforeTheEditor) {
    quillery_test::EditorHarness h("x [[No");
    CompletionState state;
    CompletionOutcome outcome;
    h.before = [&] {
        const CompletionOutcome o = consume_completion_keys(nullptr, state);
        // Frames without a completion key return Nothing and would overwrite the outcome, so just
        // the others are kept.
        if (o.type != CompletionOutcome::Type::Nothing) outcome = o;
    };
    // Offset 6 is the end of the text, after No; the range 4 to 6 used below covers No without the
    // two brackets.
    h.click(6);
    state.set_query({"No", 4, 6, CompletionKind::WikiLink}, std::nullopt, 0, 0);
    state.set_items(rows(2));

    h.tap(GLFW_KEY_UP);  // already on the first row
    EXPECT_EQ(state.selected, 0u);
    h.tap(GLFW_KEY_DOWN);
    h.tap(GLFW_KEY_DOWN);  // stays on the last
    EXPECT_EQ(state.selected, 1u);
    EXPECT_EQ(h.caret(), 6u);  // the editor did not move
    h.tap(GLFW_KEY_TAB);
    EXPECT_EQ(outcome.type, CompletionOutcome::Type::Accepted);
    EXPECT_EQ(outcome.item.label, "Note 1");
    EXPECT_EQ(outcome.range, (std::pair<std::size_t, std::size_t>{4, 6}));
    EXPECT_FALSE(state.active);
    EXPECT_EQ(h.text, "x [[No");  // no tab typed

    // Accepting closed the state, so each key starts from a new query and new rows.
    state.set_query({"No", 4, 6, CompletionKind::WikiLink}, std::nullopt, 0, 0);
    state.set_items(rows(2));
    h.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(h.text, "x [[No");  // no line break typed
    state.set_query({"No", 4, 6, CompletionKind::WikiLink}, std::nullopt, 0, 0);
    state.set_items(rows(2));
    h.tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(outcome.type, CompletionOutcome::Type::Dismissed);

    // With no rows, the keys reach the editor again.
    state.set_query({"No", 4, 6, CompletionKind::WikiLink}, std::nullopt, 0, 0);
    state.set_items({});
    h.tap(GLFW_KEY_ENTER);
    EXPECT_EQ(h.text, "x [[No\n");
}

TEST(CompletionPopup, ClickingARowAcceptsItWithoutTakingTheEditorsFocus) {
    quillery_test::EditorHarness h("see [[Pl");
    CompletionState state;
    CompletionOutcome outcome;
    h.click(8);
    ASSERT_TRUE(h.view.focused);
    state.set_query({"Pl", 6, 8, CompletionKind::WikiLink}, std::nullopt, 100, 100);
    state.set_items(rows(3));
    auto popup = [&] {
        // The editor runs in the same frame as the popup, so it would lose its focus to the click
        // if the popup took it.
        h.body();
        const CompletionOutcome o = show_completion_popup(nullptr, state);
        if (o.type != CompletionOutcome::Type::Nothing) outcome = o;
    };
    h.host.frame(popup);
    h.host.frame(popup);
    // The second row, where its label is drawn.
    const auto label = drawn_text(h.host.draw_data(), U"Note 1");
    ASSERT_TRUE(label);
    ASSERT_TRUE(drawn_text(h.host.draw_data(), U"Note 0")) << "the rows are found by their labels";
    // y grows downwards, so the top of the second label must lie under the bottom of the first.
    EXPECT_GT(label->first.y, drawn_text(h.host.draw_data(), U"Note 0")->second.y) << "the second row is below the first";
    h.host.mouse_move(ImVec2((label->first.x + label->second.x) * 0.5f, (label->first.y + label->second.y) * 0.5f));
    h.host.mouse_button(0, true);
    // Press and release get a frame each, as ImGui sees a click by comparing the button between
    // frames.
    h.host.frame(popup);
    h.host.mouse_button(0, false);
    h.host.frame(popup);
    EXPECT_EQ(outcome.type, CompletionOutcome::Type::Accepted);
    EXPECT_EQ(outcome.item.label, "Note 1");
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(h.view.focused);
    EXPECT_EQ(h.caret(), 8u);
}

// A caret or field near a window's bottom edge: the rows open over it, inside the window, so that
// Enter never accepts a row the user cannot see. Near the top they open under it as before.
TEST(CompletionPopup, StaysInsideItsWindowAndGoesOverTheAnchorWhenBelowHasNoRoom) {
    struct Case {
        const char* what;
        ImVec2 display;  // the main window, or a pop-out editor's smaller one
        ImVec2 anchor;   // bottom-left of the caret line or field
        float anchor_height;
        bool below;
    };
    const Case cases[] = {
        {"main window, 10 px above its bottom", {1100, 720}, {60, 710}, 18, false},
        {"pop-out, 10 px above its bottom, near its right edge", {520, 360}, {470, 350}, 20, false},
        {"pop-out, near its top", {520, 360}, {40, 60}, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::Host host(c.display);
        theme::apply(host.context());
        CompletionState state;
        state.set_query({"No", 0, 2, CompletionKind::WikiLink}, std::nullopt, c.anchor.x, c.anchor.y,
                        CompletionState::Clock::now(), c.anchor_height);
        // Five notes and the create row make six rows, the number the height check below counts
        // with.
        std::vector<CompletionItem> items = rows(5);
        items.push_back(CompletionItem{"create:No", "Create note \"No\"", "No", std::string("New note · stay here"),
                                       CompletionItemKind::CreateNote, "No"});
        state.set_items(items);
        ImGuiWindow* popup = nullptr;
        // The first frame measures the rows; the popup shows from the second on.
        for (int i = 0; i < 3; ++i) {
            host.frame([&] {
                show_completion_popup(nullptr, state);
                popup = ImGui::FindWindowByName("##quillery_completion_popup");
            });
        }
        ASSERT_TRUE(popup);
        ASSERT_TRUE(popup->Active);
        const ImVec2 min = popup->Pos, max(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y);
        // Six rows of 28 px are 168 px, so a popup squeezed into too little room fails here even
        // if it stays inside the window.
        EXPECT_GT(popup->Size.y, 6 * 28.0f);
        EXPECT_GE(min.x, 0);
        EXPECT_GE(min.y, 0);
        EXPECT_LE(max.x, c.display.x);
        EXPECT_LE(max.y, c.display.y);
        if (c.below) {
            // The gap is 4 px: the anchor at 60 gives a top at 64.
            EXPECT_EQ(min.y, c.anchor.y + 4);
        } else {
            // In the main window the popup may reach down to 710 - 18 = 692 at most.
            EXPECT_LE(max.y, c.anchor.y - c.anchor_height) << "the caret line stays visible";
        }
    }
}
