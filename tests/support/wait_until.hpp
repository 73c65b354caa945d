// Waiting for what a test checks, never for a fixed time: a sanitizer build on a machine whose every
// core is busy may take many seconds for what takes a tenth of one when idle, so the limit is
// generous and only ever reached when the condition is truly not met.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quillery_test {

// The one limit every wait of the window, tray and journey tests shares. QUILLERY_TEST_WAIT_SCALE
// (a number, default 1) multiplies it for a slower machine.
inline constexpr std::chrono::seconds kWaitLimit{120};

inline double wait_scale() {
    const char* text = std::getenv("QUILLERY_TEST_WAIT_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return (*end == '\0' && scale >= 1.0 && scale <= 100.0) ? scale : 1.0;
}

// kWaitLimit with the scale applied.
inline std::chrono::milliseconds wait_limit() {
    return std::chrono::milliseconds(static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count() * wait_scale()));
}

// The same in whole seconds, for the shell journeys and `timeout` (at least 1).
inline long wait_limit_seconds() {
    const auto ms = wait_limit().count();
    return ms < 1000 ? 1 : static_cast<long>((ms + 999) / 1000);
}

// Polls `condition` until it holds (true) or `limit` has passed (false; it is asked once more at
// the end, so a condition met during the last pause still counts).
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = wait_limit(),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) return static_cast<bool>(condition());
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace quillery_test
