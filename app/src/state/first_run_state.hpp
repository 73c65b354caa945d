// The first-run wizard: shown in place of the main window until it has set up a vault folder,
// which it then hands to the main window together with the settings and the tray's handles.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_dialogs.hpp"
#include "settings.hpp"
#include "window_handles.hpp"

struct ImGuiContext;

namespace ulvo_quillery::first_run_wizard {

// The wizard's routes to a first vault.
enum class Choice { StartFresh = 0, ImportRuckle = 1, ImportObsidian = 2 };

// What the page's controls asked for in one frame; the wizard carries them out after drawing.
struct WizardClicks {
    bool back = false;
    bool create_here = false;
    bool choose_folder = false;
    bool import_ruckle = false;
    bool choose_obsidian = false;
    bool browse_db = false;
    bool initialize = false;
    bool cancel_initialize = false;
};

struct FirstRunState {
    AppSettings settings;
    // The folder start-up was given, shown under "Default location". "Create vault here" and the
    // imports set up this very folder, so what the page shows is what the user gets.
    std::string vault_folder;
    gui::AppHandles handles;  // handed on to the main window
    std::string ruckle_db_path;
    std::optional<std::string> status;  // an import's summary
    std::optional<std::string> error;
    std::optional<std::string> awaiting_init;  // a chosen folder that is no vault yet
    int step = 0;
    std::optional<Choice> choice;
    // The native file dialogs (or their scripted stand-in); never null.
    std::unique_ptr<file_dialogs::FileDialogs> dialogs;

    static FirstRunState create(AppSettings settings, std::string vault_folder, gui::AppHandles handles,
                                std::unique_ptr<file_dialogs::FileDialogs> dialogs = nullptr);

    // One frame: tray actions, the page, then what its controls asked for. Returns the vault
    // folder of a route that succeeded in this frame; the wizard has then written settings.json,
    // and `status` holds an import's summary for the main window to show.
    std::optional<std::string> ui(ImGuiContext* ctx);

    // Carries out one frame's clicks (everything after drawing); the folder of a route that
    // succeeded, else none.
    std::optional<std::string> handle(const WizardClicks& clicks);

private:
    // Sets up `folder` as a vault and records it; false (with `error` set) when that failed.
    bool finish_with(const std::string& folder);
    // Creates or opens the wizard's vault, runs `import` on it; the folder on success.
    template <typename Import>
    std::optional<std::string> import_into_vault(Import&& import);
};

// Opens `folder` as a vault when it has the marker folder, else creates one there; the vault is
// closed again. None on success, else the error's text.
std::optional<std::string> ensure_vault(const std::string& folder);

// Where the ticket product keeps its database under $HOME, the development build's first; none
// without HOME.
std::vector<std::string> default_ruckle_db_candidates();

// The first candidate that is an existing file, else the first candidate, else "".
std::string initial_ruckle_db_path();

// The wizard's fixed default folder, "~/Ulvo/vaults/default" expanded.
std::string default_vault_folder();

}  // namespace ulvo_quillery::first_run_wizard
