// The program installed as a desktop application, and the build folder's program beside it
// (driven by install_journey.sh under a virtual X server).
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

const char* const kXvfbRun = "/usr/bin/xvfb-run";

// Runs install_journey.sh with `args` under xvfb-run in `box`; fails the test unless the script
// printed `done`, and skips it with the script's message when a tool is missing (status 77).
void run_journey(const Sandbox& box, const std::vector<std::string>& args, const std::string& done) {
    if (::access(kXvfbRun, X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed; the window cannot be started here";
    const fs::path script = fs::path(QUILLERY_SOURCE_DIR) / "tests" / "e2e" / "install_journey.sh";
    std::vector<std::string> argv{kXvfbRun, "-a", "-s", "-screen 0 1280x800x24", "/usr/bin/timeout", "280",
                                  "/bin/bash", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out_file = box.root() / "journey.txt";
    const int wstatus = wait_for(spawn(argv, box.work(), box.home(), out_file, out_file));
    const std::string out = read_file(out_file);
    ASSERT_TRUE(WIFEXITED(wstatus)) << out;
    if (WEXITSTATUS(wstatus) == 77) GTEST_SKIP() << out;
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << out;
    EXPECT_NE(out.find(done), std::string::npos) << out;
}

}  // namespace

TEST(Install, EntryIconsModuleAndALinkOpenedByXdgOpenInTheRunningWindow) {
    Sandbox box;
    run_journey(box, {"install", QUILLERY_CMAKE, QUILLERY_BUILD_DIR, box.root().string()}, "INSTALL OK");
}

TEST(Install, BuildFolderProgramStartsTheWindowFromTheModuleItCarries) {
    Sandbox box;
    run_journey(box, {"carried", QUILLERY_BINARY, box.root().string()}, "CARRIED OK");
}
