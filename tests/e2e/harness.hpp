// Runs the built ulvo-quillery as a child process in a temporary working folder with a temporary
// HOME, and captures what it printed and its exit status.
#pragma once

#include <cerrno>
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

namespace quillery_e2e {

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
        const fs::path out = root_ / "stdout.txt";
        const fs::path err = root_ / "stderr.txt";
        const int wstatus = wait_for(spawn(argv, cwd.value_or(work()), home(), out, err));
        RunResult r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

private:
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
        for (int i = 0; i < 1000 && !held_; ++i) {
            held_ = fs::exists(ready);
            if (!held_) ::usleep(10000);
        }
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

}  // namespace quillery_e2e
