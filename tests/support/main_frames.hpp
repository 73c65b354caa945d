// Whole frames of the main window on the headless host, as the window's own loop runs them.
#pragma once

#include <chrono>

#include <GLFW/glfw3.h>

#include "gui.hpp"
#include "headless.hpp"
#include "viewport.hpp"
#include "window_show.hpp"

namespace quillery_test {

// `count` frames of `app` in `host`, each begun and ended on `platform` (the first one with the
// window system's close request when `system_close`).
inline void run_main_frames(ulvo_quillery::headless::Host& host, ulvo_quillery::viewport::Viewport& platform,
                            ulvo_quillery::window_show::WindowFrame& frame, ulvo_quillery::gui::QuilleryApp& app,
                            int count, bool system_close = false) {
    for (int i = 0; i < count; i++) {
        platform.begin_main_frame(system_close && i == 0);
        host.frame([&] { app.update(host.context(), frame); });
        platform.end_main_frame();
    }
}

// Frames until every queued key and character has had its frame, then a few more. The palette's
// and the filter's searches run on workers: their hits are taken in the frame after they arrive.
inline void settle_main_frames(ulvo_quillery::headless::Host& host, ulvo_quillery::viewport::Viewport& platform,
                               ulvo_quillery::window_show::WindowFrame& frame, ulvo_quillery::gui::QuilleryApp& app) {
    for (int i = 0; i < 200 && host.input_pending(); i++) run_main_frames(host, platform, frame, app, 1);
    run_main_frames(host, platform, frame, app, 3);
    if (app.palette.search) app.palette.search->wait_idle(std::chrono::seconds(60));
    if (app.sidebar.filter.runner) app.sidebar.filter.runner->wait_idle(std::chrono::seconds(60));
    run_main_frames(host, platform, frame, app, 2);
}

// Queues Ctrl+`key` as one quick chord: Ctrl down, the key down and up, Ctrl up.
inline void queue_ctrl(ulvo_quillery::headless::Host& host, int key) {
    host.key(GLFW_KEY_LEFT_CONTROL, true);
    host.key(key, true);
    host.key(key, false);
    host.key(GLFW_KEY_LEFT_CONTROL, false);
}

}  // namespace quillery_test
