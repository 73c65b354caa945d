// Running a view for several frames on the headless host.
#pragma once

#include <functional>

#include "headless.hpp"

namespace quillery_test {

// Runs `count` frames of `body`, each advancing the host's clock by `dt` seconds.
inline void run_frames(ulvo_quillery::headless::Host& host, int count, const std::function<void()>& body,
                       float dt = 1.0f / 60.0f) {
    for (int i = 0; i < count; i++) host.frame(body, dt);
}

}  // namespace quillery_test
