#include "glfw_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <malloc.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "brand.hpp"
#include "gl_texture.hpp"

namespace ulvo_quillery::glfw_window {

namespace {

// The last error GLFW reported; GLFW calls back on the thread that made the failing call.
std::string& glfw_error_text() {
    thread_local std::string text;
    return text;
}

void on_glfw_error(int code, const char* description) {
    glfw_error_text() = "GLFW error " + std::to_string(code) + ": " + (description ? description : "unknown");
}

// The window as the app's logic sees it.
class GlfwViewport final : public viewport::Viewport {
public:
    void request_redraw() override {
        redraw_.store(true);
        glfwPostEmptyEvent();
    }
    void close() override { closing_ = true; }
    void request_screenshot() override { screenshot_requested_ = true; }
    const viewport::Image* screenshot_event() const override { return current_shot_ ? &*current_shot_ : nullptr; }

    ImTextureID upload_texture(const viewport::Image& image) override { return gl_texture::upload(image); }
    void release_texture(ImTextureID id) override { gl_texture::release(id); }

    bool closing() const { return closing_; }
    bool take_redraw() { return redraw_.exchange(false); }

    // A screenshot taken after the last frame becomes this frame's event.
    void begin_frame() {
        current_shot_ = std::move(next_shot_);
        next_shot_.reset();
    }
    // After rendering, before the buffers swap: reads the frame when one was asked for.
    void capture_if_requested(int width, int height) {
        if (!screenshot_requested_ || width <= 0 || height <= 0) return;
        screenshot_requested_ = false;
        viewport::Image image;
        image.width = width;
        image.height = height;
        std::vector<std::uint8_t> raw(static_cast<size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        image.rgba.resize(raw.size());
        const size_t row = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; y++)  // GL rows start at the bottom
            std::copy_n(&raw[(height - 1 - y) * row], row, &image.rgba[y * row]);
        next_shot_ = std::move(image);
        redraw_.store(true);
    }

private:
    std::atomic<bool> redraw_{false};
    bool closing_ = false;
    bool screenshot_requested_ = false;
    std::optional<viewport::Image> current_shot_;
    std::optional<viewport::Image> next_shot_;
};

}  // namespace

void post_empty_event() { glfwPostEmptyEvent(); }

void run_window(const WindowSpec& spec, const CreateApp& create) {
    glfwSetErrorCallback(on_glfw_error);
    glfw_error_text().clear();
    if (!glfwInit())
        throw std::runtime_error(glfw_error_text().empty() ? "the window system could not be initialised"
                                                           : glfw_error_text());
    struct GlfwGuard {
        ~GlfwGuard() { glfwTerminate(); }
    } glfw_guard;

    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(spec.width, spec.height, spec.title.c_str(), nullptr, nullptr);
    if (!window)
        throw std::runtime_error(glfw_error_text().empty() ? "the window could not be created" : glfw_error_text());
    struct WindowGuard {
        GLFWwindow* w;
        ~WindowGuard() { glfwDestroyWindow(w); }
    } window_guard{window};

    brand::IconPixels icon = brand::window_icon();
    GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
    glfwSetWindowIcon(window, 1, &image);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    struct ContextGuard {
        ImGuiContext* c;
        ~ContextGuard() { ImGui::DestroyContext(c); }
    } context_guard{ctx};
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is kept between runs
    io.LogFilename = nullptr;

    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) throw std::runtime_error("the window's input could not be set up");
    struct GlfwBackendGuard {
        ~GlfwBackendGuard() { ImGui_ImplGlfw_Shutdown(); }
    } glfw_backend_guard;
    if (!ImGui_ImplOpenGL3_Init("#version 130")) throw std::runtime_error("OpenGL 3 could not be set up");
    struct GlBackendGuard {
        ~GlBackendGuard() { ImGui_ImplOpenGL3_Shutdown(); }
    } gl_backend_guard;

    GlfwViewport view;
    viewport::attach(ctx, &view);
    window_show::GlfwWindowFrame frame(window);

    // Declared last, so the application (with its textures) goes before the backends and the GL
    // context.
    std::unique_ptr<WindowApp> app = create(ctx, frame, view);
    bool first_frame = true;

    int frames_after_input = 2;  // the toolkit settles a change over a couple of frames
    while (!view.closing()) {
        if (frames_after_input > 0 || view.take_redraw()) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(app->idle_interval());
            frames_after_input = 2;
        }
        if (frames_after_input > 0) frames_after_input--;

        if (glfwWindowShouldClose(window)) {
            // The close request from the window manager. Hiding to the tray and the unsaved-changes
            // question belong to the frame loop; without them the request ends the run.
            view.close();
            break;
        }

        view.begin_frame();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app->frame(ctx, frame);
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        view.capture_if_requested(width, height);
        glfwSwapBuffers(window);
        if (first_frame) {
            // The font pixels live in the GL texture from now on; the copy in memory and the
            // heap left over from building it go back to the system.
            first_frame = false;
            io.Fonts->ClearTexData();
            malloc_trim(0);
        }
    }
}


}  // namespace ulvo_quillery::glfw_window
