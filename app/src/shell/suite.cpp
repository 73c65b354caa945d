#include "suite.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "quillery_core/error.hpp"
#include "quillery_core/text.hpp"

extern char** environ;

namespace ulvo_quillery::suite {

namespace {

// Decodes a raw waitpid status: exit code 3 gives "exit status: 3", and a child ended by signal 15
// gives "signal: 15 (SIGTERM)".
std::string exit_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // The abbreviation comes without "SIG" and is null for an unknown number, which is then
        // shown alone.
        const char* name = sigabbrev_np(sig);
        return "signal: " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace

void open_url(const std::string& url, const std::string& launcher) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv needs writable, null-terminated strings, so these copies must live until the spawn call
    // returns.
    std::string arg0 = launcher, arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, launcher.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) quillery_core::throw_message(quillery_core::os_error_text(rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
        if (errno != EINTR) quillery_core::throw_message(quillery_core::os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    quillery_core::throw_message("Launcher " + quillery_core::quoted_text(launcher) + " " + quillery_core::quoted_text(url) + " failed with " + exit_text(status));
}

std::string percent_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type keeps bytes above 0x7F from becoming negative indexes: 0xC3 picks hex[12]
    // and hex[3], giving "%C3".
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string build_ruckle_attach_url(std::string_view note_id) {
    return "ulvoruckle://attach-note?note_id=" + percent_encode(note_id);
}

std::string build_ruckle_open_url(std::string_view ticket_key) {
    return "ulvoruckle://open?ticket_id=" + percent_encode(ticket_key);
}

void open_ruckle_attach_note(std::string_view note_id, const UrlOpener& open) { open(build_ruckle_attach_url(note_id)); }

void open_ruckle_ticket(std::string_view ticket_key, const UrlOpener& open) { open(build_ruckle_open_url(ticket_key)); }

}  // namespace ulvo_quillery::suite
