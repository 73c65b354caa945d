// A note with six PNGs of nearly 40 megapixels each opened in split view in a real window (GL under
// Xvfb): every frame of the window thread timed while the pictures decode on the preview's worker,
// and the resident memory, its peak included. QUILLERY_BENCH_VAULT names a vault with the note
// "pictures-note" (bench/preview_pictures.sh makes it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "measure.hpp"
#include "png_file.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::ms_since;
using bench_measure::resident_mib;

constexpr size_t kPictures = 6;

void BM_SixLargePicturesInThePreview(benchmark::State& state) {
    const char* vault = bench_measure::bench_vault(state, "bench/preview_pictures.sh");
    if (!vault) return;
    for (auto _ : state) {
        std::unique_ptr<bench_window::GlWindow> window = bench_window::open_window(state);
        if (!window) return;
        bench_window::GlWindow& w = *window;
        glfwSwapInterval(0);
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        if (auto room = w.supply->make_room()) w.view.update_font_texture(*room);
        viewport::attach(w.ctx, &w.view);
        theme::apply(w.ctx);

        window_show::GlfwWindowFrame frame(w.window);
        auto app = bench_window::open_app(vault, frame, std::string("pictures-note"), quillery_test::quiet_settings());
        app->switches.preview_shown = true;
        app->vault_watcher.reset();
        const double rss_before = resident_mib();

        bool grew = false;
        auto draw = [&] {
            bench_window::draw_frame(w, *app, frame);
            grew = false;
            if (w.supply->pending())
                if (auto growth = w.supply->grow()) {
                    w.view.update_font_texture(*growth);
                    grew = true;
                }
        };
        // The first frame opens the note; the frames after it run while the pictures decode.
        auto t0 = bench_measure::Clock::now();
        draw();
        const double first_ms = ms_since(t0);
        const auto start = bench_measure::Clock::now();
        std::vector<double> frames, frames_cpu;
        // What the frame that took the most CPU did besides drawing.
        double worst_cpu = -1;
        int worst_index = -1, worst_took_picture = 0, worst_grew = 0;
        double rss_max = resident_mib();
        while (app->preview_textures.textures.size() < kPictures &&
               (!app->preview_textures.decoder || app->preview_textures.decoder->busy() || frames.size() < 100) &&
               ms_since(start) < 600'000) {
            t0 = bench_measure::Clock::now();
            const double cpu0 = bench_measure::thread_cpu_ms();
            const size_t shown = app->preview_textures.textures.size();
            draw();
            frames.push_back(ms_since(t0));
            frames_cpu.push_back(bench_measure::thread_cpu_ms() - cpu0);
            if (frames_cpu.back() > worst_cpu) {
                worst_cpu = frames_cpu.back();
                worst_index = static_cast<int>(frames_cpu.size()) - 1;
                worst_took_picture = app->preview_textures.textures.size() != shown;
                worst_grew = grew;
            }
            rss_max = std::max(rss_max, resident_mib());
        }
        const double decode_ms = ms_since(start);
        std::vector<double> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        state.counters["pictures_shown"] = static_cast<double>(app->preview_textures.textures.size());
        state.counters["first_frame_ms"] = first_ms;
        state.counters["decode_wall_ms"] = decode_ms;
        state.counters["frames_while_decoding"] = static_cast<double>(frames.size());
        state.counters["worst_frame_ms"] = sorted.empty() ? 0 : sorted.back();
        state.counters["frames_over_50ms"] =
            static_cast<double>(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 50; }));
        state.counters["median_frame_ms"] = bench_measure::median(frames);
        // The window thread's own CPU time per frame: on a loaded machine the wall time also
        // holds the time the thread waited for a core (and the software renderer's threads).
        state.counters["worst_frame_cpu_ms"] = frames_cpu.empty() ? 0 : *std::max_element(frames_cpu.begin(), frames_cpu.end());
        state.counters["worst_cpu_frame_index"] = worst_index;
        state.counters["worst_cpu_frame_took_picture"] = worst_took_picture;
        state.counters["worst_cpu_frame_grew_glyphs"] = worst_grew;
        state.counters["frames_over_50ms_cpu"] =
            static_cast<double>(std::count_if(frames_cpu.begin(), frames_cpu.end(), [](double ms) { return ms > 50; }));
        state.counters["rss_before_mib"] = rss_before;
        state.counters["rss_max_sampled_mib"] = rss_max;
        state.counters["rss_after_mib"] = resident_mib();
        state.counters["rss_peak_mib"] = bench_measure::status_mib("VmHWM:");

        // QUILLERY_SHOT_DIR: the window as it shows the note once the pictures are in.
        if (const char* dir = std::getenv("QUILLERY_SHOT_DIR")) {
            draw();
            int width = 0, height = 0;
            glfwGetFramebufferSize(w.window, &width, &height);
            std::vector<std::uint8_t> rows(static_cast<size_t>(width) * height * 4), flipped(rows.size());
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
            const size_t row = static_cast<size_t>(width) * 4;
            for (int y = 0; y < height; ++y)
                std::copy_n(&rows[static_cast<size_t>(height - 1 - y) * row], row, &flipped[static_cast<size_t>(y) * row]);
            png_file::write_file(std::filesystem::path(dir) / "preview_pictures.png", width, height, flipped);
        }

        app.reset();  // before the window: its textures live in the window's context
    }
}
BENCHMARK(BM_SixLargePicturesInThePreview)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
