// The per-user application settings, stored as settings.json in the configuration folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "home.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery::settings {

// The contents of settings.json. Member defaults are the application defaults.
struct AppSettings {
    std::string vault_path = "~/Ulvo/vaults/default";  // as typed: may begin with "~", may be blank
    std::string global_hotkey = "Ctrl+Shift+A";
    bool minimize_to_tray = true;
    std::vector<quillery_core::vault_library::VaultLibraryEntry> vaults;
    std::vector<std::string> recent_vaults;  // legacy list, only read to be folded into `vaults`

    // The defaults of every field.
    static AppSettings defaults() { return {}; }

    bool operator==(const AppSettings&) const = default;
};

// config_dir() / "settings.json".
std::filesystem::path settings_path();

// The exact text save_settings writes: pretty-printed with a two-space indent, keys in field
// order, recent_vaults always [], no final line feed. Does not normalise the library.
std::string settings_to_json(const AppSettings& settings);

// Strict reader of settings.json text: none for a syntax error, trailing text, a key given twice,
// or a known key of the wrong type (null included), also inside a library entry. Missing keys take
// their defaults; unknown keys are skipped.
std::optional<AppSettings> parse_settings(std::string_view text);

// Loads settings.json; never fails and never writes. A missing file gives the bare defaults; an
// unreadable or invalid one gives the defaults with the default vault in the library. The old
// recent list is folded into the library and emptied.
AppSettings load_settings();

// Writes settings.json whole (folder created first) from a copy whose library holds the active
// vault. When the file on disk cannot be loaded (invalid or unreadable), its old content is first
// kept beside it as settings.json.invalid and a line says so on standard error. Throws
// QuilleryError (Io) when the folder or file cannot be written.
void save_settings(const AppSettings& settings);

// Makes the trimmed `path` the active vault of `settings`: stamps its library entry as opened
// (adding it when missing) and empties recent_vaults. A blank path changes nothing.
void remember_vault(AppSettings& settings, std::string_view path);

// The vault folder to open: the trimmed explicit path when not blank, else the settings' path,
// else "~/Ulvo/vaults/default", expanded by expand_home. Does not check that the folder exists.
std::filesystem::path resolve_vault_path(std::optional<std::string_view> explicit_path, const AppSettings& settings);

using home::home_dir;

// A lone "~" or a leading "~/" replaced by the home folder (home_dir; it must be valid UTF-8).
// Everything else, untrimmed, comes back unchanged.
std::string expand_home(std::string_view text);

}  // namespace ulvo_quillery::settings

namespace ulvo_quillery {
using settings::AppSettings;
}  // namespace ulvo_quillery
