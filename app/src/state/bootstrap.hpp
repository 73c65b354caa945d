// The first-run wizard's state: what it hands to the main window once it has a vault folder.
#pragma once

#include <optional>
#include <string>

#include "settings.hpp"
#include "tray.hpp"
#include "viewport.hpp"
#include "window_show.hpp"

namespace ulvo_quillery::bootstrap {

struct FirstRunState {
    AppSettings settings;
    std::string vault_folder;  // the folder start-up was given
    tray::TrayController tray;
    tray::TrayReceiver tray_rx;
    tray::TrayRuntime tray_runtime;
    window_show::WindowActivator window_activator;
    std::optional<viewport::Texture> logo;
    // Why the last hand-over to the main window failed; shown in the wizard's own error line.
    std::string error;
    // A vault folder the wizard has finished setting up, handed over by the next ui() call.
    std::optional<std::string> finished_folder;

    static FirstRunState create(AppSettings settings, std::string vault_folder, tray::TrayController tray,
                                tray::TrayReceiver tray_rx, tray::TrayRuntime tray_runtime,
                                window_show::WindowActivator window_activator, std::optional<viewport::Texture> logo);

    // Draws the wizard (for now the start-up folder and the error line); returns the vault folder
    // once it has one.
    std::optional<std::string> ui();
};

}  // namespace ulvo_quillery::bootstrap
