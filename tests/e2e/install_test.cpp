// The program installed as a desktop application, and the build folder's program beside it
// (driven by install_journey.sh on a private virtual X server).
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

// Runs install_journey.sh with `args` on a private X server in `box`; fails the test unless the
// script printed `done`, and skips it with the script's message when a tool is missing (status 77).
void run_install_journey(const Sandbox& box, const std::vector<std::string>& args, const std::string& done) {
    if (quillery_test::find_on_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed; the window cannot be started here";
    const XServer x;
    ASSERT_TRUE(x.started());
    const fs::path script = fs::path(QUILLERY_SOURCE_DIR) / "tests" / "e2e" / "install_journey.sh";
    std::vector<std::string> argv{"/bin/bash", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out_file = box.root() / "journey.txt";
    const int wstatus = wait_for(spawn(x.command(argv, {}, 6), box.work(), box.home(), out_file, out_file));
    const std::string out = read_file(out_file);
    ASSERT_TRUE(WIFEXITED(wstatus)) << out;
    if (WEXITSTATUS(wstatus) == 77) GTEST_SKIP() << out;
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << out;
    EXPECT_NE(out.find(done), std::string::npos) << out;
}

}  // namespace

TEST(Install, EntryIconsModuleAndALinkOpenedByXdgOpenInTheRunningWindow) {
    Sandbox box;
    run_install_journey(box, {"install", QUILLERY_CMAKE, QUILLERY_BUILD_DIR, box.root().string()}, "INSTALL OK");
}

TEST(Install, BuildFolderProgramStartsTheWindowFromTheModuleItCarries) {
    Sandbox box;
    run_install_journey(box, {"carried", QUILLERY_BINARY, box.root().string()}, "CARRIED OK");
}
