// Import of a generated 5k-note Obsidian-style folder into an empty vault, a re-import with
// nothing changed, and the index rebuild of the resulting vault for scale, all in one run.
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace quillery_core;

namespace {

// Besides setting the number of notes, this is the count the benchmarks compare the import's
// report with, and the modulus that keeps link targets inside the generated range.
constexpr int kNotes = 5000;

// Parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so the file is closed before the function returns.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A folder tree three levels deep, notes with front matter, tags, wiki links (plain, aliased,
// with headings, by path and to missing notes), a few attachments and an .obsidian folder.
struct Workspace {
    fs::path root;
    fs::path source;

    Workspace() {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer; afterwards the
        // same string holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "quillery-bench-import-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        source = root / "source";
        put(source / ".obsidian" / "app.json", "{}");
        // This has a note's extension but is left out of kNotes, so the check on the imported
        // count also fails if the import picks it up.
        put(source / ".obsidian" / "workspace.md", "not a note");
        for (int i = 0; i < kNotes; ++i) {
            // The folder follows from the index alone: note 12 goes to "Area 2/Project 5/Sub",
            // note 13 to "Area 3/Project 6". Names hold the index, so no two notes share one.
            const std::string folder = "Area " + std::to_string(i % 10) + "/Project " + std::to_string(i % 7) +
                                       (i % 3 == 0 ? "/Sub" : "");
            const std::string name = "Note " + std::to_string(i);
            std::string text;
            if (i % 2 == 0) {
                text += "---\ntitle: " + name + "\ntags: [bench, area" + std::to_string(i % 10) +
                        "]\naliases: [n" + std::to_string(i) + "]\n---\n";
            }
            // Targets wrap around at the end: note 4999 links to notes 0, 6 and 12. The path link
            // names the note's own project and number, and the 50 "Missing" titles match no
            // generated note.
            text += "# " + name + "\n\nSome text about this note with a #hashtag and a link to [[Note " +
                    std::to_string((i + 1) % kNotes) + "]], an alias [[Note " + std::to_string((i + 7) % kNotes) +
                    "|the other one]], a heading [[Note " + std::to_string((i + 13) % kNotes) + "#Details]],\n" +
                    "a same-note heading [[#Details]], a path link [[Project " + std::to_string(i % 7) + "/Note " +
                    std::to_string(i) + "]] and one to [[Missing " + std::to_string(i % 50) + "]].\n\n## Details\n\n";
            for (int p = 0; p < 6; ++p) {
                text += "Paragraph " + std::to_string(p) +
                        " with ordinary words that a search index has to tokenise, store and keep in step with the "
                        "files on disk.\n\n";
            }
            put(source / folder / (name + ".md"), text);
            // Every hundredth note gets a 2 KB attachment next to it, 50 in all.
            if (i % 100 == 0) put(source / folder / ("image-" + std::to_string(i) + ".png"), std::string(2048, 'x'));
        }
    }
    // The vaults lie under the same root, so this removes them as well. The error_code overload
    // reports failure without throwing, which a destructor must not do.
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path fresh_vault_path(int n) const { return root / ("vault-" + std::to_string(n)); }
};

// Built on first use and shared by all benchmarks. The shared vault's initializer calls this, so
// the workspace is finished first and destroyed last, and the folder outlives the vault in it.
Workspace& workspace() {
    static Workspace w;
    return w;
}

// The vault that the first import made, shared by the rebuild and re-import benchmarks.
Vault& imported_vault() {
    static Vault vault = [] {
        Vault v = Vault::create(workspace().fresh_vault_path(0));
        import_obsidian_vault(workspace().source, v, false);
        return v;
    }();
    return vault;
}

void BM_ImportIntoEmptyVault(benchmark::State& state) {
    // Number 0 belongs to the shared vault, so numbering starts at 1 and the two never collide.
    int n = 1;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path path = workspace().fresh_vault_path(n++);
        Vault vault = Vault::create(path);
        state.ResumeTiming();
        ExternalImportReport report = import_obsidian_vault(workspace().source, vault, false);
        benchmark::DoNotOptimize(report);
        state.PauseTiming();
        // An import that dropped or added notes would give a time for different work, so the run
        // is reported as an error instead.
        if (report.imported != kNotes) state.SkipWithError("not every note was imported");
        std::error_code ec;
        // Each vault is deleted with the clock stopped, which also frees its path should the
        // function run again and count from 1.
        fs::remove_all(path, ec);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportIntoEmptyVault)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RebuildOfImportedVault(benchmark::State& state) {
    // Fetched before the loop, so the import that may have to fill the vault is not timed.
    Vault& vault = imported_vault();
    for (auto _ : state) index::rebuild(vault);
}
BENCHMARK(BM_RebuildOfImportedVault)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReimportUnchanged(benchmark::State& state) {
    Vault& vault = imported_vault();
    for (auto _ : state) {
        ExternalImportReport report = import_obsidian_vault(workspace().source, vault, false);
        // The shared vault already holds every note and the source never changes, so each of the
        // notes has to be reported as skipped.
        if (report.skipped != kNotes) state.SkipWithError("a note was rewritten");
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_ReimportUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
