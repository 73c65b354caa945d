// The window's own 40-point title bar: the brand button with the application menu, the status
// line (drag to move, double-click to maximize) and the minimize, maximize/restore and close
// buttons, which act on the window directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "command_ids.hpp"
#include "quillery_core/updater.hpp"
#include "quillery_core/vault_library.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::titlebar {

inline constexpr float kHeight = 40;

// The menu row chosen in one frame: a command of the command table, or a vault of the list.
struct TitlebarAction {
    enum class Kind { None, Command, SwitchVault };
    Kind kind = Kind::None;
    command_ids::CommandId command{};  // Command
    size_t index = 0;  // SwitchVault: the row's position in the vault list given to show

    bool operator==(const TitlebarAction&) const = default;
};

struct TitlebarInput {
    const std::optional<viewport::Texture>* logo = nullptr;
    std::string_view status;
    bool note_open = false;
    bool graph_shown = false;
    // The vault library in menu order (sorted_vaults_for_ui).
    const std::vector<quillery_core::vault_library::VaultLibraryEntry>* vaults = nullptr;
    const std::optional<quillery_core::updater::UpdateInfo>* update = nullptr;
};

// One row of the application menu, top to bottom.
struct MenuRow {
    enum class Type { Heading, Separator, Update, Item, VaultsLabel };
    Type type = Type::Item;
    std::string label;
    std::string hint;  // shortcut shown at the right; may be empty
    bool enabled = true;
    TitlebarAction action;
};

// The menu's rows for `input`: heading, the update row when there is one, the commands, and the
// first 12 vaults under "Vaults" when there are any.
std::vector<MenuRow> menu_rows(const TitlebarInput& input);

// Draws the bar (and the menu while it is open) across the top of the main viewport and returns
// the frame's menu command. The window buttons and the status area's drag and double-click act on
// the window through the context's viewport.
TitlebarAction show(const TitlebarInput& input);

// Draws the brand button; returns whether it was clicked.
bool logo_menu_button(const std::optional<viewport::Texture>* logo, bool mark_update);

// One menu row: `label` left-aligned, `hint` (may be empty) at the right; true when clicked.
bool menu_item(std::string_view label, std::string_view hint);

enum class WinButton { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };
// One 46 x 38 window button; true when clicked.
bool win_btn(WinButton kind);

// `text` itself when it has at most `n` characters, else its first `n` characters and "…".
std::string truncate(std::string_view text, size_t n);

// Whether the application menu is open (kept by the toolkit between frames).
bool menu_open();

}  // namespace ulvo_quillery::titlebar
