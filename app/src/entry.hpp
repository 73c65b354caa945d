// Process entry: parse the command line, run one command body or start (or summon) the window,
// and turn an error into the "Error: " report and the exit status.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery_core/ipc.hpp"
#include "settings.hpp"

namespace ulvo_quillery {

// The program. Returns the exit status: 0 on success (help included), 2 for a usage error (the
// parser's text on standard error), 1 for any other error (printed by error_report).
int main(const std::vector<std::string>& argv);

// "Error: {text}" with its chain of causes, as printed to standard error; ends with a line feed.
std::string error_report(const std::exception& error);

// A lone "~" or a leading "~/" replaced by the home folder (HOME when set and not empty, else the
// user database; it must be valid UTF-8). Everything else, untrimmed, comes back unchanged.
std::string expand_path(std::string_view text);

// The vault folder that a `--vault` text or a deep link's vault names: a vault library match
// (by id, label or path, or the text read as a path), else the text `~`-expanded.
std::string resolve_target_vault(std::string_view text, const AppSettings& settings);

// The instance lock on the file "ulvo-quillery" in the working directory. `first_instance` is
// false only when another process holds the lock. Closing the descriptor releases it.
class InstanceGuard {
public:
    // Opens (or creates) the lock file and tries to lock it. Throws "file open or create error"
    // with the system error nested as its cause when the file can be neither opened nor created.
    static InstanceGuard acquire();
    ~InstanceGuard();
    InstanceGuard(InstanceGuard&& other) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) = delete;
    InstanceGuard(const InstanceGuard&) = delete;

    bool first_instance() const { return first_instance_; }
    void release();

private:
    InstanceGuard(int fd, bool first) : fd_(fd), first_instance_(first) {}
    int fd_ = -1;
    bool first_instance_ = true;
};

// Hands `action` for `vault_path` to the running instance through the hand-off file. True when
// the file was written; a failure is dropped.
bool try_forward_to_primary(const std::string& vault_path, quillery_core::ipc::PendingAction action);

// Starts the window on the chosen vault, or, when another instance holds the lock, hands it the
// request (open id before search before summon) and returns. Throws the lock's or the window's
// error, an error when the request could not be handed over, and refuses to hand over an unsafe
// open id.
void run_or_summon_gui(const std::optional<std::string>& vault, const std::optional<std::string>& open_id,
                       const std::optional<std::string>& search);

// The `deeplink` subcommand: an unrecognised link is reported on standard error and is no error.
// The link's vault, else `vault`, names the vault; a blank `vault` (as the desktop entry passes it)
// stands for the settings' active vault, else the default vault folder.
void run_deeplink(const std::string& url, const std::string& vault);

}  // namespace ulvo_quillery
