// A note of 2,000 distinct CJK characters opened in split view in a real window (GL under Xvfb):
// the frames while its glyphs enter the font atlas (each frame timed with the atlas growth and the
// texture upload that follow it), the steady frame afterwards against the same note in Latin
// letters, and the resident memory after it all. QUILLERY_BENCH_VAULT names a vault with the notes
// "latin-note" and "cjk-note" (bench/glyphs_on_demand.sh makes it).
#include <benchmark/benchmark.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "fonts.hpp"
#include "gl_texture.hpp"
#include "gui.hpp"
#include "theme.hpp"
#include "measure.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::resident_mib;
using bench_measure::thread_cpu_ms;
using bench_measure::ms_since;

class GlViewport : public viewport::Viewport {
public:
    void request_redraw() override {}
    void close() override {}
    void request_screenshot() override {}
    const viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const viewport::Image& image) override { return gl_texture::upload(image); }
    void release_texture(ImTextureID id) override { gl_texture::release(id); }
    void update_font_texture(const viewport::AtlasGrowth& growth) override {
        gl_texture::update_atlas(ImGui::GetIO().Fonts->TexID, growth);
    }
};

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
NoteRun run_note(GLFWwindow* window, ImGuiContext* ctx, fonts::Supply& supply, GlViewport& view, const char* vault,
                 const std::string& id) {
    window_show::GlfwWindowFrame frame(window);
    auto [tx, rx] = tray::tray_channel();
    AppSettings settings;
    settings.global_hotkey = "";
    tray::TrayRuntime runtime;
    window_show::WindowActivator activator;
    tray::TrayController tray = tray::install(vault, settings, tray::CreationContext{{}, &frame}, tx, activator, runtime);
    gui::StartOptions options;
    options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
    gui::AppHandles handles{std::move(rx), std::move(tray), runtime, activator, std::nullopt};
    auto app = gui::QuilleryApp::create(vault, settings, id, std::nullopt, std::move(handles), options);
    app->switches.preview_shown = true;
    app->vault_watcher.reset();

    auto draw = [&] {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app->update(ctx, frame);
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    };
    NoteRun run;
    int quiet = 0;
    for (int i = 0; i < 300 && quiet < 5; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_ms();
        draw();
        glFinish();
        bool grew = false;
        if (supply.pending()) {
            auto t1 = std::chrono::steady_clock::now();
            std::optional<viewport::AtlasGrowth> growth = supply.grow();
            run.worst_grow_ms = std::max(run.worst_grow_ms, ms_since(t1));
            t1 = std::chrono::steady_clock::now();
            if (growth) view.update_font_texture(*growth);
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
        draw();
        glFinish();
        steady.push_back(ms_since(t0));
    }
    std::sort(steady.begin(), steady.end());
    run.steady_frame_ms = steady[steady.size() / 2];
    run.steady_worst_ms = steady.back();
    return run;
}

void BM_CjkNoteGlyphsOnDemand(benchmark::State& state) {
    const char* vault = std::getenv("QUILLERY_BENCH_VAULT");
    if (!vault) {
        state.SkipWithError("QUILLERY_BENCH_VAULT is not set (run bench/glyphs_on_demand.sh)");
        return;
    }
    for (auto _ : state) {
        glfwInit();
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        GLFWwindow* window = glfwCreateWindow(gui::kWindowWidth, gui::kWindowHeight, gui::kWindowTitle, nullptr, nullptr);
        if (!window) {
            state.SkipWithError("no window (run under xvfb-run)");
            glfwTerminate();
            return;
        }
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
        ImGuiContext* ctx = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        std::unique_ptr<fonts::Supply> supply = fonts::load(*ImGui::GetIO().Fonts);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 130");
        GlViewport view;
        // The font texture as the first frame makes it, then what the window's loop does after
        // its first frame: the RGBA copy goes, and the atlas gets its room to grow.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        IM_FREE(atlas.TexPixelsRGBA32);
        atlas.TexPixelsRGBA32 = nullptr;
        if (auto room = supply->make_room()) view.update_font_texture(*room);
        glFinish();
        malloc_trim(0);
        viewport::attach(ctx, &view);
        theme::apply(ctx);
        const NoteRun latin = run_note(window, ctx, *supply, view, vault, "latin-note");
        const double rss_latin = resident_mib();
        const NoteRun cjk = run_note(window, ctx, *supply, view, vault, "cjk-note");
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
        supply.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(ctx);
        glfwDestroyWindow(window);
        glfwTerminate();
    }
}
BENCHMARK(BM_CjkNoteGlyphsOnDemand)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
