// The Settings window: edits a draft of the settings and returns what the main window is to do.
#pragma once

#include "file_dialogs.hpp"
#include "settings_draft.hpp"

struct ImGuiContext;

namespace ulvo_quillery::settings_panel {

// Draws the window for one frame, then runs what its pickers and "Sync vault to MCP" asked for.
SettingsAction show_settings_modal(ImGuiContext* ctx, SettingsDraft& draft, file_dialogs::FileDialogs& dialogs);

}  // namespace ulvo_quillery::settings_panel
