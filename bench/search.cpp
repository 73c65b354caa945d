// Search latency on a generated vault of 10k notes (about 300 words and 5 wiki links each), as
// the command palette and the search command run it: free words, a tag, a meta filter.
#include "quillery_core/index.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/vault.hpp"

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace quillery_core;

constexpr int kNotes = 10'000;
constexpr int kWordsPerNote = 300;
constexpr int kLinksPerNote = 5;

// A fixed vocabulary of made-up words of two to four syllables (so a typed word is also the
// prefix of a few longer ones); earlier words are drawn more often (roughly Zipf).
std::vector<std::string> make_vocabulary(std::mt19937& rng) {
    static const char* const syllables[] = {
        "ka", "lo", "mi", "ne", "ru", "ta", "vi", "so", "pe", "da", "gor", "lin", "mar", "tel",
        "quo", "bri", "stan", "vel", "ash", "bel", "cor", "dun", "eth", "fal", "gri", "hul",
        "ist", "jor", "kel", "lum", "mox", "nar", "ost", "pra", "qui", "ros", "sil", "tor", "umb", "wex"};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(syllables)) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        for (int n = length(rng); n > 0; --n) w += syllables[pick(rng)];
        words.push_back(w);
    }
    return words;
}

std::string title_of(int i) { return "Note " + std::to_string(i); }

// Writes the note files and rebuilds the index once.
void generate_vault(const fs::path& root) {
    Vault vault = Vault::create(root);
    std::mt19937 rng(42);
    const auto words = make_vocabulary(rng);
    std::vector<double> weights;
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 10));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::uniform_int_distribution<int> any_note(0, kNotes - 1);
    std::uniform_int_distribution<int> any_tag(0, 19);
    for (int i = 0; i < kNotes; ++i) {
        Note note = Note::new_note(title_of(i), "");
        char id[16];
        std::snprintf(id, sizeof id, "n%05d", i);
        note.frontmatter.id = id;  // fixed ids keep runs comparable
        note.frontmatter.tags = {"tag" + std::to_string(any_tag(rng)), "tag" + std::to_string(any_tag(rng))};
        note.frontmatter.metas = {{"status", i % 3 == 0 ? "done" : "open"}, {"due", "rolling:today"}};
        std::string body;
        for (int w = 0; w < kWordsPerNote; ++w) {
            if (w % (kWordsPerNote / kLinksPerNote) == 7) body += "[[" + title_of(any_note(rng)) + "]] ";
            body += words[zipf(rng)];
            body += (w % 15 == 14) ? ".\n" : " ";
        }
        note.body = std::move(body);
        note.path = vault.note_path_in_folder("folder" + std::to_string(i % 10), note.frontmatter.id);
        note.write();
    }
    vault.rebuild_index();
}

struct BenchVault {
    fs::path dir;
    std::unique_ptr<Vault> vault;
    std::string word1, word2;    // in about 12% and 6% of the notes
    std::string common1, common2;  // in about 66% and 43% of the notes

    BenchVault() {
        std::string pattern = (fs::temp_directory_path() / "quillery-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        std::fprintf(stderr, "generating %d notes in %s ...\n", kNotes, dir.c_str());
        generate_vault(dir / "vault");
        vault = std::make_unique<Vault>(Vault::open(dir / "vault"));
        std::mt19937 rng(42);
        const auto words = make_vocabulary(rng);
        word1 = words[300];
        word2 = words[700];
        common1 = words[40];
        common2 = words[90];
    }
    ~BenchVault() {
        vault.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchVault& bench_vault() {
    static BenchVault v;
    return v;
}

// Notes whose text matches the free words of `query`: how many rows the index has to rank.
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

void BM_TwoWordsAndTag(benchmark::State& state) {
    auto& v = bench_vault();
    run(state, v.word1 + " " + v.word2 + " #tag3");
}

void BM_TwoWords(benchmark::State& state) {
    auto& v = bench_vault();
    run(state, v.word1 + " " + v.word2);
}

// The worst case: both words are in thousands of notes, and every match is ranked.
void BM_CommonTwoWordsAndTag(benchmark::State& state) {
    auto& v = bench_vault();
    run(state, v.common1 + " " + v.common2 + " #tag3");
}

void BM_TagOnly(benchmark::State& state) { run(state, "#tag3"); }

void BM_WordAndMetaToday(benchmark::State& state) {
    auto& v = bench_vault();
    run(state, v.common1 + " meta:status=done meta:due=today");
}

BENCHMARK(BM_TwoWordsAndTag)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TwoWords)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommonTwoWordsAndTag)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TagOnly)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_WordAndMetaToday)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
