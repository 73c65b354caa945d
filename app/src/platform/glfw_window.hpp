// The native window: one GLFW window with an OpenGL 3 context and the toolkit's backends, and the
// loop that sleeps until input or the application's next deadline.
#pragma once

#include <memory>
#include <string>
#include <functional>

#include "viewport.hpp"
#include "window_show.hpp"

struct ImGuiContext;
struct ImFontAtlas;

namespace ulvo_quillery::glfw_window {

struct WindowShape {
    std::string title;
    int width = 0;   // points: device pixels at the screen's scale
    int height = 0;
    // False keeps one device pixel per point whatever the screen says (the screenshot driver).
    bool follow_screen_scale = true;
    // The toolkit's font atlas, owned by the caller and outliving the window; null: the
    // toolkit's own.
    ImFontAtlas* fonts = nullptr;
    // Work that runs beside the making of the window (the fonts): called once the window system
    // is up, with the scale the window is expected to open at (device pixels per point). The
    // function it returns waits for that work and never throws; it is called before the
    // toolkit's context is made, and until then nothing else touches `fonts`.
    std::function<std::function<void()>(float scale)> beside_window = nullptr;
};

// What the loop runs: one frame of the application, and how long it may sleep without input.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    // Draws one frame between the toolkit's NewFrame and Render; `ctx` is current.
    virtual void frame(ImGuiContext* ctx, window_show::WindowFrame& frame) = 0;
    // Seconds the loop may wait for input before it draws again.
    virtual double idle_interval() const = 0;
    // Asked at an idle tick (no input, no redraw asked for, no deadline due): false when the last
    // frame on screen is still right and nothing waits to be taken, so the tick draws no frame.
    virtual bool idle_frame_needed(ImGuiContext*) { return true; }
    // Runs after each frame, outside it (the font atlas may change here). True when the next
    // frame must be drawn even without input.
    virtual bool between_frames(viewport::Viewport& view) {
        (void)view;
        return false;
    }
};

// Builds the application once the window, its context and its viewport exist. The fonts are
// loaded by now (here, or beside the window: WindowShape::beside_window); the atlas is uploaded at
// the first frame.
using CreateApp =
    std::function<std::unique_ptr<WindowApp>(ImGuiContext*, window_show::WindowFrame&, viewport::Viewport&)>;

// Runs the window until its viewport is closed or the window manager asks it to close. Throws
// std::runtime_error with the windowing error, or the creation step's error.
void run_window(const WindowShape& shape, const CreateApp& create);

// Wakes the loop from its wait for a frame (drawn even at rest); callable from any thread.
void post_empty_event();

}  // namespace ulvo_quillery::glfw_window
