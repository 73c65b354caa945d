/*
 * Draws the first-run screen frame by frame from a state object that takes over the settings, tray
 * and window parts it is created with. Each ui call shows the vault folder and, when there is one,
 * the error, then hands out finished_folder if it holds a value.
 */
#include "bootstrap.hpp"

#include <imgui.h>

#include "theme.hpp"

namespace ulvo_quillery::bootstrap {

FirstRunState FirstRunState::create(AppSettings settings, std::string vault_folder, tray::TrayController tray,
                                    tray::TrayReceiver tray_rx, tray::TrayRuntime tray_runtime,
                                    window_show::WindowActivator window_activator,
                                    std::optional<viewport::Texture> logo) {
    return FirstRunState{std::move(settings), std::move(vault_folder), std::move(tray),          std::move(tray_rx),
                         std::move(tray_runtime), std::move(window_activator), std::move(logo), {}, {}};
}

std::optional<std::string> FirstRunState::ui() {
    theme::begin_central_panel("##first-run");
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::TEXT_MUTED), "%s", vault_folder.c_str());
    if (!error.empty()) ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::ERROR), "%s", error.c_str());
    ImGui::End();

    std::optional<std::string> folder = std::move(finished_folder);
    // Moving out of an optional leaves it engaged, so without the reset the next frame would
    // report a folder again.
    finished_folder.reset();
    return folder;
}

}  // namespace ulvo_quillery::bootstrap
