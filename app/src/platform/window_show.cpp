/*
 * Brings the window forward by checking its state through WindowFrame and making only the calls
 * that state needs, with GLFW doing the work on X11. hide() and show() form a pair around
 * hidden_at_: one saves the position, the other applies it once and drops it.
 */
#include "window_show.hpp"

#include <cstdio>
#include <cstdlib>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace ulvo_quillery::window_show {

void WindowActivator::register_from_frame(const WindowFrame& frame) const {
    {
        // The lock ends with this block, so the frame's virtual call and the write to standard
        // error run without holding the mutex.
        std::lock_guard lock(state_->mutex);
        if (state_->window) return;
    }
    if (!frame.window_handle() && std::getenv("ULVO_QUILLERY_TRAY_DEBUG") != nullptr) {
        std::fputs("[ulvo-quillery tray] register: window_handle() failed\n", stderr);
    }
}

bool WindowActivator::has_window() const {
    std::lock_guard lock(state_->mutex);
    return state_->window.has_value();
}

void WindowActivator::activate(WindowFrame& frame) {
    // A window hidden to the tray must be mapped again before the window manager will raise it.
    if (!frame.visible()) frame.show();
    if (frame.iconified()) frame.restore();
    frame.focus();
}

std::optional<NativeWindow> GlfwWindowFrame::window_handle() const {
    if (window_ == nullptr || glfwGetX11Window(window_) == 0) return std::nullopt;
    return NativeWindow{};
}

bool GlfwWindowFrame::visible() const { return window_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0; }

bool GlfwWindowFrame::iconified() const { return window_ && glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0; }

void GlfwWindowFrame::show() {
    if (!window_) return;
    glfwShowWindow(window_);
    // Comes after glfwShowWindow() because mapping may place the window elsewhere; without an
    // earlier hide() there is no saved position to apply.
    if (hidden_at_) glfwSetWindowPos(window_, hidden_at_->first, hidden_at_->second);
    hidden_at_.reset();
}

void GlfwWindowFrame::hide() {
    if (!window_) return;
    int x = 0, y = 0;
    glfwGetWindowPos(window_, &x, &y);
    hidden_at_ = std::pair{x, y};
    glfwHideWindow(window_);
}

void GlfwWindowFrame::restore() {
    if (window_) glfwRestoreWindow(window_);
}

void GlfwWindowFrame::focus() {
    // On X11 this asks the window manager through _NET_ACTIVE_WINDOW, which also raises the window.
    if (window_) glfwFocusWindow(window_);
    // Runs even when window_ is null.
    if (on_focus_) on_focus_();
}

}  // namespace ulvo_quillery::window_show
