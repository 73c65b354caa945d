// What the window's logic asks of its native window, reached from the GUI context: redraws, the
// close command, screenshots and texture uploads. The GLFW runner provides the real one; tests
// attach a fake to a headless context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "input_queue.hpp"

namespace ulvo_quillery::viewport {

// RGBA pixels, 4 bytes per pixel, rows from the top. Colours are straight (not premultiplied).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Glyphs added to the font atlas between frames: the texture's new size and the band of rows
// whose pixels are new. Rows of an `old_height` texture keep their pixels when it grows taller.
// `alpha` is the atlas's whole coverage, one byte per pixel, rows from the top, valid until the
// atlas changes again.
struct AtlasGrowth {
    int width = 0, height = 0;
    int old_height = 0;
    int first_row = 0, end_row = 0;  // new pixels lie in [first_row, end_row)
    const std::uint8_t* alpha = nullptr;
};

// The eight directions of a resize started from the window's border.
enum class ResizeEdge { N, S, E, W, NW, NE, SW, SE };

// An extra native window drawn inside the main window's frame (the pop-out editor and preview).
struct ExtraWindowSpec {
    std::string id;     // fixed identity: the same id in later frames is the same window
    std::string title;  // the window system's title
    int width = 0;      // inner size at creation
    int height = 0;
};

class Viewport {
public:
    virtual ~Viewport();
    // Asks for another frame soon, even without input. Callable from any thread.
    virtual void request_redraw() = 0;
    // Ends the run: the window closes for good (never hidden to the tray).
    virtual void close() = 0;
    // Asks for the window's pixels; they arrive as a screenshot event in a later frame.
    virtual void request_screenshot() = 0;
    // The screenshot event of the frame being drawn, if one arrived.
    virtual const Image* screenshot_event() const = 0;
    // Uploads pixels as a texture with linear filtering, edge clamping and no mipmaps. Null when
    // there is no renderer (a headless context).
    virtual ImTextureID upload_texture(const Image& image) = 0;
    virtual void release_texture(ImTextureID id) = 0;
    // Brings the font atlas's texture up to date after glyphs were added to the atlas.
    virtual void update_font_texture(const AtlasGrowth& growth) { (void)growth; }
    // Uploads the font atlas's texture anew after the atlas was rebuilt (a new screen scale).
    virtual void reload_font_texture() {}
    // Makes the renderer's shaders and the font atlas's texture now (the atlas is built), rather
    // than when the first frame is rendered: a start that waits for something else meanwhile
    // does it while waiting.
    virtual void prepare_renderer() {}
    // How many device pixels a point is on the window's screen (1 without a window).
    virtual float content_scale() const { return 1; }

    // ---- Off-screen pictures: two of them, each the size of the main window's frame buffer,
    // painted with the frame's own projection, so that a pixel of a picture is the pixel the same
    // drawing would leave on screen. A view paints a large drawing into one over several frames
    // and shows it whole with its texture. None without a renderer (the defaults).
    virtual bool has_offscreen_pictures() const { return false; }
    // Paints `list` into picture `slot` (0 or 1) when this frame is rendered, before the frame
    // itself; `clear` first makes the picture transparent (and its size the frame buffer's). The
    // list must stay alive and unchanged until then.
    virtual void paint_offscreen(int slot, const ImDrawList* list, bool clear) { (void)slot, (void)list, (void)clear; }
    // The texture of picture `slot` (null without pictures), sampled pixel for pixel; its rows
    // run from the bottom, as the frame buffer's do.
    virtual ImTextureID offscreen_texture(int slot) { (void)slot; return nullptr; }
    // How long painting the pictures took when the last frame was rendered, in milliseconds
    // (0: nothing was painted, or unknown), so a view can size its slices to the renderer's speed.
    virtual double offscreen_paint_ms() const { return 0; }

    // ---- Window commands. The defaults keep a window that nothing moves, for headless use.
    // Asks for a frame no later than `seconds` from now (the loop sleeps until the earliest).
    virtual void request_redraw_after(double seconds) { (void)seconds; }
    // The window system (or the title bar's close button, a frame earlier) asked the main window
    // to close. Stays set for the frame; when nobody cancels it the window closes after the frame.
    virtual bool close_requested() const { return close_request_; }
    // Asks for the main window to close, as the system's close button does; seen from the next frame.
    virtual void request_close() { next_close_request_ = true; }
    // Keeps the window open despite this frame's close request.
    virtual void cancel_close() { close_request_ = false; }
    // Unmaps the main window (hidden to the tray); bringing it to the front maps it again.
    virtual void hide() {}
    // Lets the window system move the window with the pointer (a drag of the title bar).
    virtual void start_window_drag() {}
    // Lets the window system resize the window from `edge` with the pointer.
    virtual void start_window_resize(ResizeEdge edge) { (void)edge; }
    virtual bool maximized() const { return false; }
    virtual void set_maximized(bool on) { (void)on; }
    virtual void minimize() {}

    // Draws the extra window `shape.id` for this frame: `body` runs with the window's own GUI
    // context current (its own input, the main context's font atlas and style). Returns true when
    // the window system asked that window to close since the last frame. A window not shown in a
    // frame is destroyed after it. The default runs `body` in a context of its own without any
    // native window (headless); tests script the close request through `request_extra_close`.
    // A `body` that throws must first close the windows and stacks it opened, so that the frame
    // can end; the error is then passed on.
    virtual bool show_extra_window(const ExtraWindowSpec& shape, const std::function<void()>& body);
    // Ids of the extra windows shown in the current frame so far.
    const std::vector<std::string>& extra_windows_this_frame() const { return extra_shown_; }
    void request_extra_close(const std::string& id) { extra_close_.push_back(id); }
    // Headless only: `feed` runs with the extra window's own input before each of its frames, so
    // a test can type, press keys and move the pointer in that window.
    void set_extra_input(const std::string& id, std::function<void(ImGuiIO&)> feed) { extra_input_[id] = std::move(feed); }
    // Headless only: the extra window's context while it exists (tests look into it), else null.
    ImGuiContext* extra_context(const std::string& id) const {
        auto it = headless_extra_.find(id);
        return it == headless_extra_.end() ? nullptr : it->second;
    }

    // ---- The keyboard. A widget knows only its context; through it, it finds the queue that
    // feeds its window, to hold back that window's typing while the keyboard focus is on its way
    // to the widget (input_queue.hpp). Window thread only.
    // The queue that feeds `ctx`, the main window's context or an extra window's; null when none
    // does (the default: only the main window's, when one is set).
    virtual input_queue::InputQueue* input_queue_of(const ImGuiContext* ctx) const {
        return ctx && ctx == main_input_.first ? main_input_.second : nullptr;
    }
    // The main window's context and the queue that feeds it (nulls: none).
    void set_main_input(const ImGuiContext* ctx, input_queue::InputQueue* queue) { main_input_ = {ctx, queue}; }

    // The runner's bookkeeping around one frame of the main window: `system_close` is the window
    // system's close request that arrived before the frame.
    void begin_main_frame(bool system_close = false);
    void end_main_frame();

protected:
    bool close_request_ = false;
    bool next_close_request_ = false;
    std::vector<std::string> extra_shown_;
    std::vector<std::string> extra_close_;
    // Headless extra windows: a context each, by id.
    std::map<std::string, ImGuiContext*> headless_extra_;
    std::map<std::string, std::function<void(ImGuiIO&)>> extra_input_;
    std::pair<const ImGuiContext*, input_queue::InputQueue*> main_input_{nullptr, nullptr};
    // Drops the extra windows that were not shown in the frame that just ended.
    virtual void drop_unshown_extra_windows();
};

// One frame of the current context, an extra window's: `body` runs between the frame's start and
// its end. Then `main` is current again, with the font atlas both share locked as its frame
// expects, also when `body` throws. Returns the extra frame's draw data.
ImDrawData* run_extra_frame(ImGuiContext* main, const std::function<void()>& body);

// A context for an extra window of `owner`, made from the current one: the same font atlas,
// style, default font and key codes, no settings or log file, `owner` attached. The current
// context stays current.
ImGuiContext* create_extra_context(Viewport* owner);

// Makes `viewport` reachable from `ctx` (stored in the context's user-data slot); null detaches.
void attach(ImGuiContext* ctx, Viewport* viewport);
// The viewport attached to `ctx` (the current context when null), or null.
Viewport* of(ImGuiContext* ctx = nullptr);
// The keyboard queue that feeds `ctx` (the current context when null), found through its viewport;
// null when no viewport is attached or none feeds it.
input_queue::InputQueue* input_queue_of(ImGuiContext* ctx = nullptr);

// An uploaded texture; dropping the last handle releases it in its viewport.
struct TextureData {
    std::string name;
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
    Viewport* owner = nullptr;
    TextureData() = default;
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;
    ~TextureData();
};
using Texture = std::shared_ptr<const TextureData>;

// Uploads `image` as the texture `name` into the viewport of `ctx`. None when no viewport is
// attached, it has no renderer, or the image is empty.
std::optional<Texture> load_texture(ImGuiContext* ctx, std::string name, const Image& image);

}  // namespace ulvo_quillery::viewport
