// A temporary folder used as HOME for one test, so no test touches the real home.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quillery_test {

// Construction makes a fresh directory, saves three environment variables and points HOME at it;
// destruction restores them, then deletes the tree. The environment is process-wide, so
// overlapping instances must end in reverse order of creation.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillery-test-XXXXXX").string();
        // mkdtemp fills in the X's in place, so `pattern` then holds the real path.
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        for (const char* name : {"HOME", "USERPROFILE", "APPDATA"}) {
            const char* v = std::getenv(name);
            // Copied before setenv can invalidate getenv's pointer; nullopt keeps unset distinct
            // from empty.
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        ::setenv("HOME", root_.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("APPDATA");
    }
    ~TempHome() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        std::error_code ec;
        // A test may have taken away the root's owner rights, which would block removal; `ec`
        // keeps the destructor from throwing.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Replaces any existing content.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillery_test
