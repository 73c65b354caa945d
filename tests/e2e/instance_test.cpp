// The instance lock and the hand-off to a running instance, as seen from a second launch.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

#include "harness.hpp"

using quillery_e2e::LockHolder;
using quillery_e2e::read_file;
using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
using quillery_e2e::write_file;
namespace fs = std::filesystem;

namespace {

// The tests compare this text as a whole, so the order of the JSON keys and the lack of spaces
// count as part of the format.
std::string handoff(const Sandbox& box) { return read_file(box.config_dir() / "pending_handoff.json"); }

// Makes the configuration folder impossible to create: its parent is a plain file.
void block_config_dir(const Sandbox& box) { write_file(box.home() / ".config", "not a folder"); }

}  // namespace

// The held lock stands in for a running window, so each launch below takes the second instance's
// path: it writes its request to the hand-off file and ends with status 0 and no output.
TEST(SecondInstance, HandsItsRequestToTheRunningOne) {
    Sandbox box;
    // Declared after the sandbox, so it is destroyed first and lets go of the lock while the
    // folders still exist.
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    // No settings file is written in this test, so this default under the home folder is what a
    // launch without a usable --vault reports.
    const std::string vault = (box.home() / "Ulvo/vaults/default").string();
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    // Each case pairs the arguments with the exact file text. For example, q=deploy%20runbook
    // arrives decoded as "deploy runbook", and ~/v is written as the full path under the sandbox's
    // home. An empty argument list must act like a plain gui.
    const Case cases[] = {
        // An open id wins over a search text.
        {{"gui", "--open-id", "X", "--search", "Y"},
         R"({"vault_path":")" + vault + R"(","action":{"action":"open","id":"X"}})"},
        {{"gui", "--search", "two words"},
         R"({"vault_path":")" + vault + R"(","action":{"action":"search","query":"two words"}})"},
        {{"gui"}, R"({"vault_path":")" + vault + R"(","action":{"action":"summon"}})"},
        {{}, R"({"vault_path":")" + vault + R"(","action":{"action":"summon"}})"},
        // A blank --vault falls back to the settings' vault.
        {{"gui", "--vault", "   "}, R"({"vault_path":")" + vault + R"(","action":{"action":"summon"}})"},
        // Not in the library and not path-like: the text itself, relative to the working folder.
        {{"gui", "--vault", "notes"}, R"({"vault_path":"notes","action":{"action":"summon"}})"},
        {{"gui", "--vault", "~/v2"}, R"({"vault_path":")" + (box.home() / "v2").string() + R"(","action":{"action":"summon"}})"},
        {{"deeplink", "ulvo-quillery://search?q=deploy%20runbook", "--vault", "~/v"},
         R"({"vault_path":")" + (box.home() / "v").string() + R"(","action":{"action":"search","query":"deploy runbook"}})"},
        // The link's own vault overrides --vault.
        {{"deeplink", "ulvo-quillery://open?id=abc&vault=/srv/team", "--vault", "~/v"},
         R"({"vault_path":"/srv/team","action":{"action":"open","id":"abc"}})"},
        // A blank --vault (the desktop entry's) without a vault in the settings: the default vault.
        {{"deeplink", "ulvo-quillery://open?id=abc", "--vault", ""},
         R"({"vault_path":")" + vault + R"(","action":{"action":"open","id":"abc"}})"},
    };
    for (const Case& c : cases) {
        const std::string line = testing::PrintToString(c.args);
        // Several neighbouring cases expect the same summon text, so a file left by the one before
        // would hide a launch that wrote nothing. Removing a file that does not exist is no error,
        // which covers the first round.
        fs::remove(box.config_dir() / "pending_handoff.json");
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, "") << line;
        EXPECT_EQ(handoff(box), c.file) << line;
    }
}

// With a library in the settings, "work" finds the entry labelled "Work" despite the different
// case, and that entry's ~/work-vault is written out in full. Without such an entry a bare name is
// passed on as it is.
TEST(SecondInstance, UsesTheVaultLibraryForVaultNames) {
    Sandbox box;
    write_file(box.config_dir() / "settings.json",
               R"({"vault_path":"~/main","vaults":[{"id":"a23456789012345678901234","label":"Work","path":"~/work-vault"}]})");
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    RunResult r = box.run({"gui", "--vault", "work"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(handoff(box), R"({"vault_path":")" + (box.home() / "work-vault").string() + R"(","action":{"action":"summon"}})");
    // The file is not removed between these launches, but each expected text differs from the last
    // (work-vault, then main, then a search), so a stale file would fail the comparison.
    r = box.run({"gui"});
    EXPECT_EQ(handoff(box), R"({"vault_path":")" + (box.home() / "main").string() + R"(","action":{"action":"summon"}})");
    // A link without a vault, given a blank --vault, goes to the active vault.
    r = box.run({"deeplink", "ulvo-quillery://search?q=x", "--vault", " "});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(handoff(box), R"({"vault_path":")" + (box.home() / "main").string() + R"(","action":{"action":"search","query":"x"}})");
}

// The same failure ends differently by command: deeplink reports it with status 0, gui with status
// 1. Both messages name the vault by its full path, not as ~/v.
TEST(SecondInstance, ReportsAHandOffThatCannotBeWritten) {
    Sandbox box;
    block_config_dir(box);
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    const std::string vault = (box.home() / "v").string();

    // The deep-link command says so and still ends with success.
    RunResult r = box.run({"deeplink", "ulvo-quillery://open?id=abc", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Ulvo Quillery is already running but could not forward the deep link (vault=" + vault +
                         "). Focus the running window or restart Quillery.\n");

    // A later window launch must not lose its request silently.
    r = box.run({"gui", "--vault", "~/v", "--open-id", "abc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Ulvo Quillery is already running but could not forward the request (vault=" + vault +
                         "). Focus the running window or restart Quillery.\n");
}

TEST(SecondInstance, RefusesAnOpenIdThatIsNoPlainFileName) {
    Sandbox box;
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    // The empty id is passed as an argument of its own, so it must be refused like the path and
    // not treated as a missing --open-id, which would only summon the window.
    for (const std::string id : {"../../etc/passwd", ""}) {
        RunResult r = box.run({"gui", "--open-id", id});
        EXPECT_EQ(r.status, 1) << id;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: unsafe note id \"" + id +
                             "\": an id must be a single file name (no path separator, no leading dot, no control "
                             "character)\n");
        EXPECT_FALSE(fs::exists(box.config_dir() / "pending_handoff.json")) << id;
    }
}

TEST(SecondInstance, ReadOnlyLockFileIsLockedAsUsual) {
    Sandbox box;
    write_file(box.work() / "ulvo-quillery", "");
    // Mode 0440 leaves nobody a write bit. flock needs only an open descriptor, so read access is
    // enough to take the lock or to find it taken.
    fs::permissions(box.work() / "ulvo-quillery", fs::perms::owner_read | fs::perms::group_read);
    LockHolder lock(box.work(), box.home());
    ASSERT_TRUE(lock.held());
    RunResult r = box.run({"gui"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(box.config_dir() / "pending_handoff.json"));
    EXPECT_EQ(read_file(box.work() / "ulvo-quillery"), "") << "the lock file is never written";
}

// Opening a pipe for reading normally blocks until a writer appears, and here none ever does. The
// launch has to get past the open, find the lock taken and hand over its request.
TEST(SecondInstance, APipeNamedLikeTheLockFileDoesNotHangTheLaunch) {
    Sandbox box;
    const fs::path lock_path = box.work() / "ulvo-quillery";
    ASSERT_EQ(::mkfifo(lock_path.c_str(), 0666), 0);
    // This test holds the lock, as a running window would.
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so the launch's own open of the pipe conflicts
    // with this one.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const pid_t pid = quillery_e2e::spawn({QUILLERY_BINARY, "gui"}, box.work(), box.home());
    int wstatus = 0;
    // waitpid with WNOHANG gives 0 while the child runs and its pid once it has ended, which also
    // reaps it.
    const bool ended = quillery_e2e::wait_until([&] { return ::waitpid(pid, &wstatus, WNOHANG) == pid; });
    // Only a child that is still running is killed and reaped here. The negative pid signals its
    // whole process group.
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
    }
    ::close(fd);
    // Checked after the clean-up, because a failed ASSERT leaves the test at once.
    ASSERT_TRUE(ended) << "the launch hung opening the pipe";
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(handoff(box), R"({"vault_path":")" + (box.home() / "Ulvo/vaults/default").string() +
                                R"(","action":{"action":"summon"}})");
}

// Nobody holds the lock here. The missing lock file shows that the link was rejected before the
// launch reached the locking step.
TEST(DeepLinkCommand, UnrecognisedLinkIsReportedWithoutTakingTheLock) {
    Sandbox box;
    RunResult r = box.run({"deeplink", "ulvo-quillery://nothing", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unrecognized ulvo-quillery deep link: ulvo-quillery://nothing\n");
    EXPECT_FALSE(fs::exists(box.work() / "ulvo-quillery"));
    EXPECT_FALSE(fs::exists(box.config_dir() / "pending_handoff.json"));
}

TEST(InstanceLock, UnwritableWorkingFolderIsAnErrorWithItsCause) {
    Sandbox box;
    const fs::path ro = box.root() / "readonly";
    fs::create_directories(ro);
    // Root ignores permission bits, so only a read-only mount makes the folder unwritable.
    if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only folder here (" << std::strerror(errno) << ")";
    // The second argument makes the read-only mount the working folder, where the launch creates
    // its lock file. The mount is removed before the checks.
    RunResult r = box.run({"gui"}, ro);
    ::umount(ro.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Error 30 is EROFS on Linux. A lock file that cannot be created must not be taken for a
    // running instance, so no request is handed over either.
    EXPECT_EQ(r.err, "Error: file open or create error\n\nCaused by:\n    Read-only file system (os error 30)\n");
    EXPECT_FALSE(fs::exists(box.config_dir() / "pending_handoff.json"));
}
