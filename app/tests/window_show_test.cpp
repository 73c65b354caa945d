/*
 * Checks window activation against a fake frame that records the calls made on it. One test
 * captures stderr to see when a missing handle is reported, the other compares the recorded calls
 * with the expected order for each window state.
 */
#include "window_show.hpp"
#include "window_fakes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ulvo_quillery::window_show;

namespace {

using quillery_test::FakeFrame;

}  // namespace

TEST(WindowActivator, RegisterOnlyReportsAMissingHandleWhenDebugging) {
    WindowActivator activator;
    FakeFrame frame;
    frame.has_handle = false;
    struct Case {
        const char* debug;  // null: unset
        bool handle;
        std::string line;
    };
    // A set but empty variable still turns the report on, and a frame that has its handle prints
    // nothing even then.
    const Case cases[] = {
        {nullptr, false, ""},
        {"", false, "[ulvo-quillery tray] register: window_handle() failed\n"},
        {"1", false, "[ulvo-quillery tray] register: window_handle() failed\n"},
        {"1", true, ""},
    };
    const char* saved = std::getenv("ULVO_QUILLERY_TRAY_DEBUG");
    // The value is copied because setenv and unsetenv may invalidate the pointer from getenv;
    // afterwards `saved` only tells set from unset.
    const std::string saved_value = saved ? saved : "";
    for (const Case& c : cases) {
        if (c.debug) ::setenv("ULVO_QUILLERY_TRAY_DEBUG", c.debug, 1);
        else ::unsetenv("ULVO_QUILLERY_TRAY_DEBUG");
        frame.has_handle = c.handle;
        testing::internal::CaptureStderr();
        activator.register_from_frame(frame);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(activator.has_window()) << "the slot stays empty";
    }
    if (saved) ::setenv("ULVO_QUILLERY_TRAY_DEBUG", saved_value.c_str(), 1);
    else ::unsetenv("ULVO_QUILLERY_TRAY_DEBUG");
    EXPECT_TRUE(frame.calls.empty()) << "registering never moves the window";
}

TEST(WindowActivator, ActivateShowsRestoresThenFocuses) {
    struct Case {
        bool visible, iconified;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, false, {"focus"}},
        {false, false, {"show", "focus"}},
        {true, true, {"restore", "focus"}},
        {false, true, {"show", "restore", "focus"}},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case keeps the recorded calls of one row out of the next.
        FakeFrame frame;
        frame.is_visible = c.visible;
        frame.is_iconified = c.iconified;
        WindowActivator::activate(frame);
        EXPECT_EQ(frame.calls, c.calls);
    }
}
