// The window benchmarks' real window (GL under Xvfb): a borderless window of the app's size with
// a GL 3.0 context, the toolkit's context on it with the app's fonts, its GLFW and GL backends and
// a viewport that uploads into GL; the app opened on a vault in it, and a frame drawn as the
// window's loop draws one.
#pragma once

#include <benchmark/benchmark.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <malloc.h>

#include <memory>
#include <optional>
#include <string>

#include "../tests/support/app_handles.hpp"
#include "../tests/support/gl_viewport.hpp"
#include "fonts.hpp"
#include "gui.hpp"

namespace bench_window {

using namespace ulvo_quillery;

class GlWindow {
public:
    // Without a display there is no window: ok() is false and nothing else was made.
    explicit GlWindow(bool glyphs_on_demand = true) {
        glfwInit();
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window = glfwCreateWindow(gui::kWindowWidth, gui::kWindowHeight, gui::kWindowTitle, nullptr, nullptr);
        if (!window) {
            glfwTerminate();
            return;
        }
        glfwMakeContextCurrent(window);
        ctx = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        supply = fonts::load(*ImGui::GetIO().Fonts, fonts::kSystemFontDir, 1, glyphs_on_demand);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 130");
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;
    // The app drawn in it is to be gone first: its textures live in this context.
    ~GlWindow() {
        if (!window) return;
        supply.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(ctx);
        glfwDestroyWindow(window);
        glfwTerminate();
    }

    bool ok() const { return window != nullptr; }

    // What the window's loop does once its first frame made the font texture: the atlas's RGBA
    // copy goes, and the atlas gets its room to grow.
    void free_atlas_pixels() {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        IM_FREE(atlas.TexPixelsRGBA32);
        atlas.TexPixelsRGBA32 = nullptr;
        if (auto room = supply->make_room()) view.update_font_texture(*room);
        glFinish();
        malloc_trim(0);
    }

    GLFWwindow* window = nullptr;
    ImGuiContext* ctx = nullptr;
    std::unique_ptr<fonts::Supply> supply;
    quillery_test::GlViewport view;
};

// The window, or null with the benchmark skipped where there is no display.
inline std::unique_ptr<GlWindow> open_window(benchmark::State& state, bool glyphs_on_demand = true) {
    auto w = std::make_unique<GlWindow>(glyphs_on_demand);
    if (w->ok()) return w;
    state.SkipWithError("no window (run under xvfb-run)");
    return nullptr;
}

// The app on `vault` as the window makes it in `frame`, with the tray of the desktop there is and
// no update check (no network here); `note` opened when given.
inline std::unique_ptr<gui::QuilleryApp> open_app(const char* vault, window_show::WindowFrame& frame,
                                                  const std::optional<std::string>& note, AppSettings settings,
                                                  gui::StartOptions options = quillery_test::quiet_start(),
                                                  std::optional<viewport::Texture> logo = std::nullopt) {
    auto [tx, rx] = tray::tray_channel();
    tray::TrayRuntime runtime;
    window_show::WindowActivator activator;
    tray::TrayController tray = tray::install(vault, settings, tray::CreationContext{{}, &frame}, tx, activator, runtime);
    gui::AppHandles handles{std::move(rx), std::move(tray), runtime, activator, std::move(logo)};
    return gui::QuilleryApp::create(vault, std::move(settings), note, std::nullopt, std::move(handles), options);
}

// One frame of `app` drawn into the window's whole frame buffer, shown and finished.
inline void draw_frame(GlWindow& w, gui::QuilleryApp& app, window_show::WindowFrame& frame) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update(w.ctx, frame);
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(w.window, &width, &height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(w.window);
    glFinish();
}

}  // namespace bench_window
