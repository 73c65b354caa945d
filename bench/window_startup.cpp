// Window start-up to the first drawn frame, in process: the native window, the fonts, the theme,
// the logo, the tray, QuilleryApp::create on the vault named by QUILLERY_BENCH_VAULT (see
// window_startup.sh, which makes a 10k-note vault and runs this under Xvfb) with the vault read on
// a worker meanwhile, as the window does, one frame drawn and finished. The update check is left
// out (no network here), and so is the index's check, which the window runs after its first frame. Run with glyphs on demand (as the
// window starts) and without (the atlas keeps the characters it starts with: the peer); resident
// memory is taken after what the window's loop does once its first frame is drawn.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <string>

#include "brand.hpp"
#include "gl_window.hpp"
#include "measure.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::resident_mib;

void BM_StartToFirstFrame(benchmark::State& state) {
    const char* vault = bench_measure::bench_vault(state, "bench/window_startup.sh");
    if (!vault) return;
    const bool on_demand = state.range(0) != 0;
    double rss = 0;
    for (auto _ : state) {
        // As the window starts: the vault is read on a worker while the window is made.
        auto read = std::make_shared<start_read::StartRead>(vault);
        {
            std::unique_ptr<bench_window::GlWindow> window = bench_window::open_window(state, on_demand);
            if (!window) return;
            bench_window::GlWindow& w = *window;
            brand::IconPixels icon = brand::window_icon();
            GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
            glfwSetWindowIcon(w.window, 1, &image);
            // The window's own upload, so the logo costs what it costs at a real start.
            viewport::attach(w.ctx, &w.view);
            window_show::GlfwWindowFrame frame(w.window);
            theme::apply(w.ctx);
            gui::StartOptions options = quillery_test::quiet_start();
            options.start_read = read;
            auto app = bench_window::open_app(vault, frame, std::nullopt, settings::load_settings(), options,
                                              brand::load_logo_texture(w.ctx));
            bench_window::draw_frame(w, *app, frame);
            state.PauseTiming();
            if (on_demand) {
                w.free_atlas_pixels();
            } else {
                // As the window did before glyphs came on demand: no pixels kept in memory.
                ImGui::GetIO().Fonts->ClearTexData();
                malloc_trim(0);
            }
            bench_window::draw_frame(w, *app, frame);  // the second frame, with the texture as it is now
            rss = resident_mib();
            app.reset();  // before the window: its textures live in the window's context
        }
        state.ResumeTiming();
    }
    state.counters["rss_mib"] = rss;
}
BENCHMARK(BM_StartToFirstFrame)
    ->ArgName("glyphs_on_demand")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);  // window_startup.sh asks for 15 repetitions

}  // namespace
