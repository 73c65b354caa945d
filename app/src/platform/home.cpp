/*
 * Trusts a non-empty HOME without checking that the folder exists; otherwise queries the user
 * database, growing the buffer until the entry fits.
 */
#include "home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ulvo_quillery::home {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // -1 when the system states no size, hence the fallback.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        struct passwd pw;
        struct passwd* result = nullptr;
        int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
        // From 16384, six doublings reach 1 MiB; a further ERANGE ends in nullopt.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // An unknown user gives rc 0 with a null result.
        if (rc != 0 || !result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
        // pw_dir points into buf, so the path copies it before buf is freed.
        return fs::path(result->pw_dir);
    }
}

}  // namespace ulvo_quillery::home
