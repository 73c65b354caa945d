#include "glfw_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <malloc.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brand.hpp"
#include "frame_fingerprint.hpp"
#include "gl_offscreen.hpp"
#include "gl_texture.hpp"
#include "input_queue.hpp"
#include "x11_modifiers.hpp"
#include "x11_moveresize.hpp"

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

// The backend makes the font texture from an RGBA copy of the atlas, not needed after that. The
// coverage pixels stay: the texture grows from them when glyphs are added.
void drop_font_rgba(ImFontAtlas& atlas) {
    if (!atlas.TexPixelsRGBA32) return;
    IM_FREE(atlas.TexPixelsRGBA32);
    atlas.TexPixelsRGBA32 = nullptr;
}

// How many device pixels a point is on `window`'s screen (GLFW reads Xft.dpi on X11).
float screen_scale(GLFWwindow* window) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    return (x >= 0.5f && x <= 8) ? x : 1;
}

// The toolkit works in points: the backend's pixel sizes and pointer position are divided by the
// scale, and the renderer draws into the frame buffer at the scale.
void apply_scale(ImGuiIO& io, float scale) {
    if (scale == 1) return;
    io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
    if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2)
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
}

void render_into(GLFWwindow* window, ImDrawData* dd) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(dd);
}

// Hands the window's queued keys, text and mouse buttons to its toolkit context for one frame
// (see input_queue.hpp); the context must be current. Returns where the frame's mouse button
// event happened, if it has one.
std::optional<ImVec2> feed_frame(GLFWwindow* w, input_queue::InputQueue& queue) {
    std::optional<ImVec2> at;
    const bool hold = queue.take_hold(glfwGetTime());
    for (const input_queue::Event& e : queue.take_frame(hold)) {
        if (e.kind == input_queue::Event::Kind::Char)
            ImGui_ImplGlfw_CharCallback(w, e.codepoint);
        else if (e.kind == input_queue::Event::Kind::Button)
            at = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
        else
            ImGui_ImplGlfw_KeyCallback(w, e.key, e.scancode, e.action, e.mods);
    }
    return at;
}

// After the backend's NewFrame, which reads the buttons as they are now: the buttons as the
// queue has handed them over, and the pointer where the frame's button event happened.
void apply_buttons(ImGuiIO& io, const input_queue::InputQueue& queue, std::optional<ImVec2> at) {
    for (int b = 0; b < 5; b++) io.MouseDown[b] = queue.button_down(b);
    if (at) io.MousePos = *at;
}

void queue_button(GLFWwindow* w, input_queue::InputQueue& queue, int button, int action) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    queue.push(input_queue::Event::button_at(button, action == GLFW_PRESS, x, y));
}

void queue_key(input_queue::InputQueue& queue, int key, int scancode, int action, int mods) {
    // GLFW reports a press of a key it still holds down as a repeat. Modifiers do not repeat: that
    // is a press after a release GLFW never heard (see release_stale_modifiers).
    if (action == GLFW_REPEAT && input_queue::is_modifier(key)) action = GLFW_PRESS;
    queue.push(input_queue::Event{input_queue::Event::Kind::Key, key, scancode, action, mods, 0});
}

static_assert(IMGUI_VERSION_NUM == 18600,
              "written for the toolkit's 1.86 key state (io.KeysDown as the GLFW backend keeps it), which later versions replace by "
              "io.AddKeyEvent: revisit release_stale_modifiers and queue_key, then move this number");

// Releases in `queue` the modifiers that the current context holds down and the X server has up:
// a release taken by another client's key grab (the global hotkey's) never reaches the window,
// and GLFW ignores the focus change of a grab. Done when the window gains the focus or is brought
// forward (by the tray or the hotkey).
void release_stale_modifiers(input_queue::InputQueue& queue) {
    const std::optional<std::vector<int>> held = x11_modifiers::held_on_server();
    if (!held) return;
    const ImGuiIO& io = ImGui::GetIO();
    for (const int key : x11_modifiers::modifier_keys())
        if (std::find(held->begin(), held->end(), key) == held->end()) queue.release_if_down(key, io.KeysDown[key]);
}

// An extra native window (a pop-out): a GLFW window sharing the main window's GL objects, with
// its own GUI context over the main context's font atlas and style. Its input callbacks make its
// context current while they run, so events land in the right context.
struct ExtraWindow {
    GLFWwindow* window = nullptr;
    ImGuiContext* ctx = nullptr;
    std::uint64_t shown = 0;  // fingerprint of the pixels on screen
    bool hidden = false;
    bool sync_modifiers = false;  // read the modifiers from the server before the next frame
    input_queue::InputQueue keys;

    ~ExtraWindow() {
        if (ctx) {
            ImGuiContext* previous = ImGui::GetCurrentContext();
            ImGui::SetCurrentContext(ctx);
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext(ctx);
            ImGui::SetCurrentContext(previous == ctx ? nullptr : previous);
        }
        if (window) glfwDestroyWindow(window);
    }
};

ExtraWindow* extra_of(GLFWwindow* w) { return static_cast<ExtraWindow*>(glfwGetWindowUserPointer(w)); }

// Runs a backend callback with the window's own context current.
template <typename F>
void in_context_of(GLFWwindow* w, F&& f) {
    ExtraWindow* extra = extra_of(w);
    if (!extra || !extra->ctx) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(extra->ctx);
    f();
    ImGui::SetCurrentContext(previous);
    glfwPostEmptyEvent();
}

void install_extra_callbacks(GLFWwindow* w) {
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int b, int a, int m) {
        (void)m;
        in_context_of(win, [&] { queue_button(win, extra_of(win)->keys, b, a); });
    });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double x, double y) {
        in_context_of(win, [&] { ImGui_ImplGlfw_ScrollCallback(win, x, y); });
    });
    glfwSetKeyCallback(w, [](GLFWwindow* win, int k, int sc, int a, int m) {
        in_context_of(win, [&] { queue_key(extra_of(win)->keys, k, sc, a, m); });
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) {
        in_context_of(win, [&] { extra_of(win)->keys.push(input_queue::Event::text(c)); });
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int f) {
        in_context_of(win, [&] {
            if (f) extra_of(win)->sync_modifiers = true;
            ImGui_ImplGlfw_WindowFocusCallback(win, f);
        });
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int e) {
        in_context_of(win, [&] { ImGui_ImplGlfw_CursorEnterCallback(win, e); });
    });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) {
        if (ExtraWindow* extra = extra_of(win)) extra->shown = 0;
    });
}

// The window as the app's logic sees it.
class GlfwViewport final : public viewport::Viewport {
public:
    GlfwViewport(GLFWwindow* window, bool follow_scale) : window_(window), pointer_(window), follow_scale_(follow_scale) {}

    void request_redraw() override {
        redraw_.store(true);
        glfwPostEmptyEvent();
    }
    void close() override { closing_ = true; }
    void request_screenshot() override { screenshot_requested_ = true; }
    const viewport::Image* screenshot_event() const override { return current_shot_ ? &*current_shot_ : nullptr; }

    ImTextureID upload_texture(const viewport::Image& image) override { return gl_texture::upload(image); }
    void release_texture(ImTextureID id) override { gl_texture::release(id); }
    void update_font_texture(const viewport::AtlasGrowth& growth) override {
        gl_texture::update_atlas(ImGui::GetIO().Fonts->TexID, growth);
    }
    void reload_font_texture() override {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        drop_font_rgba(*ImGui::GetIO().Fonts);
        malloc_trim(0);
    }
    void prepare_renderer() override { ImGui_ImplOpenGL3_CreateDeviceObjects(); }
    float content_scale() const override { return follow_scale_ ? screen_scale(window_) : 1.0f; }

    bool has_offscreen_pictures() const override { return pictures_.available(); }
    void paint_offscreen(int slot, const ImDrawList* list, bool clear) override { pictures_.queue(slot, list, clear); }
    ImTextureID offscreen_texture(int slot) override { return pictures_.texture(slot); }
    double offscreen_paint_ms() const override { return pictures_.last_paint_ms(); }
    // Before the frame is rendered: paints what the frame queued into the pictures. True when a
    // picture changed (the frame must then be rendered even if its own drawing is unchanged).
    bool paint_offscreen_queued(const ImDrawData& frame) { return pictures_.paint_queued(frame); }

    void request_redraw_after(double seconds) override {
        deadline_ = std::min(deadline_, glfwGetTime() + std::max(0.0, seconds));
    }
    void hide() override {
        if (frame_)
            frame_->hide();  // keeps the window's place for its return from the tray
        else
            glfwHideWindow(window_);
    }
    void attach_frame(window_show::GlfwWindowFrame* frame) { frame_ = frame; }
    void start_window_drag() override {
        const ImGuiIO& io = ImGui::GetIO();
        const float s = content_scale();
        pointer_.start(std::nullopt, static_cast<int>((io.MousePos.x - io.MouseClickedPos[0].x) * s),
                       static_cast<int>((io.MousePos.y - io.MouseClickedPos[0].y) * s));
    }
    void start_window_resize(viewport::ResizeEdge edge) override { pointer_.start(edge); }
    bool maximized() const override { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0; }
    void set_maximized(bool on) override {
        if (on)
            glfwMaximizeWindow(window_);
        else
            glfwRestoreWindow(window_);
    }
    void minimize() override { glfwIconifyWindow(window_); }

    bool show_extra_window(const viewport::ExtraWindowSpec& shape, const std::function<void()>& body) override;

    bool closing() const { return closing_; }
    bool take_redraw() { return redraw_.exchange(false); }
    bool redraw_asked() const { return redraw_.load(); }
    bool screenshot_pending() const { return screenshot_requested_; }
    double take_deadline() {
        double d = deadline_;
        deadline_ = std::numeric_limits<double>::infinity();
        return d;
    }
    x11_moveresize::PointerMove& pointer() { return pointer_; }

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

    void destroy_extra_windows() { extra_.clear(); }
    input_queue::InputQueue* input_queue_of(const ImGuiContext* ctx) const override {
        for (const auto& [id, extra] : extra_)
            if (extra->ctx == ctx) return &extra->keys;
        return Viewport::input_queue_of(ctx);
    }
    // The extra windows read the modifiers from the server before their next frames.
    void sync_extra_modifiers() {
        for (auto& [id, extra] : extra_) extra->sync_modifiers = true;
    }

protected:
    void drop_unshown_extra_windows() override {
        for (auto it = extra_.begin(); it != extra_.end();) {
            if (std::find(extra_shown_.begin(), extra_shown_.end(), it->first) == extra_shown_.end())
                it = extra_.erase(it);
            else
                ++it;
        }
    }

private:
    GLFWwindow* window_;
    window_show::GlfwWindowFrame* frame_ = nullptr;
    x11_moveresize::PointerMove pointer_;
    gl_offscreen::Pictures pictures_;
    bool follow_scale_ = true;
    std::atomic<bool> redraw_{false};
    bool closing_ = false;
    bool screenshot_requested_ = false;
    double deadline_ = std::numeric_limits<double>::infinity();
    std::optional<viewport::Image> current_shot_;
    std::optional<viewport::Image> next_shot_;
    std::map<std::string, std::unique_ptr<ExtraWindow>> extra_;
};

bool GlfwViewport::show_extra_window(const viewport::ExtraWindowSpec& shape, const std::function<void()>& body) {
    extra_shown_.push_back(shape.id);
    ImGuiContext* main_ctx = ImGui::GetCurrentContext();
    std::unique_ptr<ExtraWindow>& slot = extra_[shape.id];
    if (!slot) {
        auto extra = std::make_unique<ExtraWindow>();
        glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        // Sized in points: the main window's scale-to-monitor hint still holds.
        extra->window = glfwCreateWindow(shape.width, shape.height, shape.title.c_str(), nullptr, window_);
        if (!extra->window) {
            extra_.erase(shape.id);
            return false;
        }
        glfwSetWindowUserPointer(extra->window, extra.get());
        brand::IconPixels icon = brand::window_icon();
        GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
        glfwSetWindowIcon(extra->window, 1, &image);
        glfwMakeContextCurrent(extra->window);
        glfwSwapInterval(0);  // one vsync wait per frame is the main window's
        glfwMakeContextCurrent(window_);

        extra->ctx = viewport::create_extra_context(this);
        ImGui::SetCurrentContext(extra->ctx);
        install_extra_callbacks(extra->window);
        ImGui_ImplGlfw_InitForOpenGL(extra->window, false);
        ImGui::SetCurrentContext(main_ctx);
        slot = std::move(extra);
    }
    ExtraWindow& extra = *slot;

    // Hidden with the main window while it is in the tray; nothing is drawn meanwhile.
    const bool main_visible = glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0;
    if (!main_visible) {
        if (!extra.hidden) glfwHideWindow(extra.window);
        extra.hidden = true;
        return false;
    }
    if (extra.hidden) {
        glfwShowWindow(extra.window);
        extra.hidden = false;
        extra.shown = 0;
    }

    const bool close = glfwWindowShouldClose(extra.window) != 0;
    glfwSetWindowShouldClose(extra.window, GLFW_FALSE);

    ImGui::SetCurrentContext(extra.ctx);
    if (std::exchange(extra.sync_modifiers, false)) release_stale_modifiers(extra.keys);
    const std::optional<ImVec2> at = feed_frame(extra.window, extra.keys);
    ImGui_ImplGlfw_NewFrame();
    apply_buttons(ImGui::GetIO(), extra.keys, at);
    apply_scale(ImGui::GetIO(), follow_scale_ ? screen_scale(extra.window) : 1.0f);
    ImDrawData* dd = viewport::run_extra_frame(main_ctx, body);
    if (!extra.keys.empty()) request_redraw();

    // The renderer's objects belong to the main context; the GL objects are shared.
    const std::uint64_t print = frame_fingerprint::of(dd);
    if (print != extra.shown) {
        glfwMakeContextCurrent(extra.window);
        render_into(extra.window, dd);
        glfwSwapBuffers(extra.window);
        glfwMakeContextCurrent(window_);
        extra.shown = print;
    }
    return close;
}

// What happened on the main window since the loop last looked.
struct LoopEvents {
    bool input = false;
    bool refresh = false;
    bool sync_modifiers = false;  // read the modifiers from the server before the next frame
    input_queue::InputQueue keys;
};

LoopEvents& events_of(GLFWwindow* w) { return *static_cast<LoopEvents*>(glfwGetWindowUserPointer(w)); }

}  // namespace

namespace {

// Set by a wake-up from another thread (a worker's result, a tray event): the loop draws a frame
// for it even when the window at rest would skip its idle tick.
std::atomic<bool> woken{false};

}  // namespace

void post_empty_event() {
    woken.store(true);
    glfwPostEmptyEvent();
}

namespace {

// What run_window sets up, each undone by its owner in reverse order on every way out.

// The window system.
class GlfwLibrary {
public:
    GlfwLibrary() {
        glfwSetErrorCallback(on_glfw_error);
        glfw_error_text().clear();
        if (!glfwInit())
            throw std::runtime_error(glfw_error_text().empty() ? "the window system could not be initialised"
                                                               : glfw_error_text());
    }
    ~GlfwLibrary() { glfwTerminate(); }
    GlfwLibrary(const GlfwLibrary&) = delete;
    GlfwLibrary& operator=(const GlfwLibrary&) = delete;
};

// The work that runs beside the making of the window (WindowShape::beside_window), waited for on
// every way out, so that it never outlives what it fills.
class WorkBeside {
public:
    explicit WorkBeside(const WindowShape& shape) {
        if (!shape.beside_window) return;
        // GLFW gives X11 windows the screen's one scale (Xft.dpi); the window's own is read again
        // once it is made.
        float expected_scale = 1;
        if (shape.follow_screen_scale) {
            float y = 1;
            if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &expected_scale, &y);
            if (!(expected_scale >= 0.5f && expected_scale <= 8)) expected_scale = 1;
        }
        wait_ = shape.beside_window(expected_scale);
    }
    void join() {
        if (wait_) std::exchange(wait_, nullptr)();
    }
    ~WorkBeside() { join(); }
    WorkBeside(const WorkBeside&) = delete;
    WorkBeside& operator=(const WorkBeside&) = delete;

private:
    std::function<void()> wait_;
};

// The main window with its GL context current.
class MainWindow {
public:
    explicit MainWindow(const WindowShape& shape) {
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        // The size asked for is in points: on a scaled screen the window opens that many points big.
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, shape.follow_screen_scale ? GLFW_TRUE : GLFW_FALSE);
        // The X class names the installed desktop entry, so docks group this window (and the
        // pop-out windows, which keep these hints) with that entry and show its icon.
        glfwWindowHintString(GLFW_X11_CLASS_NAME, QUILLERY_DESKTOP_ID);
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, QUILLERY_DESKTOP_ID);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window_ = glfwCreateWindow(shape.width, shape.height, shape.title.c_str(), nullptr, nullptr);
        if (!window_)
            throw std::runtime_error(glfw_error_text().empty() ? "the window could not be created" : glfw_error_text());
        brand::IconPixels icon = brand::window_icon();
        GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
        glfwSetWindowIcon(window_, 1, &image);
        // The window manager's resize keeps to the same smallest size as our own (in device pixels).
        const float scale = shape.follow_screen_scale ? std::max(screen_scale(window_), 1.0f) : 1.0f;
        glfwSetWindowSizeLimits(window_, static_cast<int>(x11_moveresize::kMinWidth * scale),
                                static_cast<int>(x11_moveresize::kMinHeight * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
    }
    ~MainWindow() { glfwDestroyWindow(window_); }
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    GLFWwindow* get() const { return window_; }

private:
    GLFWwindow* window_ = nullptr;
};

// The main window's toolkit context (current from here on) over `fonts`.
class MainContext {
public:
    explicit MainContext(ImFontAtlas* fonts) {
        IMGUI_CHECKVERSION();
        ctx_ = ImGui::CreateContext(fonts);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing of the window is kept between runs
        io.LogFilename = nullptr;
    }
    ~MainContext() {
        ImGui::DestroyContext(ctx_);
    }
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;
    ImGuiContext* get() const { return ctx_; }

private:
    ImGuiContext* ctx_ = nullptr;
};

// The toolkit's GLFW and OpenGL 3 backends on the current context.
class Backends {
public:
    explicit Backends(GLFWwindow* window) {
        if (!ImGui_ImplGlfw_InitForOpenGL(window, false)) throw std::runtime_error("the window's input could not be set up");
        if (!ImGui_ImplOpenGL3_Init("#version 130")) {
            ImGui_ImplGlfw_Shutdown();
            throw std::runtime_error("OpenGL 3 could not be set up");
        }
    }
    ~Backends() {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
    }
    Backends(const Backends&) = delete;
    Backends& operator=(const Backends&) = delete;
};

// Every kind of input (and an expose) means the next frames must be drawn. The callbacks hand the
// mouse on to the toolkit's backend themselves; keys and text go through the queue.
void install_main_callbacks(GLFWwindow* window, LoopEvents& loop_events) {
    glfwSetWindowUserPointer(window, &loop_events);
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { events_of(w).input = true; });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int b, int a, int) {
        events_of(w).input = true;
        queue_button(w, events_of(w).keys, b, a);
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        events_of(w).input = true;
        ImGui_ImplGlfw_ScrollCallback(w, x, y);
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int k, int sc, int a, int m) {
        events_of(w).input = true;
        queue_key(events_of(w).keys, k, sc, a, m);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
        events_of(w).input = true;
        events_of(w).keys.push(input_queue::Event::text(c));
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int f) {
        events_of(w).input = true;
        if (f) events_of(w).sync_modifiers = true;
        ImGui_ImplGlfw_WindowFocusCallback(w, f);
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int e) {
        events_of(w).input = true;
        ImGui_ImplGlfw_CursorEnterCallback(w, e);
    });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { events_of(w).input = true; });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { events_of(w).input = true; });
    glfwSetWindowMaximizeCallback(window, [](GLFWwindow* w, int) { events_of(w).input = true; });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { events_of(w).refresh = true; });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { events_of(w).input = true; });
}

// The frame loop of one window and what it keeps between frames.
class FrameLoop {
public:
    FrameLoop(GLFWwindow* window, ImGuiContext* ctx, LoopEvents& events, GlfwViewport& view,
              window_show::GlfwWindowFrame& frame, WindowApp& app)
        : window_(window), ctx_(ctx), events_(events), view_(view), frame_(frame), app_(app) {}

    // Until the viewport is closed.
    void run() {
        while (!view_.closing())
            if (wait_for_work()) draw_frame();
    }

private:
    // Waits for the next thing to do; false for an idle tick whose frame would draw what is on
    // screen (skipped whole).
    bool wait_for_work() {
        const double now = glfwGetTime();
        const double tick = app_.idle_interval();
        const bool busy = frames_after_input_ > 0 || view_.take_redraw() || deadline_ <= now;
        if (busy) {
            glfwPollEvents();
        } else {
            // Sleep until input, a wake-up from another thread, the app's next deadline, or the
            // tick that looks at the hand-off files and the tray.
            glfwWaitEventsTimeout(std::clamp(std::min(deadline_, now + tick) - now, 0.001, tick));
        }
        const bool input = events_.input;
        const bool wake = woken.exchange(false);
        if (events_.input) frames_after_input_ = 3;
        events_.input = false;
        if (frames_after_input_ > 0) frames_after_input_--;
        return busy || input || wake || first_frame_ || events_.refresh || view_.redraw_asked() ||
               view_.screenshot_pending() || glfwWindowShouldClose(window_) || glfwGetTime() >= deadline_ ||
               app_.idle_frame_needed(ctx_);
    }

    void draw_frame() {
        ImGuiIO& io = ImGui::GetIO();
        const bool system_close = glfwWindowShouldClose(window_) != 0;
        glfwSetWindowShouldClose(window_, GLFW_FALSE);
        view_.begin_main_frame(system_close);
        view_.begin_frame();
        ImGui_ImplOpenGL3_NewFrame();
        if (std::exchange(events_.sync_modifiers, false)) release_stale_modifiers(events_.keys);
        const std::optional<ImVec2> at = feed_frame(window_, events_.keys);
        ImGui_ImplGlfw_NewFrame();
        apply_buttons(io, events_.keys, at);
        apply_scale(io, view_.content_scale());
        if (view_.pointer().button_released_behind_glfw()) io.MouseDown[0] = false;
        ImGui::NewFrame();
        app_.frame(ctx_, frame_);
        ImGui::Render();
        deadline_ = view_.take_deadline();
        // Input left in the queue is the next frame's.
        if (!events_.keys.empty()) frames_after_input_ = std::max(frames_after_input_, 1);
        // Nobody kept the window open (hiding to the tray, the unsaved-changes question): it closes.
        if (view_.close_requested()) view_.close();
        view_.end_main_frame();
        if (view_.pointer().step()) frames_after_input_ = std::max(frames_after_input_, 1);
        present();
        if (first_frame_) drop_font_rgba(*io.Fonts);  // the texture is made
        if (app_.between_frames(view_)) frames_after_input_ = std::max(frames_after_input_, 1);
        if (first_frame_) {
            // The heap left over from building the atlas and its texture goes back to the system.
            first_frame_ = false;
            malloc_trim(0);
        }
    }

    // Renders and shows the frame, unless it draws what is already on screen.
    void present() {
        const bool pictures_changed = view_.paint_offscreen_queued(*ImGui::GetDrawData());
        const std::uint64_t print = frame_fingerprint::of(ImGui::GetDrawData());
        if (print == shown_ && !pictures_changed && !events_.refresh && !view_.screenshot_pending() && !first_frame_)
            return;
        events_.refresh = false;
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        render_into(window_, ImGui::GetDrawData());
        view_.capture_if_requested(width, height);
        glfwSwapBuffers(window_);
        shown_ = print;
    }

    GLFWwindow* window_;
    ImGuiContext* ctx_;
    LoopEvents& events_;
    GlfwViewport& view_;
    window_show::GlfwWindowFrame& frame_;
    WindowApp& app_;
    bool first_frame_ = true;
    std::uint64_t shown_ = 0;     // fingerprint of the pixels on screen
    int frames_after_input_ = 2;  // the toolkit settles a change over a couple of frames
    double deadline_ = std::numeric_limits<double>::infinity();
};

}  // namespace

void run_window(const WindowShape& shape, const CreateApp& create) {
    GlfwLibrary glfw;
    WorkBeside beside(shape);
    LoopEvents loop_events;  // outlives the window whose callbacks fill it
    MainWindow window(shape);
    beside.join();
    MainContext ctx(shape.fonts);
    install_main_callbacks(window.get(), loop_events);
    Backends backends(window.get());

    GlfwViewport view(window.get(), shape.follow_screen_scale);
    viewport::attach(ctx.get(), &view);
    view.set_main_input(ctx.get(), &loop_events.keys);
    window_show::GlfwWindowFrame frame(window.get());
    view.attach_frame(&frame);
    // Brought forward by the tray or the hotkey, whose key grab may have taken modifier releases.
    frame.on_focus([&loop_events, &view] {
        loop_events.sync_modifiers = true;
        view.sync_extra_modifiers();
        glfwPostEmptyEvent();
    });

    // Made last, so the application (with its textures) goes before the backends and the GL
    // context.
    std::unique_ptr<WindowApp> app = create(ctx.get(), frame, view);
    FrameLoop(window.get(), ctx.get(), loop_events, view, frame, *app).run();
    view.destroy_extra_windows();
}

}  // namespace ulvo_quillery::glfw_window
