// Runs the built ulvo-quillery as a child process in a temporary working folder with a temporary
// HOME, and captures what it printed and its exit status.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait_until.hpp"
#include "xvfb.hpp"

namespace quillery_e2e {

using quillery_test::wait_limit;
using quillery_test::wait_limit_seconds;
using quillery_test::wait_until;

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Forks and execs `argv` in `cwd` with HOME set to `home` (and APPDATA/USERPROFILE removed).
// Standard output and error go to the given files (or /dev/null). The child leads its own process
// group so that everything it starts can be stopped together. Returns the child's pid.
inline pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& home,
                   const std::optional<fs::path>& out_file = std::nullopt,
                   const std::optional<fs::path>& err_file = std::nullopt) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("USERPROFILE");
    auto redirect = [](const std::optional<fs::path>& file, int target) {
        int fd = ::open(file ? file->c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, target);
        ::close(fd);
    };
    redirect(out_file, 1);
    redirect(err_file, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Waits for the child `pid` to end (through interrupted waits) and returns its wait status.
inline int wait_for(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return wstatus;
}

// A temporary root holding `home/` (the child's HOME) and `work/` (its working folder).
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "quillery-e2e-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        fs::create_directories(home());
        fs::create_directories(work());
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path work() const { return root_ / "work"; }
    fs::path config_dir() const { return home() / ".config" / "ulvo-quillery"; }

    // Runs ulvo-quillery with `args` (the program name is added) in `cwd` (default: work()).
    RunResult run(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt) const {
        std::vector<std::string> argv{QUILLERY_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const int wstatus = wait_for(spawn(argv, cwd.value_or(work()), home(), out_file(), err_file()));
        return result(wstatus);
    }

    // The same in work(), with `env` (NAME=value) added, stopped when it has not ended within
    // `limit`: then its status is -1.
    RunResult run_within(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(QUILLERY_BINARY);
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn(argv, work(), home(), out_file(), err_file());
        int wstatus = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid, &wstatus, WNOHANG) == pid; }, limit);
        if (!ended) {
            ::kill(-pid, SIGKILL);
            wait_for(pid);
        }
        RunResult r = result(wstatus);
        if (!ended) r.status = -1;
        return r;
    }

private:
    fs::path out_file() const { return root_ / "stdout.txt"; }
    fs::path err_file() const { return root_ / "stderr.txt"; }
    RunResult result(int wstatus) const {
        RunResult r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = read_file(out_file());
        r.err = read_file(err_file());
        return r;
    }

    fs::path root_;
};

// Holds the instance lock of a working folder the way a running window does, with
// `flock -n ./ulvo-quillery -c 'sleep 300'`, until destroyed (which kills its process group).
class LockHolder {
public:
    LockHolder(const fs::path& cwd, const fs::path& home) {
        const fs::path ready = cwd / ".lock-held";
        fs::remove(ready);
        pid_ = spawn({"/usr/bin/flock", "-n", "./ulvo-quillery", "-c", "touch .lock-held; sleep 300"}, cwd, home);
        held_ = wait_until([&] { return fs::exists(ready); });
        fs::remove(ready);
    }
    ~LockHolder() {
        ::kill(-pid_, SIGKILL);
        int wstatus;
        ::waitpid(pid_, &wstatus, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

inline const char* const kXdotool = "/usr/bin/xdotool";
inline const char* const kImport = "/usr/bin/import";

// What the window tests need: a virtual X server, xdotool, and ImageMagick to read the screen.
inline bool can_drive_window() {
    return !quillery_test::find_on_path("Xvfb").empty() && ::access(kXdotool, X_OK) == 0 && ::access(kImport, X_OK) == 0;
}

// A private 1280 x 800 X server for one test, stopped with it.
class XServer {
public:
    XServer() {
        const std::string program = quillery_test::find_on_path("Xvfb");
        started_ = !program.empty() && server_.start(program, "1280x800x24");
    }
    bool started() const { return started_; }

    // The command line that runs `argv` on this server with software GL, the wait limit in
    // WAIT_LIMIT (seconds) and `env` (NAME=value) added, stopped by timeout after `limits` wait
    // limits should it hang.
    std::vector<std::string> command(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                                     int limits = 2) const {
        std::vector<std::string> line{"/usr/bin/env", "DISPLAY=" + server_.display(), "LIBGL_ALWAYS_SOFTWARE=1",
                                      "WAIT_LIMIT=" + std::to_string(wait_limit_seconds())};
        line.insert(line.end(), env.begin(), env.end());
        line.insert(line.end(), {"/usr/bin/timeout", std::to_string(limits * wait_limit_seconds())});
        line.insert(line.end(), argv.begin(), argv.end());
        return line;
    }

private:
    quillery_test::Xvfb server_;
    bool started_ = false;
};

inline int exit_code(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

// Runs `journey` (shell commands) in the sandbox's working folder on a private X server, after the
// journeys' helpers (journey_lib.sh: wait_until, press, tap, click, pixel...). $BIN is ulvo-quillery;
// `env` (NAME=value) is added. What it prints goes to journey-out.txt in the sandbox.
inline int run_journey(const Sandbox& box, const std::string& journey, const std::vector<std::string>& env = {}) {
    const fs::path out = box.root() / "journey-out.txt";
    const XServer x;
    if (!x.started()) {
        write_file(out, "Xvfb did not start\n");
        return -1;
    }
    const fs::path lib = fs::path(QUILLERY_SOURCE_DIR) / "tests" / "e2e" / "journey_lib.sh";
    const fs::path file = box.root() / "journey.sh";
    write_file(file, "set -u\n. '" + lib.string() + "'\n" + journey);
    std::vector<std::string> all{"BIN=" + std::string(QUILLERY_BINARY)};
    all.insert(all.end(), env.begin(), env.end());
    return exit_code(wait_for(spawn(x.command({"/bin/sh", file.string()}, all, 4), box.work(), box.home(), out, out)));
}

}  // namespace quillery_e2e
