#include "sidebar_filter.hpp"

#include <exception>
#include <unordered_set>

#include "quillery_core/query.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::sidebar_filter {

namespace {

// Hit lists the filters have made in this process: each gets a number of its own.
std::uint64_t filter_lists_made = 0;

}  // namespace

std::string filter_query(std::string_view filter_text) { return std::string(quillery_core::trim_whitespace(filter_text)); }

Hits search_hits(query_runner::Connection connection, const std::string& query) {
    if (!connection) return std::nullopt;
    try {
        quillery_core::query::SearchOptions options;
        options.limit = 500;
        std::vector<std::string> ids;
        for (quillery_core::NoteHit& hit : quillery_core::query::search_notes(*connection, query, options))
            ids.push_back(std::move(hit.id));
        return ids;
    } catch (const std::exception&) {
        // A filter the index cannot search hides nothing: every note stays in the list.
        return std::nullopt;
    }
}

std::vector<quillery_core::NoteSummary> merge_hits(const std::vector<quillery_core::NoteSummary>& summaries,
                                                   const Hits& hits) {
    if (!hits) return summaries;
    std::vector<quillery_core::NoteSummary> shown;
    const std::unordered_set<std::string_view> ids(hits->begin(), hits->end());
    for (const quillery_core::NoteSummary& row : summaries)
        if (ids.contains(row.id)) shown.push_back(row);
    return shown;
}

const std::vector<quillery_core::NoteSummary>& shown_notes(FilterCache& cache, const std::filesystem::path& vault_root,
                                                           const std::vector<quillery_core::NoteSummary>& summaries,
                                                           std::uint64_t list_generation,
                                                           const std::string& filter_text,
                                                           const std::function<void()>& wake) {
    cache.arrived = false;
    const std::string query = filter_query(filter_text);
    if (query.empty()) {
        cache.pending_open.reset();
        return summaries;
    }
    const std::string root = vault_root.string();
    if (!cache.runner || cache.runner_root != root) {
        cache.runner = std::make_shared<query_runner::Latest<Hits>>(vault_root, wake);
        cache.runner_root = root;
        cache.asked.clear();
        cache.asked_generation.reset();
        cache.valid = false;
    }
    if (cache.asked != query || cache.asked_generation != list_generation) {
        cache.asked = query;
        cache.asked_generation = list_generation;
        cache.runner->submit([query](query_runner::Connection c) { return search_hits(c, query); });
    }
    if (std::optional<Hits> hits = cache.runner->take()) {
        cache.query = query;
        cache.valid = true;
        cache.arrived = true;
        cache.shown_generation = ++filter_lists_made;
        cache.shown = merge_hits(summaries, *hits);
    }
    // Until the first hits arrive the list stays whole, as it was before the filter was typed;
    // after that the last hits stay (copies of their rows) until newer ones arrive.
    return cache.valid ? cache.shown : summaries;
}

bool pending(const FilterCache& cache, std::string_view filter_text) {
    return !quillery_core::trim_whitespace(filter_text).empty() && cache.runner && cache.runner->pending();
}

}  // namespace ulvo_quillery::sidebar_filter
