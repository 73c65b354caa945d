// The sidebar filter's search without a window: the typed text asked of the index on a worker,
// the hits shown in the note list's order, the last ones kept until the newest arrive.
#include <gtest/gtest.h>

#include <chrono>

#include "sidebar_filter.hpp"
#include "vault_fixture.hpp"

using namespace ulvo_quillery;
using quillery_core::NoteSummary;

namespace {

// Keeps the order of the rows, so comparing its result checks the order of the notes as well as
// which ones are there.
std::vector<std::string> ids_of(const std::vector<NoteSummary>& rows) {
    std::vector<std::string> out;
    for (const NoteSummary& r : rows) out.push_back(r.id);
    return out;
}

TEST(SidebarFilter, HitsAreShownInTheListsOrder) {
    std::vector<NoteSummary> list;
    for (const char* id : {"a", "b", "c", "d"}) list.push_back({id, std::string("Title ") + id, "", {}, ""});
    struct Case {
        const char* name;
        sidebar_filter::Hits hits;
        std::vector<std::string> shown;
    };
    // An empty hit list and `std::nullopt` are different answers: the first means that nothing
    // matched and shows no rows, the second that the search failed and shows the whole list. Hits
    // c, a come out as a, c because the list decides the order, and x is dropped because no row
    // has that id.
    const std::vector<Case> cases = {
        {"hits in another order", std::vector<std::string>{"c", "a"}, {"a", "c"}},
        {"a hit not in the list", std::vector<std::string>{"x", "b"}, {"b"}},
        {"no hits", std::vector<std::string>{}, {}},
        {"a failed search hides nothing", std::nullopt, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids_of(sidebar_filter::merge_hits(list, c.hits)), c.shown) << c.name;
    EXPECT_EQ(sidebar_filter::search_hits(nullptr, "anything"), std::nullopt) << "no index: a failed search";
}

TEST(SidebarFilter, TheTypedTextIsSearchedOnTheWorkerAndTheLastHitsStayUntilTheNewestArrive) {
    quillery_test::TempVault v;
    v.add("n1", "First note", "alpha words");
    v.add("n2", "Runbook deploy", "deploy steps");
    v.add("n3", "Second runbook", "deploy again and alpha");
    const std::vector<NoteSummary> list = quillery_core::list_note_summaries_from_vault(v.vault, quillery_core::NoteSort::Title);
    ASSERT_EQ(ids_of(list), (std::vector<std::string>{"n1", "n2", "n3"}));

    // One cache serves all the cases, so each search starts with the hits of the one before it,
    // and the order of the cases matters.
    sidebar_filter::FilterCache cache;
    struct Case {
        std::string text;
        std::vector<std::string> shown;
    };
    // Spaces around the text do not count, and two words need not stand together: "runbook deploy"
    // also finds n3, with one word in its title and the other in its body.
    const std::vector<Case> cases = {
        {"", {"n1", "n2", "n3"}},
        {"deploy", {"n2", "n3"}},
        {"  alpha  ", {"n1", "n3"}},
        {"   ", {"n1", "n2", "n3"}},
        {"runbook deploy", {"n2", "n3"}},
        {"nothing-like-it", {}},
    };
    std::vector<std::string> last = ids_of(list);  // before the first hits: the whole list
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> asked = ids_of(sidebar_filter::shown_notes(cache, v.root, list, 0, c.text));
        if (sidebar_filter::filter_query(c.text).empty()) {
            EXPECT_EQ(asked, c.shown) << "a blank filter shows the list at once";
            EXPECT_FALSE(sidebar_filter::pending(cache, c.text));
            // `last` keeps its value here: after the blank text, the call for "runbook deploy" is
            // still expected to show n1 and n3, the hits of "alpha".
            continue;
        }
        ASSERT_TRUE(cache.runner);
        // A quick worker may have answered before the asking call looked: then that call took them.
        const bool arrived_at_once = cache.arrived;
        ASSERT_TRUE(cache.runner->wait_idle(std::chrono::seconds(60)));
        if (!arrived_at_once) {
            EXPECT_EQ(asked, last) << "the last hits stay until the newest arrive";
        }
        // Waiting only lets the worker finish; it is this second call with the same text that
        // takes the hits into the cache.
        EXPECT_EQ(ids_of(sidebar_filter::shown_notes(cache, v.root, list, 0, c.text)), c.shown);
        EXPECT_TRUE(arrived_at_once || cache.arrived);
        EXPECT_FALSE(sidebar_filter::pending(cache, c.text));
        last = c.shown;
    }

    // The same text over the same list is not searched again; a new list is.
    const std::uint64_t generation = cache.shown_generation;
    // The cache last held the hits of "nothing-like-it", so "deploy" is one new search. Its hits
    // raise the generation by one, and the repeated calls leave it there.
    sidebar_filter::shown_notes(cache, v.root, list, 0, "deploy");
    ASSERT_TRUE(cache.runner->wait_idle(std::chrono::seconds(60)));
    sidebar_filter::shown_notes(cache, v.root, list, 0, "deploy");
    sidebar_filter::shown_notes(cache, v.root, list, 0, "deploy");
    EXPECT_EQ(cache.shown_generation, generation + 1);
    v.add("n4", "Deploy checklist", "deploy");
    const std::vector<NoteSummary> grown = quillery_core::list_note_summaries_from_vault(v.vault, quillery_core::NoteSort::Title);
    // The number passed with the list goes from 0 to 1 along with the grown list, while the text
    // stays the same. By title, "Deploy checklist" comes before the other notes, so n4 leads the
    // hits.
    sidebar_filter::shown_notes(cache, v.root, grown, 1, "deploy");
    ASSERT_TRUE(cache.runner->wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(ids_of(sidebar_filter::shown_notes(cache, v.root, grown, 1, "deploy")), (std::vector<std::string>{"n4", "n2", "n3"}));
}

}  // namespace
