// Search latency on a generated vault of 10k notes (300 words and 5 wiki links each), as the
// command palette and the search command run it: free words, a tag, meta filters.
#include "quillery_core/meta.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/vault.hpp"

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vault_gen.hpp"

namespace {

using namespace quillery_core;

struct BenchVault {
    quillery_bench::TempDir dir;
    std::vector<Note> notes;
    std::unique_ptr<Vault> vault;

    BenchVault() {
        std::fprintf(stderr, "generating and indexing 10000 notes ...\n");
        notes = quillery_bench::generate_vault(dir.path(), {.notes = 10'000, .words = 300, .links = 5});
        vault = std::make_unique<Vault>(Vault::open(dir.path()));
        vault->rebuild_index();
    }
};

BenchVault& bench_vault() {
    static BenchVault v;
    return v;
}

// Words of the generator's vocabulary. Those ending in "ra" are the prefix of no other word;
// the bare two-syllable ones are also the prefix of three longer words.
std::string word(size_t i) { return quillery_bench::bench_words()[i]; }
const std::string kWholeWords = word(4 * 17 + 3) + " " + word(4 * 101 + 3);
const std::string kPrefixWords = word(4 * 17) + " " + word(4 * 101);

// "#tag" with a tag of the first hit of `query`, so that the filter keeps a few notes.
std::string tag_token(const std::string& query) {
    auto& v = bench_vault();
    const auto hits = query::search_notes(*v.vault, query, {});
    std::string token = "#";
    token += hits.empty() ? std::string("none") : v.vault->read_note(hits[0].id).frontmatter.tags[0];
    return token;
}

// Notes whose text matches the free words of `query`: the rows the index ranks.
int64_t full_text_matches(Vault& vault, const std::string& query) {
    const auto split = split_search_query(meta::parse_meta_filters(query).rest);
    const std::string pattern = query::fts_match_pattern(split.free_text);
    if (pattern.empty()) return 0;
    SQLite::Statement st(vault.conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1");
    st.bind(1, pattern);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

void run(benchmark::State& state, const std::string& query) {
    auto& v = bench_vault();
    size_t hits = 0;
    for (auto _ : state) {
        auto result = query::search_notes(*v.vault, query, {});
        hits = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["matches"] = static_cast<double>(full_text_matches(*v.vault, query));
}

void BM_TwoWordsAndTag(benchmark::State& state) { run(state, kWholeWords + " " + tag_token(kWholeWords)); }
void BM_TwoWords(benchmark::State& state) { run(state, kWholeWords); }
// Each typed word also stands for the longer words it begins, so more notes match and are ranked.
void BM_TwoPrefixWordsAndTag(benchmark::State& state) { run(state, kPrefixWords + " " + tag_token(kPrefixWords)); }
void BM_TagOnly(benchmark::State& state) { run(state, tag_token("")); }
void BM_WordAndMetas(benchmark::State& state) {
    run(state, word(4 * 17 + 3) + " meta:status=" + bench_vault().notes[0].frontmatter.metas["status"] +
                   " meta:due=today");
}

BENCHMARK(BM_TwoWordsAndTag)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TwoWords)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TwoPrefixWordsAndTag)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TagOnly)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_WordAndMetas)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
