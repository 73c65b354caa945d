// A note of 2,000 distinct CJK characters opened in split view in a real window (GL under Xvfb):
// the frames while its glyphs enter the font atlas (each frame timed with the atlas growth and the
// texture upload that follow it), the steady frame afterwards against the same note in Latin
// letters, and the resident memory after it all. QUILLERY_BENCH_VAULT names a vault with the notes
// "latin-note" and "cjk-note" (bench/glyphs_on_demand.sh makes it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "measure.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::resident_mib;
using bench_measure::thread_cpu_ms;
using bench_measure::ms_since;

struct NoteRun {
    int growth_frames = 0;
    double worst_growth_frame_ms = 0;  // the frame drawn, the glyphs added, the texture updated
    double worst_grow_ms = 0;          // of which adding glyphs
    double worst_upload_ms = 0;        // of which the texture update
    double worst_growth_frame_cpu_ms = 0;  // the window thread's CPU time in it
    double steady_worst_ms = 0;  // the slowest frame once no glyph is wanted: the machine's noise
    double steady_frame_ms = 0;  // median
};

// Opens `id` in a fresh app and draws frames as the window's loop does until no glyph is wanted.
NoteRun run_note(bench_window::GlWindow& w, const char* vault, const std::string& id) {
    window_show::GlfwWindowFrame frame(w.window);
    auto app = bench_window::open_app(vault, frame, id, quillery_test::quiet_settings());
    app->switches.preview_shown = true;
    app->vault_watcher.reset();

    NoteRun run;
    int quiet = 0;
    for (int i = 0; i < 300 && quiet < 5; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_ms();
        bench_window::draw_frame(w, *app, frame);
        bool grew = false;
        if (w.supply->pending()) {
            auto t1 = std::chrono::steady_clock::now();
            std::optional<viewport::AtlasGrowth> growth = w.supply->grow();
            run.worst_grow_ms = std::max(run.worst_grow_ms, ms_since(t1));
            t1 = std::chrono::steady_clock::now();
            if (growth) w.view.update_font_texture(*growth);
            glFinish();
            run.worst_upload_ms = std::max(run.worst_upload_ms, ms_since(t1));
            grew = true;
        }
        const double ms = ms_since(t0);
        if (grew) {
            run.growth_frames++;
            run.worst_growth_frame_ms = std::max(run.worst_growth_frame_ms, ms);
            run.worst_growth_frame_cpu_ms = std::max(run.worst_growth_frame_cpu_ms, thread_cpu_ms() - cpu0);
            quiet = 0;
        } else {
            quiet++;
        }
    }
    std::vector<double> steady;
    for (int i = 0; i < 31; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        bench_window::draw_frame(w, *app, frame);
        steady.push_back(ms_since(t0));
    }
    std::sort(steady.begin(), steady.end());
    run.steady_frame_ms = steady[steady.size() / 2];
    run.steady_worst_ms = steady.back();
    return run;
}

void BM_CjkNoteGlyphsOnDemand(benchmark::State& state) {
    const char* vault = bench_measure::bench_vault(state, "bench/glyphs_on_demand.sh");
    if (!vault) return;
    for (auto _ : state) {
        std::unique_ptr<bench_window::GlWindow> window = bench_window::open_window(state);
        if (!window) return;
        bench_window::GlWindow& w = *window;
        glfwSwapInterval(0);
        // The font texture as the first frame makes it, then what the window's loop does after
        // its first frame.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        w.free_atlas_pixels();
        viewport::attach(w.ctx, &w.view);
        theme::apply(w.ctx);
        const NoteRun latin = run_note(w, vault, "latin-note");
        const double rss_latin = resident_mib();
        const NoteRun cjk = run_note(w, vault, "cjk-note");
        state.counters["latin_steady_ms"] = latin.steady_frame_ms;
        state.counters["latin_growth_frames"] = latin.growth_frames;
        state.counters["cjk_growth_frames"] = cjk.growth_frames;
        state.counters["cjk_worst_growth_frame_ms"] = cjk.worst_growth_frame_ms;
        state.counters["cjk_worst_grow_ms"] = cjk.worst_grow_ms;
        state.counters["cjk_worst_upload_ms"] = cjk.worst_upload_ms;
        state.counters["cjk_worst_growth_frame_cpu_ms"] = cjk.worst_growth_frame_cpu_ms;
        state.counters["cjk_steady_worst_ms"] = cjk.steady_worst_ms;
        state.counters["cjk_steady_ms"] = cjk.steady_frame_ms;
        state.counters["rss_latin_mib"] = rss_latin;
        state.counters["rss_after_cjk_mib"] = resident_mib();
        state.counters["atlas_height"] = ImGui::GetIO().Fonts->TexHeight;
    }
}
BENCHMARK(BM_CjkNoteGlyphsOnDemand)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
