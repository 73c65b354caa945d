// The command line starts without the window's libraries: only the window loads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

// Runs ulvo-quillery with the dynamic loader reporting every library it loads.
RunResult run_traced(const Sandbox& box, const std::vector<std::string>& args) {
    ::setenv("LD_DEBUG", "libs", 1);
    RunResult r = box.run(args);
    ::unsetenv("LD_DEBUG");
    return r;
}

// The libraries of the window's toolkit, windowing system and tray that appear in a trace.
std::vector<std::string> window_libraries(const std::string& trace) {
    const char* names[] = {"libgtk-3", "libgdk-3", "libglfw", "libX11", "libGL.so", "libGLX", "libEGL",
                           "libayatana-appindicator", "libgdk_pixbuf", "libfreetype"};
    std::vector<std::string> found;
    for (const char* name : names)
        if (trace.find(name) != std::string::npos) found.push_back(name);
    return found;
}

}  // namespace

TEST(StartupLibraries, CommandLineLoadsNoWindowLibrary) {
    Sandbox box;
    ASSERT_EQ(box.run({"init", "~/v"}).status, 0);
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"search", "anything", "--vault", "~/v"},
        {"open", "missing", "--vault", "~/v"},
        {"index-rebuild", "--vault", "~/v"},
        {"links", "report", "--vault", "~/v"},
        // Another instance holds the lock: this launch only hands its request over.
        {"gui", "--vault", "~/v"},
    };
    for (const auto& args : commands) {
        const RunResult r = run_traced(box, args);
        ASSERT_NE(r.err.find("libsqlite3"), std::string::npos) << args[0] << ": no loader trace\n" << r.err;
        EXPECT_EQ(window_libraries(r.err), std::vector<std::string>{}) << args[0];
    }
}
