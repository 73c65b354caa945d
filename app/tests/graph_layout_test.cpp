// The graph layout engine and the page's window-free decisions, against fixed values.
#include "graph_layout.hpp"
#include "graph_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>
#include "cat.hpp"

// The colour tables below name only the flags that are set; GCC warns on every member left to its
// default in a designated initializer.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace ulvo_quillery;
using graph_layout::ClusterMode;
using graph_layout::GraphEdge;
using graph_layout::GraphNode;
using graph_layout::Point;
using graph_layout::Positions;

// Builds a note for the tables below. A missing title falls back to the id, so tests that care
// only about ids can leave it out.
GraphNode node(std::string id, std::vector<std::string> tags = {}, std::string folder = "", std::string title = "") {
    GraphNode n;
    // The title has to be read from the id before the next line moves the id away; swapped, notes
    // without a title would copy from a moved-from string.
    n.title = title.empty() ? id : title;
    n.id = std::move(id);
    n.tags = std::move(tags);
    n.folder = std::move(folder);
    return n;
}

// Gives the pointer lists that the layout and view functions take. The pointers aim into the
// vector passed in, so it must outlive the result and must not grow or shrink meanwhile; a
// temporary would leave them dangling.
template <typename T>
std::vector<const T*> refs(const std::vector<T>& v) {
    std::vector<const T*> out;
    // Binding by reference matters: with a copy as loop variable, each stored pointer would refer
    // to a local that is gone after the step.
    for (const T& x : v) out.push_back(&x);
    return out;
}

// ---- Hashing and fingerprints ----------------------------------------------------------------

TEST(GraphHash, SipHash13MatchesIndependentValues) {
    EXPECT_EQ(graph_layout::hash_ff(""), 0x30406ea523c53defULL);
    // The same value comes back from the piecewise hash below, which shows that hash_ff covers the
    // text followed by one 0xFF byte.
    EXPECT_EQ(graph_layout::hash_ff("untagged"), 0x167dd275011bc9d2ULL);
    // Feeding in pieces gives the same value as one piece.
    graph_layout::SipHash13 h;
    // The cuts fall inside an eight-byte SipHash word: 5 + 0 + 3 bytes fill one word exactly and
    // the 0xFF byte starts the next. The empty piece has to leave the buffered bytes and the
    // length as they were.
    h.update("untag");
    h.update("");
    h.update("ged");
    h.update_byte(0xFF);
    EXPECT_EQ(h.finish(), 0x167dd275011bc9d2ULL);
}

TEST(GraphHash, FingerprintOfFixture) {
    const std::vector<GraphNode> nodes = {node("a"), node("b"), node("c")};
    const std::vector<GraphEdge> edges = {{"a", "b"}};
    EXPECT_EQ(graph_layout::graph_fingerprint_refs(refs(nodes), refs(edges), ClusterMode::Off), 0x58ff20edb7f0bc57ULL);
    // An empty graph still has a fixed fingerprint of its own, not zero, so zero cannot be taken
    // to mean "no notes".
    EXPECT_EQ(graph_layout::graph_fingerprint_refs({}, {}, ClusterMode::Off), 0xf9003207cf9e4d4cULL);
    // The per-frame builder computes the same value.
    EXPECT_EQ(graph_layout::build_frame_graph(nodes, edges, false, ClusterMode::Off).fingerprint, 0x58ff20edb7f0bc57ULL);
    EXPECT_EQ(graph_layout::build_frame_graph({}, {}, false, ClusterMode::Off).fingerprint, 0xf9003207cf9e4d4cULL);
    // The mode and the cluster keys enter it; a filter or a view never could.
    const auto tag = graph_layout::build_frame_graph(nodes, edges, false, ClusterMode::Tag).fingerprint;
    // None of the three notes has a tag, so in Tag mode they share the key "untagged" where Off
    // gives an empty key. The drawn links are the same, yet the fingerprint must change because
    // the grouping does.
    EXPECT_NE(tag, 0x58ff20edb7f0bc57ULL);
    EXPECT_EQ(tag, graph_layout::graph_fingerprint_refs(refs(nodes), refs(edges), ClusterMode::Tag));
}

// ---- Degrees, visible set, cluster keys ------------------------------------------------------

TEST(GraphFrame, DegreesCountBothEndsAndSelfLinksTwice) {
    // Only links are passed in, so an id counts whether or not a note exists for it. For "a" the
    // sum is 1 from a-b plus 2 from its self-link, which makes 3.
    const std::vector<GraphEdge> edges = {{"a", "b"}, {"a", "a"}, {"x", "b"}};
    const auto d = graph_layout::degree_map(edges);
    EXPECT_EQ(d.at("a"), 3u);
    EXPECT_EQ(d.at("b"), 2u);
    EXPECT_EQ(d.at("x"), 1u);
    // An id without links has no entry at all rather than a zero, so a lookup with at() would
    // throw for it.
    EXPECT_EQ(d.count("c"), 0u);
}

TEST(GraphFrame, VisibleSetWithAndWithoutIsolates) {
    // "b" is linked only from "ghost", which is not loaded.
    const std::vector<GraphNode> nodes = {node("a"), node("b"), node("c"), node("d")};
    // The links a-d and d-a are kept apart and each adds to both ends, which gives degrees a 2, b
    // 1, c 0 and d 2.
    const std::vector<GraphEdge> edges = {{"a", "d"}, {"ghost", "b"}, {"d", "a"}};
    auto all = graph_layout::build_frame_graph(nodes, edges, false, ClusterMode::Off);
    EXPECT_EQ(all.nodes, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(all.edges, (std::vector<std::uint32_t>{0, 1, 2}));
    // An end that is not loaded is marked -1. With isolates shown such a link stays in the edge
    // list, so the index has to be checked before it is used to reach a note.
    EXPECT_EQ(all.edge_source[1], -1);
    auto hidden = graph_layout::build_frame_graph(nodes, edges, true, ClusterMode::Off);
    // The lists hold positions in the input vectors and are not renumbered: dropping "c" leaves 0,
    // 1, 3, not 0, 1, 2.
    EXPECT_EQ(hidden.nodes, (std::vector<std::uint32_t>{0, 1, 3}));  // b stays: its degree counts the ghost link
    EXPECT_EQ(hidden.edges, (std::vector<std::uint32_t>{0, 2}));      // the ghost link is not shown
    // Degrees keep one slot per input note, hidden ones included, so the note index still fits;
    // "c" keeps its 0 at position 2.
    EXPECT_EQ(hidden.degree, (std::vector<std::uint32_t>{2, 1, 0, 2}));
}

// A tag key is trimmed, loses its leading # signs and is folded to lower case, so "  #Work  "
// becomes "work"; if nothing is left, the note counts as untagged. Folder keys keep their case and
// slashes, and Off gives every note in the table the empty key.
TEST(GraphFrame, ClusterKeys) {
    struct Case {
        GraphNode n;
        ClusterMode mode;
        std::string key;
    } cases[] = {
        {node("a", {"  #Work  ", "other"}), ClusterMode::Tag, "work"},
        {node("a", {"##"}), ClusterMode::Tag, "untagged"},
        {node("a", {"   "}), ClusterMode::Tag, "untagged"},
        {node("a", {}), ClusterMode::Tag, "untagged"},
        {node("a", {"Ärger"}), ClusterMode::Tag, "Ärger"},  // only ASCII letters fold
        {node("a", {"x", "Work"}), ClusterMode::Tag, "x"},   // only the first tag counts
        {node("a", {}, ""), ClusterMode::Folder, "(root)"},
        {node("a", {}, "Projects/Work"), ClusterMode::Folder, "Projects/Work"},
        {node("a", {"t"}, "f"), ClusterMode::Off, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_layout::cluster_key(c.n, c.mode), c.key) << c.key;
}

// ---- Layout ----------------------------------------------------------------------------------

TEST(GraphLayout, IterationCountsAndSpringLength) {
    // Up to 40 notes the count is 40 + n with a ceiling of 70, so 29 gives 69 and both 30 and 40
    // give 70. Beyond that it drops in steps, and the pairs 40/41, 100/101 and 200/201 hold both
    // sides of each step.
    const std::pair<std::size_t, int> iterations[] = {{1, 41},  {29, 69}, {30, 70},  {40, 70}, {41, 50},
                                                      {100, 50}, {101, 36}, {200, 36}, {201, 24}, {10000, 24}};
    for (auto [n, t] : iterations) EXPECT_EQ(graph_layout::iteration_count(n), t) << n;
    // The values follow 1 / sqrt(n), held between 0.04 and 0.18: 100 notes give 0.1 and 400 give
    // 0.05, while 25 would give 0.2 and 10000 would give 0.01, so both are clamped.
    const std::pair<std::size_t, float> ks[] = {{1, 0.18f}, {25, 0.18f}, {100, 0.1f}, {400, 0.05f}, {10000, 0.04f}};
    for (auto [n, k] : ks) EXPECT_FLOAT_EQ(graph_layout::spring_k(n), k) << n;
}

TEST(GraphLayout, SeedsOfFixture) {
    const std::vector<GraphNode> nodes = {node("a"), node("b"), node("c")};
    const std::vector<GraphEdge> edges = {{"a", "b"}};
    // With clustering off the link decides the groups: "a" and "b" are seeded together and "c" is
    // alone. "c" lands at 0.5 - 0.235 = 0.265, the place of the second of two groups.
    const Positions seeds = graph_layout::layout_seed_groups(refs(nodes), refs(edges), ClusterMode::Off);
    const std::pair<const char*, Point> expected[] = {
        {"a", {0.73874f, 0.60497f}}, {"b", {0.85115f, 0.46685f}}, {"c", {0.26500f, 0.50000f}}};
    for (auto [id, p] : expected) {
        // The expected points are written to five decimals, so the tolerance is of that size; an
        // exact comparison would fail on rounding alone.
        EXPECT_NEAR(seeds.at(id).x, p.x, 1e-5) << id;
        EXPECT_NEAR(seeds.at(id).y, p.y, 1e-5) << id;
    }
}

TEST(GraphLayout, SeedGroupsByKeyAreSortedByFirstId) {
    // Two singleton groups sit on rings 0.22 and 0.235 at angles 0 and pi; "m" < "z" by id.
    const std::vector<GraphNode> nodes = {node("z", {"b"}), node("m", {"a"})};
    // "z" is listed first on purpose: "m" must still take the first ring at 0.5 + 0.22 = 0.72, and
    // "z" the second at 0.5 - 0.235 = 0.265. Seeds therefore do not depend on the order in which
    // notes arrive.
    const Positions seeds = graph_layout::layout_seed_groups(refs(nodes), {}, ClusterMode::Tag);
    EXPECT_NEAR(seeds.at("m").x, 0.72f, 1e-5);
    EXPECT_NEAR(seeds.at("m").y, 0.5f, 1e-5);
    EXPECT_NEAR(seeds.at("z").x, 0.265f, 1e-5);
    EXPECT_NEAR(seeds.at("z").y, 0.5f, 1e-5);
}

TEST(GraphLayout, ExtraIdsReachedByLinksGetSeedsButNoForces) {
    const std::vector<GraphNode> nodes = {node("a")};
    const std::vector<GraphEdge> edges = {{"a", "ghost"}};
    const Positions all = graph_layout::compute_layout(refs(nodes), refs(edges), ClusterMode::Off);
    ASSERT_EQ(all.size(), 2u);
    const Positions seeds = graph_layout::layout_seed_groups(refs(nodes), refs(edges), ClusterMode::Off);
    // The points are compared exactly, without a tolerance, because the force steps must hand this
    // seed through untouched. Even a tiny pull along the link would fail here.
    EXPECT_EQ(all.at("ghost"), seeds.at("ghost"));
}

TEST(GraphLayout, SingleNoteStaysInTheCentre) {
    const std::vector<GraphNode> nodes = {node("only")};
    // A lone note ends at the exact middle, not at 0.72, where the first of two single-note groups
    // is seeded.
    const Positions p = graph_layout::compute_layout(refs(nodes), {}, ClusterMode::Off);
    EXPECT_FLOAT_EQ(p.at("only").x, 0.5f);
    EXPECT_FLOAT_EQ(p.at("only").y, 0.5f);
}

// A generated graph: about two links per note, every third note unlinked.
std::pair<std::vector<GraphNode>, std::vector<GraphEdge>> generated(std::size_t n) {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    // Everything derives from the index, without random numbers, so two calls with the same n
    // build equal graphs. Each third note carries one tag that is an empty string, which is not
    // the same input as an empty tag list.
    for (std::size_t i = 0; i < n; i++)
        nodes.push_back(node(quillery_test::cat("n", i), {i % 3 ? quillery_test::cat("t", i % 5) : ""}, quillery_test::cat("f", i % 4)));
    for (std::size_t i = 0; i < n; i++) {
        if (i % 3 == 0) continue;
        // Skipping multiples of three as a source above and as a target below is what keeps them
        // without links at both ends. With n = 60 and i = 1, j is 8 and k is 18: n1-n8 is added,
        // and n18 is refused because 18 is divisible by 3.
        const std::size_t j = (i * 7 + 1) % n, k = (i * 13 + 5) % n;
        if (j % 3) edges.push_back({nodes[i].id, nodes[j].id});
        if (k % 3) edges.push_back({nodes[i].id, nodes[k].id});
    }
    return {nodes, edges};
}

TEST(GraphLayout, DeterministicAndInsideTheClampedSquare) {
    // 60 notes take all pairs, 700 the grid on one thread, 3000 the grid on several threads.
    for (std::size_t n : {60u, 700u, 3000u}) {
        for (ClusterMode mode : {ClusterMode::Off, ClusterMode::Tag}) {
            auto [nodes, edges] = generated(n);
            const Positions a = graph_layout::compute_layout(refs(nodes), refs(edges), mode);
            const Positions b = graph_layout::compute_layout(refs(nodes), refs(edges), mode);
            ASSERT_EQ(a.size(), n);
            // Positions must be equal to the last bit, also when several threads share the work.
            // Adding up forces in an order that depends on thread timing would change the float
            // rounding and fail here.
            EXPECT_EQ(a, b) << n;
            for (const auto& [id, p] : a) {
                // The bounds are inclusive because a clamped note may sit right on the border.
                // ASSERT ends the test at the first note outside, which avoids thousands of
                // repeated failures.
                ASSERT_GE(p.x, 0.04f);
                ASSERT_LE(p.x, 0.96f);
                ASSERT_GE(p.y, 0.04f);
                ASSERT_LE(p.y, 0.96f);
            }
        }
    }
}

TEST(GraphLayout, GridLimitsRepulsionToNeighbouringCells) {
    // 65 notes: one far from a tight cluster of 64 at the other corner feels no push from them,
    // so it moves only under the centre pull, straight along the diagonal.
    std::vector<GraphNode> nodes;
    Positions start;
    for (int i = 0; i < 64; i++) {
        nodes.push_back(node(quillery_test::cat("c", i)));
        // The 64 notes form an 8 by 8 block with a step of 0.0005, from 0.9 to 0.9035 on each
        // axis, so all start at different points yet stay close together.
        start[quillery_test::cat("c", i)] = Point{0.9f + 0.0005f * static_cast<float>(i % 8), 0.9f + 0.0005f * static_cast<float>(i / 8)};
    }
    nodes.push_back(node("far"));
    start["far"] = Point{0.1f, 0.1f};
    // The start positions are passed in directly instead of coming from the seeding, since the
    // test needs exact control over who is near whom.
    const Positions grid = graph_layout::layout_force_directed(refs(nodes), {}, ClusterMode::Off, start);
    EXPECT_FLOAT_EQ(grid.at("far").x, grid.at("far").y);
    EXPECT_GT(grid.at("far").x, 0.1f);
    // With 64 notes (all pairs) the same far note is pushed by the cluster as well.
    nodes.erase(nodes.begin());
    // The first note is "c0", so its start point goes with it and both inputs keep the same ids.
    // That leaves 63 cluster notes and "far", 64 in all.
    start.erase("c0");
    const Positions pairs = graph_layout::layout_force_directed(refs(nodes), {}, ClusterMode::Off, start);
    // The cluster lies towards larger x, so its push drives "far" back to smaller x against the
    // centre pull. iteration_count gives 50 for both 64 and 65 notes, so the gap does not come
    // from a different number of steps.
    EXPECT_LT(pairs.at("far").x, grid.at("far").x);
}

TEST(GraphLayout, FitZoom) {
    auto fit = [](std::vector<Point> points) {
        Positions p;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < points.size(); i++) {
            ids.push_back(quillery_test::cat("n", i));
            p[ids.back()] = points[i];
        }
        // The views point into the strings of ids, so they are made only after that vector has
        // stopped growing; a reallocation would move short strings and leave earlier views
        // dangling.
        std::vector<std::string_view> views(ids.begin(), ids.end());
        // An id without a position must be passed over, neither failing the lookup nor widening
        // the box.
        views.push_back("without-point");
        return graph_layout::fit_view(views, p);
    };
    auto one_point = fit({{0.3f, 0.6f}, {0.3f, 0.6f}});
    ASSERT_TRUE(one_point);
    EXPECT_FLOAT_EQ(one_point->zoom, 3.5f);  // 1 / (0.08 * 1.15) = 10.87, clamped
    // The pan brings the middle of the box to the middle of the canvas: 0.5 - 0.3 = 0.2 across and
    // 0.5 - 0.6 = -0.1 down.
    EXPECT_NEAR(one_point->pan.x, 0.2f, 1e-6);
    EXPECT_NEAR(one_point->pan.y, -0.1f, 1e-6);
    auto whole = fit({{0.04f, 0.04f}, {0.96f, 0.96f}});
    // The extent is 0.92, and 1 / (0.92 * 1.15) is about 0.945. The box is already centred, so the
    // pan stays at zero.
    EXPECT_NEAR(whole->zoom, 0.945f, 0.001f);
    EXPECT_NEAR(whole->pan.x, 0.0f, 1e-6);
    auto wide = fit({{0.1f, 0.5f}, {0.9f, 0.52f}});
    // The larger extent sets the zoom: the width is 0.8 and the height only 0.02, so the width has
    // to fit.
    EXPECT_NEAR(wide->zoom, 1.0f / (0.8f * 1.15f), 1e-5);
    // The list is not quite empty, as the helper still adds its id without a position. No usable
    // point gives no view, rather than a default one.
    EXPECT_FALSE(fit({}));
}

TEST(GraphLayout, ClusterCycle) {
    EXPECT_EQ(graph_layout::next_cluster_mode(ClusterMode::Off), ClusterMode::Tag);
    EXPECT_EQ(graph_layout::next_cluster_mode(ClusterMode::Tag), ClusterMode::Folder);
    EXPECT_EQ(graph_layout::next_cluster_mode(ClusterMode::Folder), ClusterMode::Off);
}

// ---- Canvas decisions ------------------------------------------------------------------------

TEST(GraphView, ScreenMapping) {
    // Canvas at (100, 50), 400 x 200: the unit square stretches to it and zoom scales about its centre.
    const Point origin{100, 50}, size{400, 200};
    // A pan is a fraction of the canvas, not pixels: 0.25 across 400 moves the point by 100. The
    // corner (1, 1) at zoom 2 gives 100 + 400 * (0.5 + 0.5 * 2) = 700, beyond the right edge at
    // 500, so results are not clipped to the canvas.
    struct Case {
        Point p, pan;
        float zoom;
        Point screen;
    } cases[] = {
        {{0.5f, 0.5f}, {0, 0}, 1, {300, 150}},  {{0, 0}, {0, 0}, 1, {100, 50}},
        {{1, 1}, {0, 0}, 2, {700, 350}},        {{0.5f, 0.5f}, {0.25f, -0.5f}, 1, {400, 50}},
        {{0.75f, 0.25f}, {0, 0}, 0.5f, {350, 125}},
    };
    for (const Case& c : cases) {
        const Point s = graph_view::to_screen(c.p, origin, size, c.pan, c.zoom);
        EXPECT_FLOAT_EQ(s.x, c.screen.x);
        EXPECT_FLOAT_EQ(s.y, c.screen.y);
    }
}

TEST(GraphView, RadiusWheelAndLabels) {
    // The radius is 14 plus 1.2 per link, counting at most 8 links, times the zoom held between
    // 0.7 and 1.6. One link at zoom 1.2 gives 15.2 * 1.2 = 18.24; zoom 0.5 gives 14 * 0.7 = 9.8
    // and zoom 2 gives 14 * 1.6 = 22.4.
    const std::tuple<float, std::uint32_t, float> radii[] = {
        {1, 0, 14}, {1, 3, 17.6f}, {1, 8, 23.6f}, {1, 40, 23.6f}, {0.5f, 0, 9.8f}, {2, 0, 22.4f}, {1.2f, 1, 18.24f}};
    for (auto [zoom, degree, r] : radii) EXPECT_NEAR(graph_view::node_radius(zoom, degree), r, 1e-4) << zoom << " " << degree;

    // A wheel delta of 50 adds 50 * 0.0015 = 0.075 to a zoom of 1.
    EXPECT_NEAR(graph_view::wheel_zoom(1, 50), 1.075f, 1e-6);
    float z = 1;
    // Far more steps than needed are taken so that the value rests on its limit. The second loop
    // starts from the upper limit and must still be able to leave it.
    for (int i = 0; i < 200; i++) z = graph_view::wheel_zoom(z, 120);
    EXPECT_FLOAT_EQ(z, 3.5f);
    for (int i = 0; i < 200; i++) z = graph_view::wheel_zoom(z, -120);
    EXPECT_FLOAT_EQ(z, 0.35f);

    // A label keeps 18 characters up to zoom 1.2 and 28 at 1.25, and the ellipsis comes on top of
    // that. Characters count, not bytes: the accented letters take two bytes each, so cutting at
    // 18 bytes would end the long title four characters too early.
    const std::string eighteen = "abcdefghijklmnopqr";
    const std::string long_title = "Ünïcödé title that is long enough";
    struct Case {
        std::string title;
        float zoom;
        std::string label;
    } labels[] = {
        {eighteen, 1, eighteen},
        {eighteen + "s", 1.2f, eighteen + "…"},
        {long_title, 1.25f, "Ünïcödé title that is long e…"},
        {long_title, 1.0f, "Ünïcödé title that…"},
    };
    for (const Case& c : labels) EXPECT_EQ(graph_view::label_text(c.title, c.zoom), c.label);
    // The label size follows the zoom only between 0.85 and 1.25, so text stays readable when
    // zoomed out and does not swell when zoomed in.
    EXPECT_FLOAT_EQ(graph_view::label_font_size(0.5f), 11 * 0.85f);
    EXPECT_FLOAT_EQ(graph_view::label_font_size(3), 11 * 1.25f);
}

// a -> b -> c, and d alone; each case lists which notes come out dimmed, neighbours, on the path,
// and which links are on the path and touch the highlight.
TEST(GraphView, FrameMarksFollowHighlightFilterAndPath) {
    const std::vector<GraphNode> nodes{{"a", "A", {}, ""}, {"b", "B", {}, ""}, {"c", "C", {}, ""}, {"d", "D", {}, ""}};
    const std::vector<GraphEdge> edges{{"a", "b"}, {"b", "c"}};
    std::vector<const GraphNode*> np;
    for (const GraphNode& n : nodes) np.push_back(&n);
    std::vector<const GraphEdge*> ep;
    for (const GraphEdge& e : edges) ep.push_back(&e);
    // These are the positions of each link's ends in the note list and have to agree with the ids
    // above: link 0 joins notes 0 and 1, link 1 joins notes 1 and 2.
    const std::vector<std::int32_t> src{0, 1}, dst{1, 2};
    struct Case {
        const char* name;
        std::optional<std::string_view> highlight;
        // The first case sets this without a highlight and expects no dimming, so the flag has an
        // effect only together with a highlighted note.
        bool focus_dim;
        std::vector<char> match;  // empty: no filter
        std::vector<std::string> path;
        std::string dimmed, neighbours, on_path;  // one letter per note
        std::string edges_on_path, edges_touching;  // one digit per link
    };
    const std::vector<Case> cases{
        {"nothing", std::nullopt, true, {}, {}, "", "", "", "", ""},
        {"highlight without dimming", "b", false, {}, {}, "", "ac", "", "", "01"},
        {"highlight dims the rest", "b", true, {}, {}, "d", "ac", "", "", "01"},
        {"highlight at a link's start", "a", true, {}, {}, "cd", "b", "", "", "0"},
        {"filter dims what does not match", std::nullopt, false, {1, 0, 0, 1}, {}, "bc", "", "", "", ""},
        {"path dims the rest; consecutive ends only", std::nullopt, false, {}, {"a", "b"}, "cd", "", "ab", "0", ""},
        {"path either way round", std::nullopt, false, {}, {"c", "b", "a"}, "d", "", "abc", "01", ""},
    };
    for (const Case& c : cases) {
        graph_view::MarkInputs in;
        in.nodes = np;
        in.edges = ep;
        in.edge_source = src;
        in.edge_target = dst;
        in.highlight = c.highlight;
        // Filtering is a flag of its own because an empty match list cannot tell "no filter" from
        // "no notes"; this table uses the empty list for "no filter".
        in.filtering = !c.match.empty();
        in.match = c.match;
        in.path = c.path;
        in.focus_dim = c.focus_dim;
        const graph_view::FrameMarks marks(in);
        std::string dimmed, neighbours, on_path, edges_on_path, edges_touching;
        for (std::size_t i = 0; i < nodes.size(); i++) {
            // Open note, keyboard focus and cluster colour are left out here, so the states
            // collected below come from the marks alone.
            const graph_view::NodeState ns = marks.node_state(i, std::nullopt, std::nullopt, false, {});
            // The dimming can be asked for in two ways, and both have to agree for each note or
            // different parts of the drawing would contradict each other.
            EXPECT_EQ(ns.dimmed, marks.dimmed(i)) << c.name;
            // Ids are single letters appended in list order, so the expected strings must be
            // written in that order too: the path c, b, a is expected as "abc".
            if (ns.dimmed) dimmed += nodes[i].id;
            if (ns.neighbour) neighbours += nodes[i].id;
            if (ns.on_path) on_path += nodes[i].id;
            // The flag is tested first because the match list is empty in cases without a filter,
            // and indexing it would read out of bounds.
            EXPECT_EQ(ns.match, in.filtering && c.match[i]) << c.name;
            EXPECT_EQ(ns.highlight, c.highlight && nodes[i].id == *c.highlight) << c.name;
        }
        for (std::size_t e = 0; e < edges.size(); e++) {
            const graph_view::EdgeState es = marks.edge_state(e);
            if (es.on_path) edges_on_path += std::to_string(e);
            if (es.touches_highlight) edges_touching += std::to_string(e);
            // This is set for links off the path as well; it tells the stroke choice that a path
            // is being shown, so that the others can fade.
            EXPECT_EQ(es.path_shown, !c.path.empty()) << c.name;
            EXPECT_EQ(es.focus_dim, c.focus_dim && c.highlight.has_value()) << c.name;
        }
        EXPECT_EQ(dimmed, c.dimmed) << c.name;
        EXPECT_EQ(neighbours, c.neighbours) << c.name;
        EXPECT_EQ(on_path, c.on_path) << c.name;
        EXPECT_EQ(edges_on_path, c.edges_on_path) << c.name;
        EXPECT_EQ(edges_touching, c.edges_touching) << c.name;
    }
    // A link's end that matches the filter shows on the link; the open note and the keyboard
    // focus come from the page.
    graph_view::MarkInputs in;
    in.nodes = np;
    in.edges = ep;
    in.edge_source = src;
    in.edge_target = dst;
    // Only "c" matches. It is the target of link 1 and no end of link 0, so the two links must
    // give different answers.
    const std::vector<char> match{0, 0, 1, 0};
    in.filtering = true;
    in.match = match;
    const graph_view::FrameMarks marks(in);
    EXPECT_FALSE(marks.edge_state(0).an_end_matches);
    EXPECT_TRUE(marks.edge_state(1).an_end_matches);
    const graph_view::NodeState ns = marks.node_state(1, std::string("b"), std::string("b"), true, {0x123456});
    EXPECT_TRUE(ns.open && ns.focus && ns.clustered);
    EXPECT_EQ(ns.cluster_color, (graph_view::Rgba{0x123456}));
}

TEST(GraphView, HitTestTakesTheNearestWithinRadiusPlusSix) {
    using graph_view::HitTarget;
    // A target whose flag is false cannot be hit but keeps its slot: the hits on the last target
    // return 3, its index in the full list.
    const std::vector<HitTarget> targets = {
        {true, {100, 100}, 14},  // 0
        {true, {110, 100}, 14},  // 1: overlaps 0
        {false, {200, 200}, 14},
        {true, {300, 100}, 14},  // 3
    };
    struct Case {
        Point pointer;
        std::optional<std::size_t> hit;
    } cases[] = {
        {{103, 100}, 0},            // nearer to 0 although 1 is later
        {{108, 100}, 1},
        {{105, 100}, 0},            // a tie: the earlier one
        {{300 + 14 + 5, 100}, 3},   // 5 points outside the circle still hits
        {{300 + 14 + 6, 100}, 3},   // exactly radius + 6
        {{300 + 14 + 7, 100}, std::nullopt},
        {{200, 200}, std::nullopt},  // no point, no hit
    };
    // Where circles overlap, the distance to the centre decides, not the drawing order. At x = 103
    // the distances are 3 and 7, so target 0 wins; at 105 both are 5 and the earlier one is kept.
    // The reach is inclusive, so 14 + 6 = 20 still hits.
    for (const Case& c : cases) EXPECT_EQ(graph_view::hit_test(targets, c.pointer), c.hit) << c.pointer.x;
}

TEST(GraphView, NearestInDirection) {
    Positions p;
    p["focus"] = {0.5f, 0.5f};
    p["right"] = {0.55f, 0.5f};                                  // unlinked, straight right, close
    // Screen y grows downwards, so subtracting the sine puts this note above the focus. At 80
    // degrees it lies only about 0.05 to the right, just enough to count as being in that
    // direction.
    p["linked"] = {0.5f + 0.3f * std::cos(1.3963f), 0.5f - 0.3f * std::sin(1.3963f)};  // 80 degrees off, far
    p["left"] = {0.2f, 0.5f};
    // The link runs towards the focus note, so the test also shows that the preference for linked
    // notes ignores link direction.
    const std::vector<GraphEdge> edges = {{"linked", "focus"}};
    const auto e = refs(edges);
    // The focus note itself and an id without a position are among the candidates; neither may be
    // returned.
    std::vector<std::string_view> candidates = {"focus", "right", "linked", "left", "nowhere"};
    const std::optional<std::string> focus = "focus";
    // The link outweighs both distance and angle here: "right" is 0.05 away and straight ahead,
    // while "linked" is 0.3 away and almost at a right angle.
    EXPECT_EQ(graph_view::nearest_in_direction(focus, candidates, p, e, {1, 0}), "linked");
    EXPECT_EQ(graph_view::nearest_in_direction(focus, candidates, p, e, {-3, 0}), "left");  // the length is ignored
    // "left" and "right" are exactly level with the focus, so they have no downward part, and
    // "linked" is above. Being at a right angle is not enough to qualify.
    EXPECT_EQ(graph_view::nearest_in_direction(focus, candidates, p, e, {0, 1}), std::nullopt);  // nothing below
    EXPECT_EQ(graph_view::nearest_in_direction(std::nullopt, candidates, p, e, {1, 0}), std::nullopt);
    EXPECT_EQ(graph_view::nearest_in_direction(std::string("nowhere"), candidates, p, e, {1, 0}), std::nullopt);
    // Without the link the closer note straight ahead wins.
    EXPECT_EQ(graph_view::nearest_in_direction(focus, candidates, p, {}, {1, 0}), "right");
}

TEST(GraphView, KeyboardFocusRules) {
    const std::vector<std::string_view> candidates = {"a", "b", "c", "d"};
    // Degrees run parallel to the candidates, one per position. "b" and "c" tie at 3, which the
    // last case needs to show which of equals is taken.
    const std::vector<std::uint32_t> degrees = {1, 3, 3, 0};
    struct Case {
        std::optional<std::string> focus, open;
        bool filtering;
        std::optional<std::string> result;
    } cases[] = {
        {"c", "a", false, "c"},                       // a candidate focus stays
        {"gone", "a", false, "a"},                    // else the open note
        {"gone", "elsewhere", true, "a"},             // else, filtering, the first candidate
        {std::nullopt, std::nullopt, false, "c"},     // else the highest degree, the last of equals
    };
    for (const Case& c : cases) {
        std::optional<std::string> focus = c.focus;
        // The function changes the focus in place, hence the copy of the table's value. The third
        // case gives "a" and not "c", so while filtering the list order goes before the degree.
        graph_view::ensure_kbd_focus(focus, candidates, degrees, c.open, c.filtering);
        EXPECT_EQ(focus, c.result);
    }
    std::optional<std::string> focus = "a";
    // With no candidates the focus is cleared even though one was set, so it cannot stay on a note
    // that is no longer listed.
    graph_view::ensure_kbd_focus(focus, {}, {}, std::nullopt, false);
    EXPECT_EQ(focus, std::nullopt);

    // Tab wraps at both ends: forward from "d" gives "a", and with the last argument true,
    // backward from "a" gives "d". An empty list yields no focus.
    EXPECT_EQ(graph_view::tab_focus(std::string("d"), candidates, false), "a");
    EXPECT_EQ(graph_view::tab_focus(std::string("a"), candidates, true), "d");
    EXPECT_EQ(graph_view::tab_focus(std::string("b"), candidates, false), "c");
    EXPECT_EQ(graph_view::tab_focus(std::string("b"), {}, false), std::nullopt);
}

TEST(GraphView, KeyOrder) {
    using graph_view::CanvasKey;
    using K = graph_view::KeysPressed;
    // Keys pressed in the same frame are settled by a fixed order, Escape, Enter, Tab, Left,
    // Right, Up, Down. The rows that leave later keys set show that one action is chosen and the
    // rest dropped.
    struct Case {
        K keys;
        CanvasKey key;
    } cases[] = {
        {K{true, true, true, true, true, true, true}, CanvasKey::Escape},
        {K{false, true, true, true, false, false, false}, CanvasKey::Enter},
        {K{false, false, true, true, false, false, false}, CanvasKey::Tab},
        {K{false, false, false, true, true, true, true}, CanvasKey::Left},
        {K{false, false, false, false, true, true, false}, CanvasKey::Right},
        {K{false, false, false, false, false, true, true}, CanvasKey::Up},
        {K{false, false, false, false, false, false, true}, CanvasKey::Down},
        {K{}, CanvasKey::None},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_view::first_key(c.keys), c.key);
    // Up is negative y because the directions use screen coordinates, the same as the search for
    // the nearest note.
    EXPECT_EQ(graph_view::key_direction(CanvasKey::Up), (Point{0, -1}));
    EXPECT_EQ(graph_view::key_direction(CanvasKey::Right), (Point{1, 0}));
}

TEST(GraphView, EdgeStrokes) {
    using graph_view::EdgeState;
    using graph_view::Rgba;
    using graph_view::Stroke;
    // The rows run by precedence. A link on the path beats the highlight, and the highlight beats
    // focus dimming, but while a path is shown a link off it fades to alpha 40 even if it touches
    // the highlight. Under a filter one matching end is enough to keep the full colour.
    struct Case {
        EdgeState e;
        Stroke stroke;
    } cases[] = {
        {{.on_path = true, .path_shown = true, .touches_highlight = true}, {2.6f, Rgba{0x5EEAD4}}},
        {{.touches_highlight = true, .focus_dim = true}, {2.0f, Rgba{0xD4A5E8}}},
        {{.path_shown = true, .touches_highlight = true}, {1.0f, Rgba{0x262626, 40}}},
        {{.focus_dim = true}, {1.0f, Rgba{0x262626, 40}}},
        {{.filter_active = true}, {1.0f, Rgba{0x262626, 40}}},
        {{.filter_active = true, .an_end_matches = true}, {1.0f, Rgba{0x262626}}},
        {{}, {1.0f, Rgba{0x262626}}},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_view::edge_stroke(c.e), c.stroke);
}

TEST(GraphView, NodeFillsOutlinesHalosAndLabels) {
    using graph_view::NodeState;
    using graph_view::Rgba;
    using graph_view::Stroke;
    const Rgba cluster{0xFBBF24};
    // States overlap, so the rows fix which one wins: path over open, open over match. Dimming
    // suppresses the cluster colour entirely. A focused note that is dimmed keeps its focus
    // outline, so the keyboard position stays visible, but loses its halo and label.
    struct Case {
        NodeState n;
        Rgba fill;
        Stroke outline;
        bool halo;
        bool label;  // at degree 0
    } cases[] = {
        {{.on_path = true, .open = true}, {0x5EEAD4, 89}, {2.4f, {0x5EEAD4}}, true, true},
        {{.open = true}, {0x1A1224}, {2.2f, {0xD4A5E8}}, true, true},
        {{.highlight = true}, {0x1A1224}, {2.2f, {0xD4A5E8}}, true, true},
        {{.open = true, .match = true}, {0x1A1224}, {2.2f, {0xD4A5E8}}, true, true},
        {{.match = true}, {0x121212}, {2.0f, {0xD4A5E8}}, true, true},
        {{.neighbour = true}, {0x121212}, {1.6f, {0xE9D5FF}}, false, true},
        {{.focus = true}, {0x0A0A0A}, {2.4f, {0x5EEAD4}}, true, true},
        {{.focus = true, .dimmed = true}, {0x0A0A0A, 50}, {2.4f, {0x5EEAD4}}, false, false},
        {{.dimmed = true, .clustered = true, .cluster_color = cluster}, {0x0A0A0A, 50}, {1.0f, {0x262626, 45}}, false, false},
        {{.clustered = true, .cluster_color = cluster}, {0xFBBF24, 55}, {1.6f, cluster}, false, false},
        {{}, {0x0A0A0A}, {1.0f, {0x262626}}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph_view::node_fill(c.n), c.fill);
        EXPECT_EQ(graph_view::node_outline(c.n), c.outline);
        EXPECT_EQ(graph_view::node_has_halo(c.n), c.halo);
        EXPECT_EQ(graph_view::node_has_label(c.n, 0), c.label);
    }
    // Three links earn a plain note its label where zero links do not, and dimming takes it away
    // again whatever the degree.
    EXPECT_TRUE(graph_view::node_has_label(NodeState{}, 3));
    EXPECT_FALSE(graph_view::node_has_label(NodeState{.dimmed = true}, 3));
    // The label colour has a precedence too: the path colour wins over open, and a match wins over
    // being a neighbour.
    EXPECT_EQ(graph_view::label_color(NodeState{.on_path = true, .open = true}), Rgba{0x5EEAD4});
    EXPECT_EQ(graph_view::label_color(NodeState{.match = true, .neighbour = true}), Rgba{0xD4A5E8});
    EXPECT_EQ(graph_view::label_color(NodeState{.neighbour = true}), Rgba{0xFAFAFA});
    EXPECT_EQ(graph_view::label_color(NodeState{}), Rgba{0x949494});
    EXPECT_EQ(graph_view::with_alpha(Rgba{0x262626}, 45), (Rgba{0x262626, 45}));
}

// The remainder by 8 is the low three bits of the hash, which index the palette: the last digit 2
// gives 2, and f, which is 15, gives 7. A change to the hash would therefore recolour clusters as
// well.
TEST(GraphView, ClusterColoursComeFromTheKeyHash) {
    // 0x167dd275011bc9d2 % 8 == 2, 0x30406ea523c53def % 8 == 7.
    EXPECT_EQ(graph_view::cluster_color("untagged"), graph_view::Rgba{0xFBBF24});
    EXPECT_EQ(graph_view::cluster_color(""), graph_view::Rgba{0xC4B5FD});
}

TEST(GraphView, FilterMatches) {
    const GraphNode tagged = node("1", {"work"}, "", "Plan");
    const GraphNode foldered = node("2", {}, "Projects/work", "Other");
    const GraphNode neither = node("3", {"home"}, "Ärchiv", "Ümlaut Title");
    // One query finds a note by its tag and the next by its folder, while the title cases follow
    // below. Query and fields are both folded, and the query is trimmed first.
    EXPECT_TRUE(graph_view::node_matches(tagged, "Work"));
    EXPECT_TRUE(graph_view::node_matches(foldered, " Work "));
    EXPECT_FALSE(graph_view::node_matches(neither, "Work"));
    EXPECT_TRUE(graph_view::node_matches(neither, "ümlaut"));  // full Unicode lower case
    EXPECT_TRUE(graph_view::node_matches(neither, "ÄRCH"));
    // A blank query matches each note it is asked about, which goes with filter_active reporting
    // that no filter is on.
    EXPECT_TRUE(graph_view::node_matches(neither, "   "));
    EXPECT_FALSE(graph_view::filter_active(" \t "));
    EXPECT_TRUE(graph_view::filter_active(" x "));

    // The haystack the worker searches answers as the test does, note by note: also a query that
    // would straddle two fields, and one holding a NUL (only a field holding it can match).
    const GraphNode with_nul = node("4", {std::string("a\0b", 3)}, "", "Nul");
    const std::vector<GraphNode> all = {tagged, foldered, neither, with_nul};
    const graph_view::FilterHay hay(all);
    // "lanwork" would be found if the title "Plan" and the tag "work" were joined with nothing
    // between them. The lone NUL would hit other notes if a separator byte in the haystack could
    // be matched.
    for (const std::string& q : std::vector<std::string>{"Work", " work ", "ümlaut", "ÄRCH", "   ", "plan", "lanwork", "title", "zzz", "u",
                                std::string("a\0b", 3), std::string("\0", 1)}) {
        const std::vector<char> got = hay.matches(q);
        ASSERT_EQ(got.size(), all.size());
        for (std::size_t i = 0; i < all.size(); i++)
            EXPECT_EQ(got[i] != 0, graph_view::node_matches(all[i], q)) << "query '" << q << "', note " << i;
    }
}

TEST(GraphView, ExportOutlineText) {
    const std::vector<GraphNode> nodes = {node("a", {}, "", "Alpha"), node("b", {"work", "#Deep Dive"}, "Projects/x", "Beta"),
                                          node("c", {"home"}, "Home", "Gamma")};
    // The link to "ghost" is left out of the export because that id has no note to name, while the
    // self-link on "b" is kept.
    const std::vector<GraphEdge> edges = {{"a", "b"}, {"b", "c"}, {"c", "ghost"}, {"b", "b"}};
    // Notes and links come out in input order, links by title rather than id. An empty folder is
    // written as root, tags keep their # and their case, and a note without tags gets no
    // separating dot.
    EXPECT_EQ(graph_view::export_outline_text(refs(nodes), refs(edges), ""),
              "# Graph export\n\n## Notes\n"
              "- [[Alpha]] (`root`)\n"
              "- [[Beta]] (`Projects/x` · work, #Deep Dive)\n"
              "- [[Gamma]] (`Home` · home)\n"
              "\n## Links\n"
              "- [[Alpha]] → [[Beta]]\n"
              "- [[Beta]] → [[Gamma]]\n"
              "- [[Beta]] → [[Beta]]\n");
    // A filter keeps the matching notes and only the links between two of them.
    EXPECT_EQ(graph_view::export_outline_text(refs(nodes), refs(edges), " WORK "),
              "# Graph export\n\n## Notes\n"
              "- [[Beta]] (`Projects/x` · work, #Deep Dive)\n"
              "\n## Links\n"
              "- [[Beta]] → [[Beta]]\n");
    // Both headings are written even when there is nothing under them, so the outline keeps its
    // shape.
    EXPECT_EQ(graph_view::export_outline_text({}, {}, ""), "# Graph export\n\n## Notes\n\n## Links\n");
}

TEST(GraphView, SuggestedLensNames) {
    // A filter that is not blank gives the name, trimmed and cut to 24 characters with no
    // ellipsis, and goes before the cluster mode. Cutting at 24 bytes would leave only 12 of the
    // two-byte letters.
    struct Case {
        std::string filter;
        ClusterMode mode;
        std::string name;
    } cases[] = {
        {"", ClusterMode::Off, "Lens"},
        {"  ", ClusterMode::Tag, "By tag"},
        {"", ClusterMode::Folder, "By folder"},
        {"  work  ", ClusterMode::Folder, "work"},
        {"abcdefghijklmnopqrstuvwxyz", ClusterMode::Off, "abcdefghijklmnopqrstuvwx"},
        // 24 scalar values, not bytes: each of these letters is two bytes long.
        {"ääääääääääääääääääääääääää", ClusterMode::Off, "ääääääääääääääääääääääää"},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_view::suggested_lens_name(c.filter, c.mode), c.name);
}

TEST(GraphView, NeighboursAndPathPairs) {
    const std::vector<GraphEdge> edges = {{"a", "b"}, {"c", "a"}, {"a", "a"}, {"b", "c"}};
    const auto n = graph_view::neighbors_of("a", refs(edges));
    // Links count from either end, and the self-link makes "a" a neighbour of itself.
    EXPECT_EQ(n, (graph_view::IdSet{"b", "c", "a"}));
    EXPECT_EQ(graph_view::neighbors_of("b", refs(edges)), (graph_view::IdSet{"a", "c"}));
    const std::vector<std::string> path = {"x", "y", "z"};
    const auto pairs = graph_view::path_edge_pairs(path);
    // Three notes give two consecutive pairs; x and z are not joined. The keys keep the order of
    // the path, so code that accepts a link in either direction has to look up both orders.
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(pairs.count(graph_view::pair_key("x", "y")));
    EXPECT_FALSE(pairs.count(graph_view::pair_key("y", "x")));
}

}  // namespace

TEST(GraphView, ToolbarPlacesRightToLeftAndWrapsInsideTheRow) {
    struct Case {
        std::vector<float> widths;
        float first_left, left, right;
        std::vector<graph_view::ToolbarPlace> places;
    };
    const std::vector<Case> cases = {
        // Everything fits beside the title: the first control hugs the right edge.
        {{20, 10, 30}, 0, 0, 100, {{80, 0}, {66, 0}, {32, 0}}},
        // The third crosses the first row's limit: it starts a row of its own at the right edge.
        {{20, 10, 30}, 50, 0, 100, {{80, 0}, {66, 0}, {70, 1}}},
        // Not even the first fits beside the title: the whole toolbar goes below.
        {{60}, 50, 0, 100, {{40, 1}}},
        // A control wider than a whole row keeps its left edge at the row's left.
        {{150, 10}, 0, 0, 100, {{0, 0}, {90, 1}}},
    };
    for (const Case& c : cases) {
        // The last argument is the gap. The first case runs 100 - 20 = 80, then 80 - 4 - 10 = 66,
        // then 66 - 4 - 30 = 32. With the first row's limit at 50, that 32 would cross it, so the
        // control moves to row 1 at 100 - 30 = 70. Places come back in the order of the widths.
        const auto got = graph_view::place_right_to_left(c.widths, c.first_left, c.left, c.right, 4);
        ASSERT_EQ(got.size(), c.places.size());
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_FLOAT_EQ(got[i].x, c.places[i].x) << i;
            EXPECT_EQ(got[i].row, c.places[i].row) << i;
        }
    }
}
