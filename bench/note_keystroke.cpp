// Whole frames of the main window in split view (editor and preview) on a generated vault of
// 1,000 notes: the window thread's CPU per key typed into a 2 KB note and into a 1 MB note (the
// key's frame and the next; and steady typing with its autosaves), and a 50 MB note of 700,000
// lines: the time from asking for it to its first drawn frame (and to the note read, before any
// frame), a key's frame, and the resident memory once it is drawn and after the keys. Frames run
// on the headless host (no
// GL). Figures are medians over the keys (milliseconds), as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui.hpp"
#include "headless.hpp"
#include "theme.hpp"
#include "vault_gen.hpp"
#include "measure.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::thread_cpu_ms;
using bench_measure::ms_since;
using bench_measure::resident_mib;
using bench_measure::median;
using bench_fakes::NullViewport;

using Clock = std::chrono::steady_clock;

// A note body of about `bytes` bytes: lines of words with a wiki link and a tag now and then, a
// heading every 40 lines.
std::string body_of(size_t bytes, size_t line_bytes = 100) {
    std::string body = "# Heading\n\n";
    const auto& words = quillery_bench::bench_words();
    size_t w = 0, line = 0;
    while (body.size() < bytes) {
        std::string l;
        if (line % 40 == 39) l = "## Section " + std::to_string(line) + "\n";
        else {
            while (l.size() < line_bytes - 20) {
                l += words[w++ % words.size()];
                l += (w % 17 == 0) ? " [[Note 3 kalo]] " : (w % 23 == 0) ? " #tag " : " ";
            }
            l += "\n";
        }
        body += l;
        ++line;
    }
    return body;
}

struct Rig {
    quillery_bench::TempDir dir;
    headless::Host host;
    NullViewport view;
    bench_fakes::FakeFrame frame;
    std::unique_ptr<gui::QuilleryApp> app;

    Rig(const std::vector<std::pair<std::string, std::string>>& extra_notes) {
        quillery_bench::generate_vault(dir.path(), {.notes = 1000, .words = 60, .links = 5});
        for (const auto& [id, body] : extra_notes) {
            quillery_core::Note n;
            n.frontmatter.id = id;
            n.frontmatter.title = id;
            n.frontmatter.created_at = n.frontmatter.updated = "2025-01-01T00:00:00+00:00";
            n.body = body;
            std::ofstream(dir.path() / "notes" / (id + ".md"), std::ios::binary) << n.serialize();
        }
        quillery_core::Vault::open(dir.path()).rebuild_index();
        theme::apply(host.context());
        viewport::attach(host.context(), &view);
        app = gui::QuilleryApp::create(dir.path().string(), quillery_test::quiet_settings(), std::nullopt, std::nullopt,
                                       quillery_test::quiet_handles(dir.path()), quillery_test::quiet_start());
        app->switches.preview_shown = std::getenv("BENCH_NO_PREVIEW") == nullptr;
        app->vault_watcher.reset();
        run(3);
    }
    void run(int frames = 1) {
        for (int i = 0; i < frames; i++) host.frame([&] { app->update(host.context(), frame); });
    }
    // Opens `id` and puts the caret in the middle of its body; false (the benchmark skipped) when
    // the note did not open whole.
    bool open_at_middle(benchmark::State& state, const std::string& id, size_t bytes) {
        app->load_note(id);
        run(3);
        if (!app->open_note.editor || app->open_note.editor->text.size() < bytes) {
            state.SkipWithError("the note did not open");
            return false;
        }
        caret_to_middle();
        return true;
    }
    // Puts the caret at the end of a line in the middle of the body (ASCII, so bytes are
    // characters), after any link on it: the keys type words, not a link title.
    void caret_to_middle() {
        auto& body_view = app->editor_views.views["editor_body"];
        const size_t mid = app->open_note.editor->text.find('\n', app->open_note.editor->text.size() / 2);
        text_editor::select_and_reveal(body_view, mid, mid);
        run(3);
    }
    // Types `keys` letters one a frame at the middle of the body; returns the median CPU of the
    // key's frame and the one after it, and the median wall time of the key's frame.
    std::pair<double, double> type_keys(int keys) {
        std::vector<double> cpu, wall;
        for (int i = 0; i < keys; ++i) {
            const Clock::time_point t0 = Clock::now();
            const double c0 = thread_cpu_ms();
            host.type(i % 8 == 7 ? " " : "a");
            run();
            wall.push_back(ms_since(t0));
            run();
            cpu.push_back(thread_cpu_ms() - c0);
        }
        return {median(cpu), median(wall)};
    }
};

void keystrokes(benchmark::State& state, size_t bytes) {
    Rig rig({{"typed-note", body_of(bytes)}});
    if (!rig.open_at_middle(state, "typed-note", bytes)) return;
    std::vector<double> cpu, wall;
    for (auto _ : state) {
        auto [c, w] = rig.type_keys(200);
        cpu.push_back(c);
        wall.push_back(w);
    }
    state.counters["key_cpu_ms"] = median(cpu);
    state.counters["key_frame_wall_ms"] = median(wall);
}
// Steady typing as a user types, 40 keys a second by the window's clock, so that the autosave
// comes every 2 s of typing as it does in a real window: the window thread's CPU over every frame
// (keys, autosaves and all) divided by the keys, and the number of autosaves.
void steady_typing(benchmark::State& state, size_t bytes) {
    Rig rig({{"typed-note", body_of(bytes)}});
    Clock::time_point now = Clock::now();
    rig.app->clock = [&now] { return now; };
    if (!rig.open_at_middle(state, "typed-note", bytes)) return;
    constexpr int kKeys = 400;
    std::vector<double> cpu;
    int saves = 0;
    for (auto _ : state) {
        const double c0 = thread_cpu_ms();
        for (int i = 0; i < kKeys; ++i) {
            now += std::chrono::milliseconds(25);
            const auto stamp = rig.app->open_note.first_unsaved_edit_at;
            rig.host.type(i % 8 == 7 ? " " : "a");
            rig.run(2);
            // The stamp moves only when a save cleared it (the key then stamped it again).
            if (stamp && rig.app->open_note.first_unsaved_edit_at != stamp) ++saves;
        }
        cpu.push_back((thread_cpu_ms() - c0) / kKeys);
    }
    state.counters["key_cpu_ms"] = median(cpu);
    state.counters["autosaves"] = saves;
}
void BM_SteadyTyping2KB(benchmark::State& state) { steady_typing(state, 2 << 10); }
void BM_SteadyTyping1MB(benchmark::State& state) { steady_typing(state, 1 << 20); }
BENCHMARK(BM_SteadyTyping2KB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SteadyTyping1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KeySplitView2KB(benchmark::State& state) { keystrokes(state, 2 << 10); }
void BM_KeySplitView1MB(benchmark::State& state) { keystrokes(state, 1 << 20); }
BENCHMARK(BM_KeySplitView2KB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeySplitView1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 50 MB note: asked for, then frames until it is drawn; then keys.
void BM_HugeNote(benchmark::State& state) {
    Rig rig({{"huge-note", body_of(50u << 20, 92)}});
    const double rss0 = resident_mib();
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const double c0 = thread_cpu_ms();
        rig.app->load_note("huge-note");
        const double loaded = ms_since(t0);
        rig.run();
        const double shown = ms_since(t0), shown_cpu = thread_cpu_ms() - c0;
        const double rss_shown = resident_mib();
        if (!rig.app->open_note.editor || rig.app->open_note.editor->text.size() < (50u << 20)) {
            state.SkipWithError("the note did not open");
            return;
        }
        rig.caret_to_middle();
        auto [c, w] = rig.type_keys(10);
        state.counters["shown_ms"] = shown;
        state.counters["shown_cpu_ms"] = shown_cpu;
        state.counters["read_ms"] = loaded;
        state.counters["rss_shown_mib"] = rss_shown;
        state.counters["key_cpu_ms"] = c;
        state.counters["key_frame_wall_ms"] = w;
        state.counters["lines"] = static_cast<double>(std::count(rig.app->open_note.editor->text.begin(), rig.app->open_note.editor->text.end(), '\n'));
        state.counters["rss_mib"] = resident_mib();
        state.counters["rss_before_mib"] = rss0;
    }
}
BENCHMARK(BM_HugeNote)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
