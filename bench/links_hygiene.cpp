// `links hygiene --fix` on a generated 1,000-note vault whose every note holds a mangled wiki span:
// the whole command as a user runs it (read every note, write the repaired ones, rebuild the
// index). The repairs are written as one batch with one flush, so the time is the work's and not
// one disk flush per note. The folder lives in the system's temporary folder: run it where that
// is a real disk (TMPDIR) to see the flushes.
#include "commands.hpp"
#include "quillery_core/vault.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "vault_gen.hpp"

namespace {

constexpr size_t kNotes = 1000;

struct HygieneVault {
    quillery_bench::TempDir dir;
    std::vector<quillery_core::Note> notes = quillery_bench::generate_vault(dir.path(), {kNotes});

    HygieneVault() { quillery_core::Vault::open(dir.path()).rebuild_index(); }

    // Every note's file again with one mangled span ("[[[[Title]]]]") in its body.
    void mangle() {
        for (size_t i = 0; i < notes.size(); ++i) {
            quillery_core::Note note = notes[i];
            note.body += "\nSee [[[[" + notes[(i + 1) % notes.size()].frontmatter.title + "]]]].\n";
            std::ofstream(note.path, std::ios::binary | std::ios::trunc) << note.serialize();
        }
    }
};

// Standard output of the command (one line per repaired note) goes nowhere while it runs.
class Silenced {
public:
    Silenced() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~Silenced() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_LinksHygieneFix(benchmark::State& state) {
    HygieneVault v;
    for (auto _ : state) {
        state.PauseTiming();
        v.mangle();
        state.ResumeTiming();
        Silenced quiet;
        ulvo_quillery::cli::links_hygiene(v.dir.path().string(), false, true);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kNotes));
}
BENCHMARK(BM_LinksHygieneFix)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
