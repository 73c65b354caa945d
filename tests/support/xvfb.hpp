// A private virtual X server for a test, and finding programs on PATH.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cat.hpp"
#include "wait_until.hpp"

namespace quillery_test {

// The full path of the program `name` on PATH, or empty when it is not there.
inline std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t colon = rest.find(':', start);
        const std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

// An Xvfb server on a display number it picks itself (-displayfd), so no running server is touched
// and tests that start servers side by side never race for a number (as xvfb-run -a does). Its
// keys do not repeat: on a busy machine a key meant to be held for a moment may stay down past the
// repeat delay. It does not reset when its last client leaves: a window connecting during a reset
// (after a probe such as xdotool has left, before the window is up) is refused. It dies with the
// test process, also when that one crashes or is killed.
class Xvfb {
public:
    // Starts `program` (Xvfb) with one screen of `screen` (WIDTHxHEIGHTxDEPTH); false when it did not
    // say its display within the wait limit.
    bool start(const std::string& program, const std::string& screen = "640x480x24") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-r", "-screen", "0", screen.c_str(), nullptr};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb is to write to
            ::execv(program.c_str(), const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const int limit_ms = static_cast<int>(wait_limit().count());
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, limit_ms) > 0) {
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) return false;
        display_ = cat(":", std::string_view(number).substr(0, number.find('\n')));
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~Xvfb() { stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quillery_test
