/*
 * Carries out what the wizard's page asked for: it makes a folder into a vault, imports notes into
 * it if wanted, and returns that folder as the sign of success. handle takes one frame's clicks
 * and leads each route to finish_with, which records the folder in the settings. Exceptions from
 * setting up a vault or importing end up as text in `error`, and the route then returns no folder.
 */
#include "first_run_state.hpp"

#include <cstdlib>
#include <system_error>

#include "quillery_core/config.hpp"
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/import_ruckle.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery::first_run_wizard {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return quillery_core::config::utf8_lossy(path.string()); }

}  // namespace

FirstRunState FirstRunState::create(AppSettings settings, std::string vault_folder, gui::AppHandles handles,
                                    std::unique_ptr<file_dialogs::FileDialogs> dialogs) {
    // The values follow the declaration order of the fields, so a field added to the struct needs
    // its value at the same place here.
    FirstRunState state{std::move(settings),
                        std::move(vault_folder),
                        std::move(handles),
                        initial_ruckle_db_path(),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        0,
                        std::nullopt,
                        std::move(dialogs)};
    // handle uses `dialogs` without a null check and relies on this replacement.
    if (!state.dialogs) state.dialogs = file_dialogs::from_environment();
    return state;
}

std::vector<std::string> default_ruckle_db_candidates() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    const std::string base = std::string(home) + "/.local/share/com.ulvoruckle.app/";
    return {base + "dev/ulvo-ruckle.db", base + "ulvo-ruckle.db"};
}

// The error_code overload makes a candidate that cannot be examined count as no file instead of
// throwing. When none exists, the first path is still returned as a starting value, and handle
// tests it again before importing.
std::string initial_ruckle_db_path() {
    const std::vector<std::string> candidates = default_ruckle_db_candidates();
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return candidates.empty() ? std::string() : candidates.front();
}

std::string default_vault_folder() { return settings::expand_home("~/Ulvo/vaults/default"); }

std::optional<std::string> ensure_vault(const std::string& folder) {
    try {
        // The vault object is dropped at the end of the statement; import_into_vault opens the
        // folder again for itself.
        if (quillery_core::vault_library::path_looks_like_vault(folder))
            quillery_core::Vault::open(folder);
        else
            quillery_core::Vault::create(folder);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

bool FirstRunState::finish_with(const std::string& folder) {
    // The settings in memory are changed first, so they name the folder even when writing them
    // fails.
    settings::remember_vault(settings, folder);
    try {
        settings::save_settings(settings);
    } catch (const std::exception&) {
        // The vault is there; the main window saves the settings once more at start.
    }
    return true;
}

// The vault is set up first, then `import` fills it and returns the text for `status`. The
// settings are touched only after that, so a failed import is not recorded as a finished vault,
// although its folder may exist by then. The vault object lives inside the try block and is gone
// before finish_with runs.
template <typename Import>
std::optional<std::string> FirstRunState::import_into_vault(Import&& import) {
    const std::string folder = vault_folder;
    if (std::optional<std::string> failure = ensure_vault(folder)) {
        error = *failure;
        return std::nullopt;
    }
    try {
        quillery_core::Vault vault = quillery_core::Vault::open(folder);
        status = import(vault);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    error.reset();
    finish_with(folder);
    return folder;
}

// The clicks are tested in a fixed order, and cancel comes before initialize, so with both set
// nothing is created. Apart from a successful initialize, which returns at once, the blocks fall
// through and the last route to succeed gives the result.
std::optional<std::string> FirstRunState::handle(const WizardClicks& clicks) {
    std::optional<std::string> result;
    if (clicks.back) {
        step = 0;
        choice.reset();
        error.reset();
        status.reset();
    }
    if (clicks.browse_db) {
        if (std::optional<fs::path> file = dialogs->pick_file(file_dialogs::kSqliteFilter))
            ruckle_db_path = path_text(*file);
    }
    if (clicks.cancel_initialize) awaiting_init.reset();
    if (clicks.initialize && awaiting_init) {
        // The folder is taken out before the attempt, so after a failure it has to be chosen
        // again.
        const std::string folder = std::move(*awaiting_init);
        awaiting_init.reset();
        if (std::optional<std::string> failure = ensure_vault(folder)) {
            error = *failure;
        } else {
            error.reset();
            finish_with(folder);
            return folder;
        }
    }
    if (clicks.create_here) {
        const std::string folder = vault_folder;
        if (std::optional<std::string> failure = ensure_vault(folder)) {
            error = *failure;
        } else {
            error.reset();
            finish_with(folder);
            result = folder;
        }
    }
    if (clicks.choose_folder) {
        if (std::optional<fs::path> picked = dialogs->pick_folder(std::nullopt)) {
            const std::string folder = path_text(*picked);
            // An existing vault is accepted as it is. Any other folder waits in awaiting_init for
            // the initialize click, so picking one creates nothing yet.
            if (quillery_core::vault_library::path_looks_like_vault(*picked)) {
                finish_with(folder);
                result = folder;
            } else {
                awaiting_init = folder;
            }
        }
    }
    if (clicks.import_ruckle) {
        // The file is checked before import_into_vault, so a mistyped path does not leave a new
        // vault behind.
        const std::string db = settings::expand_home(ruckle_db_path);
        std::error_code ec;
        if (!fs::is_regular_file(db, ec)) {
            error = "Ruckle DB not found: " + db;
        } else if (auto folder = import_into_vault([&](quillery_core::Vault& vault) {
                       // With 12 imported and 3 skipped, the status reads "Imported 12 notes (3
                       // skipped)."
                       quillery_core::ImportReport report = quillery_core::import_ruckle_db(db, vault);
                       return "Imported " + std::to_string(report.imported) + " notes (" +
                              std::to_string(report.skipped) + " skipped).";
                   })) {
            result = folder;
        }
    }
    if (clicks.choose_obsidian) {
        if (std::optional<fs::path> source = dialogs->pick_folder(std::nullopt)) {
            if (auto folder = import_into_vault([&](quillery_core::Vault& vault) {
                    quillery_core::ExternalImportReport report =
                        quillery_core::import_obsidian_vault(*source, vault, false);
                    return "Imported " + std::to_string(report.imported) + ", updated " +
                           std::to_string(report.updated) + ", skipped " + std::to_string(report.skipped) +
                           " (attachments: " + std::to_string(report.attachments_skipped) + ").";
                }))
                result = folder;
        }
    }
    return result;
}

}  // namespace ulvo_quillery::first_run_wizard
