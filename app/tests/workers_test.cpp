// The workers that keep searches and the graph layout off the window thread: the newest query
// wins, older ones are dropped or interrupted, and a layout job computes what the page would.
#include "index_writer.hpp"
#include "layout_job.hpp"
#include "query_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/index.hpp"
#include "quillery_core/query.hpp"
#include "vault_fixture.hpp"
#include "cat.hpp"

namespace {

using namespace ulvo_quillery;
using namespace std::chrono_literals;
using query_runner::Connection;

TEST(QueryRunner, TheNewestQueryWinsAndOlderOnesAreDroppedOrInterrupted) {
    quillery_test::TempVault v;
    v.add("n1", "Deploy runbook", "how to deploy");
    v.add("n2", "Kernel notes", "kernel and deploy");
    query_runner::Latest<std::vector<std::string>> runner(v.root, {});
    // Makes a job that owns its text by value, since it runs on the worker after the argument here
    // is gone. Without a connection it finds nothing.
    auto search = [](std::string text) {
        return [text](Connection c) {
            std::vector<std::string> ids;
            if (!c) return ids;
            for (const auto& hit : quillery_core::query::search_notes(*c, text)) ids.push_back(hit.id);
            return ids;
        };
    };

    // The first job holds the worker; two more queue behind it: only the newest of them runs.
    std::promise<void> release;
    // The shared future can be copied into the job, which then waits on its own copy.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> runs{0};
    std::promise<void> holding;
    runner.submit([&, gate](Connection) {
        holding.set_value();
        gate.wait();
        runs++;
        return std::vector<std::string>{"stale"};
    });
    // The worker must already be inside the first job before more are submitted. Otherwise the
    // second submit could replace the first while it was still queued, and `runs` would not end at
    // 1.
    holding.get_future().wait();
    runner.submit([&](Connection c) {
        runs++;
        return search("kernel")(c);
    });
    // This job leaves `runs` alone, so a count of 2 below could only mean that the replaced
    // "kernel" job ran as well.
    runner.submit(search("deploy"));
    EXPECT_TRUE(runner.pending());
    EXPECT_FALSE(runner.take()) << "nothing has arrived yet";
    release.set_value();
    // The time limit turns a stuck worker into a failed test instead of a hang.
    ASSERT_TRUE(runner.wait_idle(60s));
    EXPECT_EQ(runs.load(), 1) << "only the held job ran: the query replaced while waiting never did";
    std::optional<std::vector<std::string>> hits = runner.take();
    ASSERT_TRUE(hits);
    // "deploy" occurs in both notes, so two hits mean the newest query's result arrived; the held
    // job's own result has one element, "stale".
    EXPECT_EQ(hits->size(), 2u);
    EXPECT_FALSE(runner.pending());
    EXPECT_FALSE(runner.take()) << "a result is handed out once";

    // A query running inside SQLite is interrupted by a newer one instead of being waited for.
    std::promise<void> started;
    runner.submit([&](Connection c) -> std::vector<std::string> {
        started.set_value();
        try {
            // The recursion has no end condition, so the count never yields its row, and the job
            // can only leave through the exception that SQLiteCpp throws when the step is
            // interrupted.
            SQLite::Statement endless(c->conn, "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
                                               "SELECT count(*) FROM r");
            endless.executeStep();
        } catch (const std::exception&) {
            return {"interrupted"};
        }
        return {"finished"};
    });
    // Waiting for the signal makes sure the newer query meets a job that is already running, not
    // one still queued that would simply be replaced.
    started.get_future().wait();
    runner.submit(search("runbook"));
    ASSERT_TRUE(runner.wait_idle(60s));
    hits = runner.take();
    ASSERT_TRUE(hits);
    // The interrupted job still returns a value, yet what is taken is the newer query's hit and
    // not "interrupted".
    EXPECT_EQ(*hits, std::vector<std::string>{"n1"});
}

// The job is run even when the vault cannot be opened, with a null connection, so every job has to
// check for null before using it.
TEST(QueryRunner, AVaultThatCannotBeOpenedGivesTheJobNoConnection) {
    quillery_test::TempHome home;
    query_runner::Latest<bool> runner(home.path() / "missing", {});
    runner.submit([](Connection c) { return c == nullptr; });
    ASSERT_TRUE(runner.wait_idle(60s));
    // Comparing with a filled optional tells a job that returned false from one that delivered no
    // result.
    EXPECT_EQ(runner.take(), std::optional<bool>(true));
}

// Searches through the vault passed in, not through the writer, so the tests see what has really
// reached the index.
std::vector<std::string> ids_found(quillery_core::Vault& vault, const std::string& text) {
    std::vector<std::string> ids;
    for (const auto& hit : quillery_core::query::search_notes(vault, text)) ids.push_back(hit.id);
    return ids;
}

TEST(IndexWriter, TheNewestVersionOfEachNoteIsIndexedAndTheQueueIsFinishedBeforeItGoes) {
    quillery_test::TempVault v;
    v.add("n1", "Deploy runbook", "alpaca");
    v.add("n2", "Kernel notes", "bison");
    quillery_core::Note one = v.vault.read_note("n1");
    quillery_core::Note two = v.vault.read_note("n2");
    {
        // The inner scope ends the writer while jobs may still be queued, so the checks after it
        // depend on the destructor finishing them.
        index_writer::IndexWriter writer(v.root, {});
        for (const char* body : {"zebra", "yak", "wombat"}) {
            one.body = body;
            one.write();
            // Three versions of one note are submitted in a row. Whether the middle ones are
            // indexed or skipped is left open; only the last may remain in the index.
            writer.submit(one);
        }
        two.body = "okapi";
        two.write();
        writer.submit(two);
        // Gone with jobs still queued: they run first.
    }
    EXPECT_EQ(ids_found(v.vault, "wombat"), std::vector<std::string>{"n1"});
    EXPECT_EQ(ids_found(v.vault, "okapi"), std::vector<std::string>{"n2"});
    // "alpaca" and "bison" are the bodies the notes were added with, so indexing a note must
    // replace its earlier rows and not add to them.
    for (const char* old : {"zebra", "yak", "alpaca", "bison"}) EXPECT_TRUE(ids_found(v.vault, old).empty()) << old;

    index_writer::IndexWriter writer(v.root, {});
    one.body = "narwhal";
    one.write();
    writer.submit(one);
    writer.wait_idle();
    EXPECT_FALSE(writer.busy());
    const index_writer::Finished done = writer.take_finished();
    // The count starts anew with each writer: the jobs of the one destroyed above are not in it.
    EXPECT_EQ(done.jobs, 1u);
    EXPECT_TRUE(done.errors.empty());
    EXPECT_EQ(writer.take_finished().jobs, 0u) << "taken once";
    EXPECT_EQ(ids_found(v.vault, "narwhal"), std::vector<std::string>{"n1"});
}

TEST(IndexWriter, TheRowsFollowTheFileWhenAnotherProgramWroteItAfterTheSave) {
    quillery_test::TempVault v;
    v.add("n1", "Deploy runbook", "alpaca");
    v.add("n2", "Kernel notes", "bison");
    quillery_core::Note ours = v.vault.read_note("n1");
    ours.body = "ours";
    ours.write();
    // Another program's text lands before the job runs (and the watcher indexed it already).
    quillery_core::Note theirs = ours;
    // The copy keeps the id and path of `ours`, so writing it replaces the same file.
    theirs.body = "theirs";
    theirs.write();
    // With these rows in place, a job that indexed the submitted text instead of the file's would
    // bring "ours" back and fail the checks below.
    quillery_core::index::index_note(v.vault, theirs);
    // The second note's file is gone before its job runs: its rows stay for the watcher.
    quillery_core::Note gone = v.vault.read_note("n2");
    gone.body = "okapi";
    std::filesystem::remove(gone.path);

    index_writer::IndexWriter writer(v.root, {});
    writer.submit(ours);
    writer.submit(gone);
    writer.wait_idle();
    // A file that has vanished before its job runs is not an error.
    EXPECT_EQ(writer.take_finished().errors, std::vector<std::string>{});
    EXPECT_EQ(ids_found(v.vault, "theirs"), std::vector<std::string>{"n1"});
    EXPECT_TRUE(ids_found(v.vault, "ours").empty());
    EXPECT_TRUE(ids_found(v.vault, "okapi").empty());
}

TEST(IndexWriter, AJobThatCannotIndexReportsItsError) {
    quillery_test::TempHome home;
    index_writer::IndexWriter writer(home.path() / "missing", {});
    quillery_core::Note note;
    note.frontmatter.id = "n1";
    note.path = home.path() / "missing" / "notes" / "n1.md";
    writer.submit(note);
    writer.wait_idle();
    const index_writer::Finished done = writer.take_finished();
    // A failed job counts as finished too, so `jobs` alone doesn't show success; `errors` and
    // `failed` do.
    EXPECT_EQ(done.jobs, 1u);
    ASSERT_EQ(done.errors.size(), 1u);
    EXPECT_NE(done.errors[0].find("not a vault"), std::string::npos) << done.errors[0];
    EXPECT_EQ(done.failed, std::vector<std::filesystem::path>{note.path}) << "the file the watcher is to take up";
}

// Nodes whose number is a multiple of 3 get no tag; the others share five. Node 6 is untagged,
// node 7 gets the tag numbered 2.
std::vector<quillery_core::GraphNode> ring_nodes(int n) {
    std::vector<quillery_core::GraphNode> nodes;
    for (int i = 0; i < n; i++) {
        quillery_core::GraphNode node;
        node.id = quillery_test::cat("n", i);
        node.title = node.id;
        if (i % 3) node.tags = {quillery_test::cat("t", i % 5)};
        nodes.push_back(node);
    }
    return nodes;
}

// Each even node i points to node (7i + 3) mod n: with 1500 nodes, 0 goes to 3 and 300 to 2103 mod
// 1500 = 603. As 1500 is even and not divisible by 7, the targets are distinct odd nodes, so every
// node has exactly one edge.
std::vector<quillery_core::GraphEdge> ring_edges(int n) {
    std::vector<quillery_core::GraphEdge> edges;
    for (int i = 0; i + 1 < n; i += 2) edges.push_back({quillery_test::cat("n", i), quillery_test::cat("n", (i * 7 + 3) % n)});
    return edges;
}

TEST(LayoutJob, LaysOutExactlyWhatThePageWouldAndReadsTheIndexWhenAsked) {
    const auto nodes = ring_nodes(1500);
    const auto edges = ring_edges(1500);
    for (bool hide : {false, true}) {
        for (auto mode : {graph_layout::ClusterMode::Off, graph_layout::ClusterMode::Tag}) {
            layout_job::Request request;
            request.nodes = nodes;
            request.edges = edges;
            request.hide_isolates = hide;
            request.mode = mode;
            // Declared before the job so that it outlives it. A second call of the callback would
            // throw from set_value, so the job may wake its owner only once.
            std::promise<void> woken;
            layout_job::Job job(request, [&] { woken.set_value(); });
            woken.get_future().wait();
            // The result must be ready by the time the callback fires, since the owner takes it
            // without further waiting.
            ASSERT_TRUE(job.done());
            layout_job::Output out = job.take();
            // Nodes are handed back only when the job loaded them itself; here the caller supplied
            // them.
            EXPECT_FALSE(out.nodes);

            const graph_layout::FrameGraph fg = graph_layout::build_frame_graph(nodes, edges, hide, mode);
            EXPECT_EQ(out.frame.fingerprint, fg.fingerprint);
            EXPECT_EQ(out.frame.nodes, fg.nodes);
            std::vector<const quillery_core::GraphNode*> vn;
            // The frame graph holds indices into `nodes` and `edges`, while the layout takes
            // pointers, so both vectors must stay alive and unchanged meanwhile.
            for (auto i : fg.nodes) vn.push_back(&nodes[i]);
            std::vector<const quillery_core::GraphEdge*> ve;
            for (auto i : fg.edges) ve.push_back(&edges[i]);
            ASSERT_TRUE(out.positions);
            // Positions are compared exactly, so the layout has to be deterministic for the same
            // input in the same order.
            EXPECT_EQ(*out.positions, graph_layout::compute_layout(vn, ve, mode)) << hide << int(mode);
        }
    }

    quillery_test::TempVault v;
    v.add("b", "Beta", "end");
    v.add("a", "Alpha", "to [[Beta]]");
    layout_job::Request request;
    request.load = layout_job::index_loader(v.root);
    std::atomic<bool> never{false};
    // Runs on the calling thread with a cancel flag that stays false, so no wake-up is needed.
    layout_job::Output out = layout_job::run(request, never);
    ASSERT_TRUE(out.nodes && out.edges);
    EXPECT_EQ(out.nodes->size(), 2u);
    // The link in Alpha names the other note by its title, which gives the single edge.
    EXPECT_EQ(out.edges->size(), 1u);
    ASSERT_TRUE(out.positions);
    EXPECT_EQ(out.positions->size(), 2u);
}

TEST(LayoutJob, ACancelledLayoutStopsWithoutFinishing) {
    // Large enough that the iterations take a while; destroying the job cancels and joins it.
    const auto nodes = ring_nodes(30000);
    const auto edges = ring_edges(30000);
    layout_job::Request request;
    request.nodes = nodes;
    request.edges = edges;
    // Set before the run, which makes the outcome independent of timing.
    std::atomic<bool> cancel{true};
    layout_job::Output out = layout_job::run(request, cancel);
    EXPECT_FALSE(out.positions) << "a job cancelled before it starts lays nothing out";
    {
        layout_job::Job job(request, {});
    }  // cancelled and joined here, whether or not it had finished
    // Getting here is the check: a destructor that did not stop and join the job would hang or
    // crash.
    SUCCEED();
}

}  // namespace
