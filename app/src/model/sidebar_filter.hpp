// The sidebar filter's search: the query made of the typed text, the search handed to a worker
// (query_runner), and its hits merged into the note list. The frame never waits for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery_core/index.hpp"
#include "query_runner.hpp"

namespace ulvo_quillery::sidebar_filter {

// Ids of a search's hits; none when the search failed (the list then shows every note).
using Hits = std::optional<std::vector<std::string>>;

// The filter's hits, searched on a worker again only when the filter text or the note list
// changes; the list shows the last hits until the newest arrive.
struct FilterCache {
    std::string query;  // trimmed text of the shown hits
    std::vector<quillery_core::NoteSummary> shown;
    std::uint64_t shown_generation = 0;  // a new number (process-wide) for every new `shown`
    bool valid = false;
    // The search last asked for (trimmed text and the generation of the note list it was made
    // against: a refreshed list may come back in the old one's buffer, so only its number tells).
    std::string asked;
    std::optional<std::uint64_t> asked_generation;
    using Hits = sidebar_filter::Hits;
    std::shared_ptr<query_runner::Latest<Hits>> runner;
    std::string runner_root;
    // A note opened from the list while the newest hits were still on their way: its place in
    // the shown notes, opened in the new list once the hits arrive.
    std::optional<size_t> pending_open;
    // The newest hits arrived in this frame.
    bool arrived = false;
};

// The query the typed text asks for: the text trimmed (blank: no search).
std::string filter_query(std::string_view filter_text);

// The search's work on the worker: the ids of the best 500 notes for `query`; none when there is
// no connection or the index cannot search it.
Hits search_hits(query_runner::Connection connection, const std::string& query);

// The notes of `summaries` among the hits, in the list's order; all of them when the search failed.
std::vector<quillery_core::NoteSummary> merge_hits(const std::vector<quillery_core::NoteSummary>& summaries,
                                                   const Hits& hits);

// The shown notes for `filter_text`: all of `summaries` while the text is blank, else those among
// the hits of its query. The search runs on a worker with its own connection to the index at
// `vault_root`, again only when the query or `list_generation` (the note list's number, new for
// every refresh) changes; until the newest hits arrive
// the last ones stay shown (the whole list before the first). `wake` is called from the worker
// when hits are ready.
const std::vector<quillery_core::NoteSummary>& shown_notes(FilterCache& cache, const std::filesystem::path& vault_root,
                                                           const std::vector<quillery_core::NoteSummary>& summaries,
                                                           std::uint64_t list_generation,
                                                           const std::string& filter_text,
                                                           const std::function<void()>& wake = {});

// The filter text is not blank and the hits of its newest search have not arrived yet.
bool pending(const FilterCache& cache, std::string_view filter_text);

}  // namespace ulvo_quillery::sidebar_filter
