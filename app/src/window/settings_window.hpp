// The Settings window's outcome: the frame step that draws it and carries out what it returns.
#pragma once

#include <functional>
#include <string>

#include "file_dialogs.hpp"
#include "gui.hpp"

struct ImGuiContext;

namespace ulvo_quillery::gui {

// Called every frame; does nothing unless the Settings window is open. `switch_vault` switches
// the window to a folder (asking first when the buffer has unsaved changes).
void settings_window_frame(QuilleryApp& app, ImGuiContext* ctx, file_dialogs::FileDialogs& dialogs,
                           const std::function<void(const std::string&)>& switch_vault);

// Carries out one action of the Settings window.
void apply_settings_action(QuilleryApp& app, settings_panel::SettingsAction action,
                           const std::function<void(const std::string&)>& switch_vault);

}  // namespace ulvo_quillery::gui
