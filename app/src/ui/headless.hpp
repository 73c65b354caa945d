// A GUI context without a window or GL, for tests of view logic: the real font atlas, a fixed
// display size, a clock that moves one frame at a time, and scripted mouse, keyboard and text input.
// Keys are GLFW key codes, as the real window's backend feeds them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "input_queue.hpp"
#include "item_hooks.h"

namespace ulvo_quillery::headless {

// A labelled item (a button, menu item, field…) as a frame drew it: its whole label ("##" part
// included), the name of the window it was drawn in, and its screen rectangle.
struct Item {
    std::string label;
    std::string window;
    ImVec2 min, max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// The labelled items the last frame of a context drew, heard through the toolkit's item hooks:
// tests find a control by its label rather than by recomputing the layout. One log per context;
// it must end before its context does.
class ItemLog {
public:
    explicit ItemLog(ImGuiContext* ctx);
    ~ItemLog();
    ItemLog(const ItemLog&) = delete;
    ItemLog& operator=(const ItemLog&) = delete;

    // The last item labelled `label` the last frame drew (and did not clip away), in the window
    // named `window` (its whole name, "###" part included) when one is given.
    std::optional<Item> find(std::string_view label, std::string_view window = {}) const;

private:
    ImGuiContext* ctx_;
    QuilleryItemHooks hooks_;
    unsigned int frame_hook_ = 0;
    std::vector<Item> items_;  // in drawing order
};

class Host {
public:
    // A new context of `display` points with the fonts loaded and the texture marked uploaded.
    // Throws fonts::FontError when the system fonts are missing.
    explicit Host(ImVec2 display = ImVec2(1100, 720));
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    ImGuiContext* context() const { return ctx_; }
    ImGuiIO& io() const;

    // Runs one frame: the input queued since the last frame (keys and text in frame-sized batches,
    // as the real window hands them over: see input_queue.hpp), then `body` between NewFrame and
    // Render. The context is current while `body` runs. The clock advances by `dt` seconds.
    void frame(const std::function<void()>& body, float dt = 1.0f / 60.0f);
    // The draw data of the last frame.
    ImDrawData* draw_data() const;

    // Input for the next frame.
    void mouse_move(ImVec2 pos);
    void mouse_button(int button, bool down);
    // A press (down) or release of a GLFW key. Modifier keys also set the io's modifier flags.
    void key(int glfw_key, bool down);
    // One press-and-release of a key spread over two frames: down, frame(body), up, frame(body).
    void tap(int glfw_key, const std::function<void()>& body);
    // A press and its release both queued before the next frame (a zero-length tap).
    void quick_tap(int glfw_key);
    // A primary-button click at `pos`, each step followed by `run_frame` (which runs one whole
    // frame, e.g. frame(body) or the window's update): the pointer moves there and hovers for a
    // frame (unless `hover_first` is false: it then moves and presses in one frame), the button
    // goes down, then up.
    void click(ImVec2 pos, const std::function<void()>& run_frame, bool hover_first = true);
    // UTF-8 text typed into the focused field.
    void type(std::string_view text);
    // Keys or text still waiting for a frame.
    bool input_pending() const { return !queue_.empty(); }
    // The last item labelled `label` that the last frame drew: see ItemLog::find.
    std::optional<Item> item(std::string_view label, std::string_view window = {}) const {
        return items_->find(label, window);
    }

private:
    ImGuiContext* ctx_ = nullptr;
    ImFontAtlas* atlas_ = nullptr;
    input_queue::InputQueue queue_;
    double time_ = 0;
    std::unique_ptr<ItemLog> items_;
};

}  // namespace ulvo_quillery::headless
