#include "entry.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "deeplink.hpp"
#include "gui_launch.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery {

namespace {

using quillery_core::ipc::PendingAction;

constexpr const char* kLockFile = "ulvo-quillery";

void print_err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Continuation lines of a cause are indented to where its first line's text starts.
std::string indent_continuations(const std::string& text, size_t indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(indent, ' ');
    }
    return out;
}

// Output that did not reach standard output (a full disk, a closed stream) must not end as a
// success: `open ID > copy.md` on a full disk would leave a cut copy behind a status of 0.
void flush_stdout() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) quillery_core::throw_io(errno != 0 ? errno : EIO);
}

struct Dispatch {
    void operator()(const Commands::Init& c) const { cli::init(expand_path(c.path)); }
    void operator()(const Commands::Gui& c) const { run_or_summon_gui(c.vault, c.open_id, c.search); }
    void operator()(const Commands::Search& c) const { cli::search(expand_path(c.vault), c.query); }
    void operator()(const Commands::IndexRebuild& c) const { cli::rebuild_index(expand_path(c.vault)); }
    void operator()(const Commands::ImportRuckle& c) const {
        cli::import_ruckle(expand_path(c.db), expand_path(c.vault));
    }
    void operator()(const Commands::ImportObsidian& c) const {
        cli::import_obsidian(expand_path(c.src), expand_path(c.vault), c.dry_run);
    }
    void operator()(const Commands::ImportMarkdown& c) const {
        cli::import_markdown(expand_path(c.src), expand_path(c.vault), c.dry_run);
    }
    void operator()(const Commands::Open& c) const { cli::open_note(expand_path(c.vault), c.id); }
    void operator()(const Commands::Links& c) const {
        if (auto* r = std::get_if<LinksCommands::Report>(&c.command.command)) {
            cli::links_report(expand_path(r->vault));
        } else {
            const auto& h = std::get<LinksCommands::Hygiene>(c.command.command);
            cli::links_hygiene(expand_path(h.vault), h.dry_run, h.fix);
        }
    }
    void operator()(const Commands::Deeplink& c) const { run_deeplink(c.url, c.vault); }
    // The output folder is passed as typed: only the vault is expanded.
    void operator()(const Commands::DemoScreenshots& c) const {
        gui_launch::run({expand_path(c.vault), std::nullopt, std::nullopt, c.out});
    }
};

}  // namespace

std::string error_report(const std::exception& error) {
    const std::vector<std::string> chain = quillery_core::error_chain(error);
    std::string out = "Error: " + chain.front() + "\n";
    if (const auto* core = dynamic_cast<const quillery_core::QuilleryError*>(&error); core && !core->note_file().empty())
        out += "Note file: " + core->note_file() + "\n";
    if (chain.size() == 2) {
        out += "\nCaused by:\n    " + indent_continuations(chain[1], 4) + "\n";
    } else if (chain.size() > 2) {
        out += "\nCaused by:\n";
        for (size_t i = 1; i < chain.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%5zu: ", i - 1);
            out += number + indent_continuations(chain[i], 7) + "\n";
        }
    }
    return out;
}

std::string expand_path(std::string_view text) { return settings::expand_home(text); }

std::string resolve_target_vault(std::string_view text, const AppSettings& settings) {
    if (auto folder = quillery_core::vault_library::resolve_vault_query(text, settings.vaults, settings.vault_path))
        return quillery_core::config::utf8_lossy(folder->string());
    return expand_path(text);
}

InstanceGuard InstanceGuard::acquire() {
    struct stat st;
    // Non-blocking: a pipe planted under the lock file's name in a shared folder must not hang
    // the launch waiting for a writer. Regular files are not affected.
    int fd = ::stat(kLockFile, &st) == 0
                 ? ::open(kLockFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                 : ::open(kLockFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int err = errno;
        try {
            throw quillery_core::FacilityError(quillery_core::ErrorKind::Io, quillery_core::os_error_text(err), err);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("file open or create error"));
        }
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // Only "would block" means another instance; any other refusal lets this one run.
    const bool first = rc == 0 || errno != EWOULDBLOCK;
    return InstanceGuard(fd, first);
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : fd_(other.fd_), first_instance_(other.first_instance_) {
    other.fd_ = -1;
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool try_forward_to_primary(const std::string& vault_path, PendingAction action) {
    try {
        quillery_core::ipc::write_handoff({vault_path, std::move(action)});
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The vault that a blank `--vault` stands for: the settings' active vault, else the default vault
// folder. (The library alone would answer nothing for a blank text without an active vault.)
std::string active_or_default_vault(const AppSettings& settings) {
    return quillery_core::config::utf8_lossy(settings::resolve_vault_path(std::nullopt, settings).string());
}

}  // namespace

void run_or_summon_gui(const std::optional<std::string>& vault, const std::optional<std::string>& open_id,
                       const std::optional<std::string>& search) {
    const AppSettings settings = settings::load_settings();
    const std::string trimmed = vault ? std::string(quillery_core::trim_whitespace(*vault)) : std::string();
    const std::string folder = trimmed.empty() ? active_or_default_vault(settings) : resolve_target_vault(trimmed, settings);

    InstanceGuard guard = InstanceGuard::acquire();
    if (guard.first_instance()) {
        gui_launch::run({folder, open_id, search, std::nullopt});
        return;
    }
    // The running window drops an id that is no plain file name without a word: refuse it here.
    // The id travels in a hand-off file, whose reader takes no hidden names.
    if (open_id) quillery_core::require_safe_outside_id(*open_id);
    PendingAction action = open_id  ? PendingAction::open(*open_id)
                           : search ? PendingAction::search(*search)
                                    : PendingAction::summon();
    // A request that cannot be handed over would be lost without a word: say so and fail.
    if (!try_forward_to_primary(folder, std::move(action)))
        throw std::runtime_error("Ulvo Quillery is already running but could not forward the request (vault=" +
                                 folder + "). Focus the running window or restart Quillery.");
}

void run_deeplink(const std::string& url, const std::string& vault) {
    const auto link = deeplink::parse(url);
    if (!link) {
        print_err("Unrecognized ulvo-quillery deep link: " + url + "\n");
        return;
    }
    const AppSettings settings = settings::load_settings();
    // The desktop entry passes a blank `--vault`: a link without a vault opens where the window
    // would start.
    const std::string& text = link->vault ? *link->vault : vault;
    const std::string folder = quillery_core::trim_whitespace(text).empty() ? active_or_default_vault(settings)
                                                                            : resolve_target_vault(text, settings);

    InstanceGuard guard = InstanceGuard::acquire();
    const bool open = link->kind == deeplink::DeepLink::Kind::Open;
    if (guard.first_instance()) {
        if (open) gui_launch::run({folder, link->id, std::nullopt, std::nullopt});
        else gui_launch::run({folder, std::nullopt, link->query, std::nullopt});
        return;
    }
    if (!try_forward_to_primary(folder, open ? PendingAction::open(link->id) : PendingAction::search(link->query)))
        print_err("Ulvo Quillery is already running but could not forward the deep link (vault=" + folder +
                  "). Focus the running window or restart Quillery.\n");
}

int main(const std::vector<std::string>& argv) {
    auto parsed = parse_args(argv);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
        print_err(exit->err);
        return exit->status;
    }
    const Args& args = std::get<Args>(parsed);
    try {
        if (!args.command) run_or_summon_gui(std::nullopt, std::nullopt, std::nullopt);
        else std::visit(Dispatch{}, args.command->command);
        flush_stdout();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        print_err(error_report(e));
        return 1;
    } catch (...) {
        std::fflush(stdout);
        print_err("Error: unknown error\n");
        return 1;
    }
    return 0;
}

}  // namespace ulvo_quillery
