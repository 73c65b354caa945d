// Window start-up to the first drawn frame, in process: the native window, the fonts, the theme,
// the logo, the tray, QuilleryApp::create on the vault named by QUILLERY_BENCH_VAULT (see
// window_startup.sh, which makes a 10k-note vault and runs this under Xvfb) with the vault read on
// a worker meanwhile, as the window does, one frame drawn and finished. The update check is left
// out (no network here), and so is the index's check, which the window runs after its first frame. Run with glyphs on demand (as the
// window starts) and without (the atlas keeps the characters it starts with: the peer); resident
// memory is taken after what the window's loop does once its first frame is drawn.
#include <benchmark/benchmark.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <string>

#include "brand.hpp"
#include "fonts.hpp"
#include "gl_texture.hpp"
#include "gui.hpp"
#include "theme.hpp"
#include "measure.hpp"

using namespace ulvo_quillery;

namespace {

using bench_measure::resident_mib;

class NullViewport : public viewport::Viewport {
public:
    void request_redraw() override {}
    void close() override {}
    void request_screenshot() override {}
    const viewport::Image* screenshot_event() const override { return nullptr; }
    // The window's own upload, so the logo costs what it costs at a real start.
    ImTextureID upload_texture(const viewport::Image& image) override { return gl_texture::upload(image); }
    void release_texture(ImTextureID id) override { gl_texture::release(id); }
};

void BM_StartToFirstFrame(benchmark::State& state) {
    const char* vault = std::getenv("QUILLERY_BENCH_VAULT");
    if (!vault) {
        state.SkipWithError("QUILLERY_BENCH_VAULT is not set (run bench/window_startup.sh)");
        return;
    }
    const bool on_demand = state.range(0) != 0;
    double rss = 0;
    for (auto _ : state) {
        // As the window starts: the vault is read on a worker while the window is made.
        auto read = std::make_shared<start_read::StartRead>(vault);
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
        brand::IconPixels icon = brand::window_icon();
        GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
        glfwMakeContextCurrent(window);
        ImGuiContext* ctx = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        std::unique_ptr<fonts::Supply> supply = fonts::load(*ImGui::GetIO().Fonts, fonts::kSystemFontDir, 1, on_demand);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 130");
        NullViewport view;
        viewport::attach(ctx, &view);
        window_show::GlfwWindowFrame frame(window);
        {
            theme::apply(ctx);
            auto logo = brand::load_logo_texture(ctx);
            auto [tx, rx] = tray::tray_channel();
            AppSettings settings = settings::load_settings();
            tray::TrayRuntime runtime;
            window_show::WindowActivator activator;
            tray::TrayController tray = tray::install(vault, settings, tray::CreationContext{{}, &frame}, tx, activator, runtime);
            gui::StartOptions options;
            options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
            options.start_read = read;
            gui::AppHandles handles{std::move(rx), std::move(tray), runtime, activator, logo};
            auto app = gui::QuilleryApp::create(vault, settings, std::nullopt, std::nullopt, std::move(handles), options);
            auto draw = [&] {
                glfwPollEvents();
                ImGui_ImplOpenGL3_NewFrame();
                ImGui_ImplGlfw_NewFrame();
                ImGui::NewFrame();
                app->update(ctx, frame);
                ImGui::Render();
                glViewport(0, 0, gui::kWindowWidth, gui::kWindowHeight);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
                glfwSwapBuffers(window);
                glFinish();
            };
            draw();
            state.PauseTiming();
            ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
            if (on_demand) {
                IM_FREE(atlas.TexPixelsRGBA32);
                atlas.TexPixelsRGBA32 = nullptr;
                if (auto room = supply->make_room()) gl_texture::update_atlas(atlas.TexID, *room);
                glFinish();
                malloc_trim(0);
            } else {
                // As the window did before glyphs came on demand: no pixels kept in memory.
                atlas.ClearTexData();
                malloc_trim(0);
            }
            draw();  // the second frame, which draws with the texture as it is now
            rss = resident_mib();
        }
        supply.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(ctx);
        glfwDestroyWindow(window);
        glfwTerminate();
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
