// Bringing the main window to the front when the tray, the hotkey or another launch asks for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct GLFWwindow;

namespace ulvo_quillery::window_show {

// Marker for "the window's native handle is known".
struct NativeWindow {};

// The window as the activator sees it; the GLFW window implements it (see GlfwWindowFrame).
class WindowFrame {
public:
    virtual ~WindowFrame() = default;
    // The native handle, or none while the platform window does not exist (yet).
    virtual std::optional<NativeWindow> window_handle() const = 0;
    virtual bool visible() const = 0;
    virtual bool iconified() const = 0;
    virtual void show() = 0;
    virtual void restore() = 0;
    // Raises the window and gives it the input focus.
    virtual void focus() = 0;
};

// A shared slot for the window's native handle. Copies share the slot, which starts empty.
class WindowActivator {
public:
    WindowActivator() : state_(std::make_shared<State>()) {}

    // Called every frame. Leaves the slot as it is; when the frame has no native handle and
    // ULVO_QUILLERY_TRAY_DEBUG is set, says so on standard error.
    void register_from_frame(const WindowFrame& frame) const;

    bool has_window() const;

    // Brings `frame` forward: shown when hidden, restored when iconified, then raised and focused.
    static void activate(WindowFrame& frame);

private:
    struct State {
        mutable std::mutex mutex;
        std::optional<NativeWindow> window;
    };
    std::shared_ptr<State> state_;
};

// A GLFW window as a WindowFrame. The window must outlive it; every call runs on the main thread.
class GlfwWindowFrame : public WindowFrame {
public:
    explicit GlfwWindowFrame(GLFWwindow* window) : window_(window) {}
    std::optional<NativeWindow> window_handle() const override;
    bool visible() const override;
    bool iconified() const override;
    void show() override;
    void restore() override;
    void focus() override;
    // Unmaps the window and remembers where it stood, so that show() maps it there again (window
    // managers and a bare X server otherwise map a re-shown window at the screen's corner).
    void hide();
    // Called after each focus() (the window brought forward).
    void on_focus(std::function<void()> then) { on_focus_ = std::move(then); }

private:
    GLFWwindow* window_;
    std::function<void()> on_focus_;
    std::optional<std::pair<int, int>> hidden_at_;
};

}  // namespace ulvo_quillery::window_show
