// Search latency on a generated vault of 10k notes (300 words and 5 wiki links each), as the
// command palette and the search command run it: free words, a tag, meta filters.
#include "quillery_core/meta.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/vault.hpp"

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <utility>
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

// One note of `kb` kilobytes holding the searched word `hits` times, evenly spread, in a vault of
// its own: the search's cost must not grow with what one note holds. The index is built once per
// size and kept for the process.
Vault& huge_note_vault(int kb, int hits) {
    static std::map<std::pair<int, int>, std::pair<std::unique_ptr<quillery_bench::TempDir>, std::unique_ptr<Vault>>> made;
    auto& slot = made[{kb, hits}];
    if (!slot.second) {
        std::fprintf(stderr, "indexing a note of %d KB with %d matches ...\n", kb, hits);
        slot.first = std::make_unique<quillery_bench::TempDir>();
        slot.second = std::make_unique<Vault>(Vault::create(slot.first->path()));
        const size_t bytes = static_cast<size_t>(kb) * 1024;
        const size_t every = bytes / static_cast<size_t>(hits);
        std::string body;
        body.reserve(bytes + 64);
        size_t next_hit = every / 2;
        for (size_t i = 0; body.size() < bytes; ++i) {
            if (body.size() >= next_hit) {
                body += "zebra ";
                next_hit += every;
            } else {
                body += "word" + std::to_string(i % 5000) + (i % 17 == 16 ? ".\n" : " ");
            }
        }
        Note note = Note::new_note("Huge note", body);
        slot.second->write_note(note);
        // A few ordinary notes beside it.
        for (int i = 0; i < 20; ++i) {
            Note small = Note::new_note("Small " + std::to_string(i), "A short note about a zebra and other animals.");
            slot.second->write_note(small);
        }
    }
    return *slot.second;
}

void BM_WordInHugeNote(benchmark::State& state) {
    Vault& vault = huge_note_vault(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t hits = 0;
    for (auto _ : state) {
        auto result = query::search_notes(vault, "zebra", {.limit = 20, .workspace_id = std::nullopt});
        hits = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

// The same rows with SQLite's snippet() on every hit, as the search cut its excerpts before: the
// cost that the bounded excerpt avoids (one run: it takes seconds).
void BM_WordInHugeNoteWithSqliteSnippet(benchmark::State& state) {
    Vault& vault = huge_note_vault(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        SQLite::Statement st(vault.conn,
                             "SELECT snippet(notes_fts, 2, '**', '**', '…', 32) FROM notes_fts WHERE notes_fts MATCH "
                             "'\"zebra\"*' ORDER BY rank LIMIT 20");
        while (st.executeStep()) benchmark::DoNotOptimize(st.getColumn(0).getString());
    }
}

// The same rows without any excerpt: what the index itself costs.
void BM_WordInHugeNoteWithoutExcerpt(benchmark::State& state) {
    Vault& vault = huge_note_vault(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        SQLite::Statement st(vault.conn,
                             "SELECT nf.id, nf.title, nf.path, nf.updated_at FROM notes_fts f JOIN note_files nf ON "
                             "nf.id = f.note_id WHERE notes_fts MATCH '\"zebra\"*' AND nf.deleted_at IS NULL ORDER BY "
                             "rank LIMIT 20");
        while (st.executeStep()) benchmark::DoNotOptimize(st.getColumn(0).getString());
    }
}

// A 5 MB note whose only match is its last word: its excerpt is cut around that match, so the
// whole note is tokenized once up to it.
void BM_WordAtTheEndOfA5MbNote(benchmark::State& state) {
    static quillery_bench::TempDir dir;
    static Vault vault = [] {
        Vault v = Vault::create(dir.path());
        std::string body;
        for (size_t i = 0; body.size() < (size_t{5} << 20); ++i)
            body += "word" + std::to_string(i % 5000) + (i % 17 == 16 ? ".\n" : " ");
        body += "zebra";
        Note note = Note::new_note("Long note", body);
        v.write_note(note);
        return v;
    }();
    std::string excerpt;
    for (auto _ : state) {
        auto result = query::search_notes(vault, "zebra", {.limit = 20, .workspace_id = std::nullopt});
        if (!result.empty()) excerpt = result.front().snippet.value_or("");
        benchmark::DoNotOptimize(result);
    }
    state.counters["holds_match"] = excerpt.find("**zebra**") != std::string::npos ? 1 : 0;
}
BENCHMARK(BM_WordAtTheEndOfA5MbNote)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Sizes: 2 MB with 36,000 matches and 50 MB with 300,000; 200 KB with 900 matches, the most an
// ordinary note keeps snippet()'s own excerpt with.
BENCHMARK(BM_WordInHugeNote)->Args({2048, 36000})->Args({51200, 300000})->Args({200, 900})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordInHugeNoteWithoutExcerpt)->Args({2048, 36000})->Args({51200, 300000})->Args({200, 900})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordInHugeNoteWithSqliteSnippet)->Args({2048, 36000})->Args({200, 900})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
