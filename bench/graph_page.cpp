// The link-graph page at QUILLERY_BENCH_NOTES notes (default 100,000) with about five links a
// note and few unlinked notes, the page drawn on the headless host as the window draws it: the
// longest window-thread frame while the load and layout run on the worker, the frame that takes
// the layout and draws the whole graph for the first time, the next one, the wall and CPU time
// until the graph is shown, the cost of a frame with nothing moving, and the resident memory
// after each phase (VmRSS; VmHWM is the peak). Each frame cost is given twice: the window thread's
// CPU time (`..._ms`) and the frame's wall time (`..._wall_ms`), which also holds the waits for
// the workers' locks and the time the thread was not scheduled on a busy machine. The lists are
// handed to the page as a reload would leave them.
// QUILLERY_BENCH_STEPS=1 adds a hover, a wheel step, a drag and its release, the pointer leaving
// and Tab moving the keyboard focus, each with the frames and time until it shows and until the
// picture is whole again.
// QUILLERY_BENCH_DRAW_DUMP=FILE writes, for a few views of the graph (fitted, hovered, focus
// dimming, filtered, a path, zoomed in), a hash of every vertex drawn in index order: two builds
// that print the same lines draw the same picture.
// Two runs side by side: "direct" draws the canvas into the window's draw list, as a host without
// off-screen pictures does (the tests' host); "pictures" hands it to a viewport that offers them,
// as the real window does: the canvas is then painted a slice per frame (the stand-in keeps the
// slices' vertex counts, not their pixels, so GL's own cost is not in these figures); "gl" (under
// Xvfb, or skipped) does the same with the window's own pictures in a hidden GL window, each frame
// rendered and waited for (glFinish) as the window does: frame costs then include GL's work on
// the window thread, and the wall time of the worst frame is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include "frame_fingerprint.hpp"
#include "gl_offscreen.hpp"
#include "graph_gen.hpp"
#include "graph_panel.hpp"
#include "headless.hpp"
#include "window_fakes.hpp"
#include "quillery_core/vault.hpp"
#include "vault_gen.hpp"
#include "measure.hpp"
#include "viewport.hpp"

namespace {

using bench_measure::thread_cpu_ms;

using namespace ulvo_quillery;
using Clock = std::chrono::steady_clock;

size_t bench_notes() { return bench_measure::bench_notes(100'000); }

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
long minor_faults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt;
}

// Off-screen pictures that take each slice as the window would, without painting it.
class PictureViewport : public bench_fakes::NullViewport {
public:
    bool has_offscreen_pictures() const override { return true; }
    void paint_offscreen(int, const ImDrawList* list, bool) override {
        vertices += static_cast<std::size_t>(list->VtxBuffer.Size);
        slices++;
    }
    ImTextureID offscreen_texture(int slot) override { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(slot + 1)); }
    std::size_t vertices = 0, slices = 0;
};

// The window's own pictures in a hidden GL window's context.
class GlPictureViewport : public PictureViewport {
public:
    explicit GlPictureViewport(gl_offscreen::Pictures& p) : pictures_(p) {}
    bool has_offscreen_pictures() const override { return pictures_.available(); }
    void paint_offscreen(int slot, const ImDrawList* list, bool clear) override {
        PictureViewport::paint_offscreen(slot, list, clear);
        pictures_.queue(slot, list, clear);
    }
    ImTextureID offscreen_texture(int slot) override { return pictures_.texture(slot); }

private:
    gl_offscreen::Pictures& pictures_;
};

void BM_GraphPage(benchmark::State& state) {
    // 0: direct, 1: pictures (stand-in), 2: pictures in GL, 3: direct in GL.
    const bool gl = state.range(0) >= 2;
    const bool pictures = state.range(0) == 1 || state.range(0) == 2;
    GLFWwindow* window = nullptr;
    if (gl) {
        if (!glfwInit()) {
            state.SkipWithError("no display (run under xvfb-run)");
            return;
        }
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window = glfwCreateWindow(1100, 720, "graph page", nullptr, nullptr);
        if (!window) {
            glfwTerminate();
            state.SkipWithError("no GL window");
            return;
        }
        glfwMakeContextCurrent(window);
    }
    quillery_bench::TempDir dir;
    quillery_core::Vault vault = quillery_core::Vault::create(dir.path());
    for (auto _ : state) {
        const double rss_start = bench_measure::resident_mib();
        headless::Host host{ImVec2(1100, 720)};
        std::optional<gl_offscreen::Pictures> gl_pictures;
        std::optional<GlPictureViewport> gl_view;
        PictureViewport plain_view;
        if (gl) {
            ImGui_ImplOpenGL3_Init("#version 130");
            gl_pictures.emplace();
            gl_view.emplace(*gl_pictures);
        }
        PictureViewport& view = gl ? *gl_view : plain_view;
        if (pictures) viewport::attach(host.context(), &view);
        double worst_wall_ms = 0;
        gui::GraphLayoutCache cache;
        {
            auto g = quillery_bench::vault_like_graph(bench_notes());
            cache.nodes = std::move(g.nodes);
            cache.edges = std::move(g.edges);
        }
        cache.reload_pending = false;
        const double rss_loaded = bench_measure::resident_mib();
        vault_ui_state::VaultUiState ui;
        gui::GraphPageEnv env;
        auto frame = [&] {
            const Clock::time_point wall0 = Clock::now();
            if (gl) ImGui_ImplOpenGL3_NewFrame();
            host.frame([&] {
                const ImGuiViewport* main = ImGui::GetMainViewport();
                ImGui::SetNextWindowPos(main->Pos);
                ImGui::SetNextWindowSize(main->Size);
                ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
                graph_panel::show_graph_page(vault, std::nullopt, cache, ui, env);
                ImGui::End();
            });
            if (gl) {
                const Clock::time_point t1 = Clock::now();
                gl_pictures->paint_queued(*host.draw_data());
                glFinish();
                const Clock::time_point t2 = Clock::now();
                glViewport(0, 0, 1100, 720);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(host.draw_data());
                glFinish();
                if (std::getenv("QUILLERY_BENCH_TRACE") && !cache.positions.empty())
                    std::fprintf(stderr, "  page %.1f, pictures %.1f, frame %.1f ms\n",
                                 std::chrono::duration<double, std::milli>(t1 - wall0).count(),
                                 std::chrono::duration<double, std::milli>(t2 - t1).count(),
                                 std::chrono::duration<double, std::milli>(Clock::now() - t2).count());
            }
            if (!cache.positions.empty()) {
                const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
                worst_wall_ms = std::max(worst_wall_ms, wall);
                if (std::getenv("QUILLERY_BENCH_TRACE") && wall > 50) std::fprintf(stderr, "drawn frame: %.1f ms wall\n", wall);
            }
        };
        const Clock::time_point start = Clock::now();
        const double cpu_start = process_cpu_s();
        double worst_loading_frame = 0, first_draw_frame = 0;
        double worst_loading_frame_wall = 0, first_draw_frame_wall = 0;
        int frames = 0;
        while (cache.positions.empty()) {
            const double t = thread_cpu_ms();
            const Clock::time_point w = Clock::now();
            const long faults = minor_faults();
            frame();
            const double took = thread_cpu_ms() - t;
            const double took_wall = bench_measure::ms_since(w);
            if (std::getenv("QUILLERY_BENCH_TRACE") && took > 50)
                std::fprintf(stderr, "loading frame %d: %.1f ms, %ld page faults (job %s)\n", frames, took,
                             minor_faults() - faults, cache.job ? "running" : "none");
            // The frame that takes the finished layout also draws the whole graph for the first time.
            if (cache.positions.empty()) {
                worst_loading_frame = std::max(worst_loading_frame, took);
                worst_loading_frame_wall = std::max(worst_loading_frame_wall, took_wall);
            } else {
                first_draw_frame = took;
                first_draw_frame_wall = took_wall;
            }
            frames++;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        // With pictures, the first whole picture takes more frames: each of them counts as a first-draw frame.
        int picture_frames = 0;
        if (pictures)
            // Frames while the canvas asks for more (it plans, then paints a slice a frame).
            for (int asked = view.redraws; picture_frames < 10000; picture_frames++) {
                const double t0 = thread_cpu_ms();
                const Clock::time_point w0 = Clock::now();
                frame();
                const double took = thread_cpu_ms() - t0;
                first_draw_frame = std::max(first_draw_frame, took);
                first_draw_frame_wall = std::max(first_draw_frame_wall, bench_measure::ms_since(w0));
                if (std::getenv("QUILLERY_BENCH_TRACE") && took > 50)
                    std::fprintf(stderr, "picture frame %d: %.1f ms\n", picture_frames, took);
                if (view.redraws == asked) break;
                asked = view.redraws;
            }
        const double laid_out_wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double laid_out_cpu = process_cpu_s() - cpu_start;
        const double rss_laid_out = bench_measure::resident_mib();
        double t = thread_cpu_ms();
        Clock::time_point w = Clock::now();
        frame();
        const double first_graph_frame = thread_cpu_ms() - t;
        const double first_graph_frame_wall = bench_measure::ms_since(w);
        if (std::getenv("QUILLERY_BENCH_TRACE")) std::fprintf(stderr, "next frame %.1f ms\n", first_graph_frame);
        for (int i = 0; i < 3; i++) frame();
        t = thread_cpu_ms();
        w = Clock::now();
        for (int i = 0; i < 10; i++) frame();
        const double idle_frame = (thread_cpu_ms() - t) / 10;
        const double idle_frame_wall = bench_measure::ms_since(w) / 10;
        // What the user does, one step each: the pointer onto the canvas's middle (a hover), one
        // wheel step there, a press there and a drag of 30 points (a note, or the picture when
        // no note is under it), and the release. For each: frames and wall time until what the
        // frame draws differs from before the step (the change shows), and until the canvas
        // stops asking for frames (the picture is whole again).
        auto drawn_hash = [&] { return frame_fingerprint::of(host.draw_data()); };
        auto step = [&](const char* name, auto&& act) {
            const std::uint64_t before = drawn_hash();
            act();
            const Clock::time_point t0 = Clock::now();
            int shown = 0, settled = 0;
            double shown_ms = 0;
            for (int asked = view.redraws; settled < 3000;) {
                frame();
                settled++;
                if (!shown && drawn_hash() != before) shown = settled, shown_ms = bench_measure::ms_since(t0);
                if (!pictures || view.redraws == asked) break;
                asked = view.redraws;
            }
            const double settled_ms = bench_measure::ms_since(t0);
            state.counters[std::string(name) + "_shown_frames"] = shown;
            state.counters[std::string(name) + "_shown_ms"] = shown_ms;
            state.counters[std::string(name) + "_whole_frames"] = settled;
            state.counters[std::string(name) + "_whole_ms"] = settled_ms;
        };
        if (std::getenv("QUILLERY_BENCH_STEPS")) {
            const ImVec2 mid(550, 400);
            host.mouse_move(ImVec2(-1000, -1000));
            step("hover", [&] { host.mouse_move(mid); });
            step("wheel", [&] { host.io().MouseWheel = 1; });
            step("press", [&] { host.mouse_button(0, true); });
            step("drag", [&] { host.mouse_move(ImVec2(mid.x + 30, mid.y + 10)); });
            state.counters["dragged_a_note"] = cache.drag_node.has_value();
            step("release", [&] { host.mouse_button(0, false); });
            host.mouse_move(ImVec2(-1000, -1000));
            step("leave", [] {});
            // Tab: the keyboard focus moves to the next note by title.
            step("focus", [&] { host.quick_tap(GLFW_KEY_TAB); });
        }
        if (const char* dump = std::getenv("QUILLERY_BENCH_DRAW_DUMP")) {
            std::FILE* out = std::fopen(dump, "w");
            auto hash_frame = [&](const char* name) {
                std::uint64_t h = 1469598103934665603ull;
                auto mix = [&h](const void* data, size_t n) {
                    const auto* p = static_cast<const unsigned char*>(data);
                    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
                };
                ImDrawData* dd = host.draw_data();
                size_t vtx = 0;
                for (int i = 0; i < dd->CmdListsCount; i++) {
                    const ImDrawList* list = dd->CmdLists[i];
                    vtx += list->VtxBuffer.Size;
                    for (const ImDrawCmd& cmd : list->CmdBuffer) {
                        for (unsigned k = 0; k < cmd.ElemCount; k++) {
                            const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + k]];
                            mix(&v, sizeof v);
                        }
                        mix(&cmd.ClipRect, sizeof cmd.ClipRect);
                    }
                }
                std::fprintf(out, "%s %016llx vtx=%zu\n", name, (unsigned long long)h, vtx);
            };
            frame();
            hash_frame("fit");
            const auto& id = cache.nodes[cache.nodes.size() / 3].id;
            const ImVec2 mid(550, 400);
            host.mouse_move(mid);
            frame(); frame();
            hash_frame("hover");
            host.mouse_move(ImVec2(-1000, -1000));
            cache.focus_dim = true;
            frame();
            hash_frame("nohover_focus");
            cache.filter = "ab";
            for (int i = 0; i < 50; i++) { frame(); std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
            hash_frame("filter");
            cache.filter.clear();
            cache.path = std::vector<std::string>{id, cache.nodes[0].id};
            frame(); frame();
            hash_frame("path");
            cache.path.reset();
            cache.zoom = 3.0f;
            cache.pan = {0.1f, -0.05f};
            frame(); frame();
            hash_frame("zoomed");
            std::fclose(out);
        }
        state.counters["rss_start_mb"] = rss_start;
        state.counters["rss_lists_mb"] = rss_loaded;
        state.counters["rss_laid_out_mb"] = rss_laid_out;
        state.counters["rss_drawn_mb"] = bench_measure::resident_mib();
        state.counters["peak_mb"] = bench_measure::status_mib("VmHWM:");
        state.counters["layout_wall_s"] = laid_out_wall;
        state.counters["layout_cpu_s"] = laid_out_cpu;
        state.counters["worst_loading_frame_ms"] = worst_loading_frame;
        state.counters["worst_loading_frame_wall_ms"] = worst_loading_frame_wall;
        state.counters["loading_frames"] = frames;
        state.counters["first_draw_frame_ms"] = first_draw_frame;
        state.counters["first_draw_frame_wall_ms"] = first_draw_frame_wall;
        state.counters["next_frame_ms"] = first_graph_frame;
        state.counters["next_frame_wall_ms"] = first_graph_frame_wall;
        state.counters["unchanged_frame_ms"] = idle_frame;
        state.counters["unchanged_frame_wall_ms"] = idle_frame_wall;
        state.counters["picture_frames"] = picture_frames;
        state.counters["worst_drawn_frame_wall_ms"] = worst_wall_ms;
        if (pictures) viewport::attach(host.context(), nullptr);
        if (gl) {
            gl_view.reset();
            gl_pictures.reset();
            ImGui_ImplOpenGL3_Shutdown();
        }
    }
    if (window) {
        glfwDestroyWindow(window);
        glfwTerminate();
    }
}
BENCHMARK(BM_GraphPage)->ArgName("pictures")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
