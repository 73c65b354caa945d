// The sidebar inside the main window's frame: the filter's shown notes, the open-folder save and
// the opening of a note clicked in the list.
#include <gtest/gtest.h>

#include <future>

#include "gui.hpp"
#include "headless.hpp"
#include "sidebar_frame.hpp"
#include "theme.hpp"
#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "app_handles.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
using sidebar_tree::TreeRow;

namespace {

struct Window {
    quillery_test::TempVault v;
    std::unique_ptr<QuilleryApp> app;
    headless::Host host{ImVec2(1100, 720)};
    quillery_test::FakeFrame frame;

    Window() {
        v.add("n1", "First note", "alpha words", "Projects");
        v.add("n2", "Runbook deploy", "deploy steps");
        app = QuilleryApp::create(v.root.string(), AppSettings{}, std::nullopt, std::nullopt,
                                  quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        theme::apply(host.context());
    }
    void run() {
        host.frame([&] { app->update(host.context(), frame); });
    }
    ImVec2 row(TreeRow::Kind kind, const std::string& key, float dx) const {
        const std::vector<quillery_core::NoteSummary>& shown = sidebar_shown_notes(*app);
        for (const auto& d : app->sidebar.drawn) {
            const TreeRow& r = app->sidebar.rows[d.row];
            if (r.kind == kind && (kind == TreeRow::Kind::Note ? shown[r.note].id == key : r.path == key))
                return ImVec2(d.x0 + dx, d.y0 + 10);
        }
        ADD_FAILURE() << "no row " << key;
        return ImVec2(-1, -1);
    }
    void click(ImVec2 p) { host.click(p, [this] { run(); }); }
};

}  // namespace

TEST(SidebarFrame, AClickedNoteOpensAndTheSelectionEmpties) {
    Window w;
    w.app->sidebar_values.selection = {"n1", "n2"};
    w.run();
    w.click(w.row(TreeRow::Kind::Note, "n2", 40));
    EXPECT_EQ(w.app->open_note.id, "n2");
    EXPECT_TRUE(w.app->sidebar_values.selection.empty());
    EXPECT_EQ(w.app->sidebar_values.selection_anchor, "n2");

    // With unsaved changes the question comes first and the open note stays. (The opened note's
    // editor takes the keyboard focus in the frames after it opens; let it settle first.)
    w.run();
    w.run();
    w.app->open_note.editor->dirty = true;
    w.click(w.row(TreeRow::Kind::Folder, "Projects", 13));  // open the folder
    w.run();
    w.click(w.row(TreeRow::Kind::Note, "n1", 40));
    EXPECT_EQ(w.app->open_note.id, "n2");
    ASSERT_TRUE(w.app->questions.pending_question);
    EXPECT_EQ(w.app->questions.pending_question->note_id, "n1");
}

TEST(SidebarFrame, OpeningAFolderIsSavedWithTheVault) {
    Window w;
    w.run();
    w.click(w.row(TreeRow::Kind::Folder, "Projects", 13));
    EXPECT_EQ(w.app->ui_state.open_folders, (std::set<std::string>{"Projects"}));
    EXPECT_EQ(vault_ui_state::load_vault_ui_state(w.v.root).open_folders, (std::set<std::string>{"Projects"}));
}

TEST(SidebarFrame, TheFilterShowsItsHitsInListOrderAndSearchesOncePerText) {
    Window w;
    // The search runs on a worker: ask, wait for it, and take its hits.
    auto settled = [&]() -> const std::vector<quillery_core::NoteSummary>& {
        sidebar_shown_notes(*w.app);
        if (w.app->sidebar.filter.runner) w.app->sidebar.filter.runner->wait_idle(std::chrono::seconds(60));
        return sidebar_shown_notes(*w.app);
    };
    w.app->sidebar_values.search = "  deploy ";
    const auto& shown = settled();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, "n2");
    EXPECT_EQ(&sidebar_shown_notes(*w.app), &shown);  // same text, same list: the hits are kept
    EXPECT_FALSE(sidebar_filter_pending(*w.app)) << "the same text is not searched again";
    w.app->sidebar_values.search = " ";
    EXPECT_EQ(settled().size(), 2u);
    w.app->sidebar_values.search = "nothing-matches-this";
    EXPECT_TRUE(settled().empty());
    w.app->sidebar_values.search = "deploy";
    w.app->refresh_note_list();  // a new list searches again
    EXPECT_EQ(settled().size(), 1u);
}

// The sidebar keeps its tree and row heights between frames and lays them out again for every
// new list of shown notes: a reloaded note list, the filter's hits (two lists of one note in a
// row too), and the whole list again when the filter is cleared.
TEST(SidebarFrame, TheTreeFollowsEveryNewListOfShownNotes) {
    Window w;
    w.app->ui_state.open_folders = {"Projects"};
    auto settled_rows = [&] {
        sidebar_shown_notes(*w.app);
        if (w.app->sidebar.filter.runner) w.app->sidebar.filter.runner->wait_idle(std::chrono::seconds(60));
        w.run();
        const std::vector<quillery_core::NoteSummary>& shown = sidebar_shown_notes(*w.app);
        std::vector<std::string> out;
        for (const TreeRow& r : w.app->sidebar.rows)
            out.push_back(r.kind == TreeRow::Kind::Note ? "N " + shown[r.note].id : "F " + r.path);
        return out;
    };
    using Rows = std::vector<std::string>;
    EXPECT_EQ(settled_rows(), (Rows{"F Projects", "N n1", "N n2"}));
    w.v.add("n3", "Archived plan", "old words", "Archive");
    w.app->refresh_note_list();
    EXPECT_EQ(settled_rows(), (Rows{"F Archive", "F Projects", "N n1", "N n2"}));
    w.app->sidebar_values.search = "alpha";
    EXPECT_EQ(settled_rows(), (Rows{"F Archive", "F Projects", "N n1"}));
    w.app->sidebar_values.search = "deploy";
    EXPECT_EQ(settled_rows(), (Rows{"F Archive", "F Projects", "N n2"}));
    w.app->sidebar_values.search.clear();
    EXPECT_EQ(settled_rows(), (Rows{"F Archive", "F Projects", "N n1", "N n2"}));
}

// Two refreshes of the note list in one frame, the second one back in the buffer the filter's
// hits were made against (as the allocator may hand it back): the filter searches again and the
// row shows the note's new title.
TEST(SidebarFrame, TwoListRefreshesInOneFrameShowTheNewTitle) {
    Window w;
    w.app->sidebar_values.search = "deploy";
    auto shown_titles = [&] {
        sidebar_shown_notes(*w.app);
        EXPECT_TRUE(w.app->sidebar.filter.runner->wait_idle(quillery_test::wait_limit()));
        w.run();
        const std::vector<quillery_core::NoteSummary>& shown = sidebar_shown_notes(*w.app);
        std::vector<std::string> out;
        for (const TreeRow& r : w.app->sidebar.rows)
            if (r.kind == TreeRow::Kind::Note) out.push_back(shown[r.note].title);
        return out;
    };
    ASSERT_EQ(shown_titles(), (std::vector<std::string>{"Runbook deploy"}));

    w.v.add("n2", "Runbook rollout", "deploy steps");
    std::vector<quillery_core::NoteSummary> first = std::move(w.app->note_summaries);
    const void* first_buffer = first.data();
    w.app->refresh_note_list();
    first.assign(w.app->note_summaries.begin(), w.app->note_summaries.end());
    w.app->take_note_list(std::move(first), w.app->folders, w.app->meta_keys);
    ASSERT_EQ(w.app->note_summaries.data(), first_buffer);
    EXPECT_EQ(shown_titles(), (std::vector<std::string>{"Runbook rollout"}));
}

// A note clicked while the hits of the filter as typed are on their way is held: it opens the
// note at that place in the list once they arrive, and the frames between never wait.
TEST(SidebarFrame, AClickBeforeTheFilterHitsArriveIsHeldUntilThey) {
    Window w;
    w.v.add("n3", "Second runbook", "deploy again");
    w.app->refresh_note_list();
    w.run();
    auto& filter = w.app->sidebar.filter;
    w.app->sidebar_values.search = "alpha";
    sidebar_shown_notes(*w.app);
    filter.runner->wait_idle(std::chrono::seconds(60));
    w.run();
    ASSERT_EQ(sidebar_shown_notes(*w.app).size(), 1u);

    // A job that keeps the worker busy until released, then the filter as typed behind it.
    std::promise<void> release, holding;
    std::shared_future<void> gate = release.get_future().share();
    filter.runner->submit([gate, &holding](query_runner::Connection) {
        holding.set_value();
        gate.wait();
        return sidebar_panel::SidebarState::FilterCache::Hits{};
    });
    holding.get_future().wait();
    w.app->sidebar_values.search = "deploy";
    w.run();
    ASSERT_TRUE(sidebar_filter_pending(*w.app));
    w.click(w.row(TreeRow::Kind::Note, "n1", 40));  // the row of the older hits
    EXPECT_FALSE(w.app->open_note.id) << "nothing opens from hits that are not those of the text";
    EXPECT_EQ(filter.pending_open, std::optional<size_t>(0));

    release.set_value();
    // A list refreshed meanwhile (the watcher seeing the note added above, late on a busy
    // machine) asks for the hits again: the click stays held until the newest arrive.
    for (int i = 0; i < 50 && !w.app->open_note.id; ++i) {
        filter.runner->wait_idle(std::chrono::seconds(60));
        w.run();
    }
    ASSERT_TRUE(w.app->open_note.id);
    EXPECT_EQ(*w.app->open_note.id, sidebar_shown_notes(*w.app)[0].id);
    EXPECT_NE(*w.app->open_note.id, "n1");
    EXPECT_FALSE(filter.pending_open);
}
