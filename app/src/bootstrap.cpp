/*
 * Draws the first-run page and hands its result back to the caller. Each call of ui builds the
 * page anew, filling the main viewport's work area with the vault folder and, when there is one,
 * the error text. A finished folder travels through finished_folder and leaves ui once.
 */
#include "bootstrap.hpp"

#include <imgui.h>

#include "theme.hpp"

namespace ulvo_quillery::bootstrap {

FirstRunState FirstRunState::create(AppSettings settings, std::string vault_folder, tray::TrayController tray,
                                    tray::TrayReceiver tray_rx, tray::TrayRuntime tray_runtime,
                                    window_show::WindowActivator window_activator,
                                    std::optional<viewport::Texture> logo) {
    // The values are matched by position, so their order must follow the members; the last two
    // start empty.
    return FirstRunState{std::move(settings), std::move(vault_folder), std::move(tray),          std::move(tray_rx),
                         std::move(tray_runtime), std::move(window_activator), std::move(logo), {}, {}};
}

std::optional<std::string> FirstRunState::ui() {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->WorkPos);
    ImGui::SetNextWindowSize(view->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::PANEL_BG);
    // The central area is a panel: square corners, no window outline, the panel fill.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##first-run", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already read both style values, so they are popped here, and the count must equal
    // the pushes above.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();  // windows opened inside keep the theme's fill
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::TEXT_MUTED), "%s", vault_folder.c_str());
    if (!error.empty()) ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::ERROR), "%s", error.c_str());
    ImGui::End();

    // Moving out of an optional leaves it holding a moved-from string, so without the reset the
    // next call would report a folder again.
    std::optional<std::string> folder = std::move(finished_folder);
    finished_folder.reset();
    return folder;
}

}  // namespace ulvo_quillery::bootstrap
