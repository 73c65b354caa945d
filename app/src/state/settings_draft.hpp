// The Settings window's working copy of the settings, what one of its frames asks the main
// window to do, and the steps it carries out on the spot (checks, library and template edits).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_dialogs.hpp"
#include "settings.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery::settings_panel {

// A template delete waiting for its confirmation: the file listed in the row, and the vault it
// was listed for (a delete never reaches another vault's file of the same name).
struct PendingTemplateDelete {
    std::filesystem::path vault;
    std::filesystem::path file;
    std::string stem;
    bool operator==(const PendingTemplateDelete&) const = default;
};

struct SettingsDraft {
    std::string vault_path;
    std::string global_hotkey;
    quillery_core::vault_library::Library vaults;
    std::string rename_label;
    std::string mcp_vault_path;
    std::string sidecar_path;
    std::string mcp_status;
    std::string new_template_id;
    std::string new_template_title;
    std::optional<std::string> renaming_vault_id;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<PendingTemplateDelete> pending_template_delete;
    bool minimize_to_tray = true;
    bool mcp_enabled = false;

    // A draft of `settings` and of mcp.json, with the sidecar expected beside the running program.
    static SettingsDraft from_settings(const AppSettings& settings);
    void refresh_mcp_status();
    bool operator==(const SettingsDraft&) const = default;
};

struct SettingsAction {
    enum class Kind { None, Cancel, Save, CopyToClipboard, SwitchVault, EditTemplate, TemplatesChanged };
    Kind kind = Kind::None;
    std::optional<SettingsDraft> draft;   // Save
    std::string text;                     // CopyToClipboard: the snippet; SwitchVault: the folder
    std::filesystem::path template_file;  // EditTemplate
};

// "ulvo-quillery-mcp" in the folder of `exe` (the running program's path), or alone when there is
// no such folder.
std::string sidecar_path_for(const std::optional<std::filesystem::path>& exe);
// The running program's path from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> running_executable();

// The vault folder the draft's path field names: trimmed, "~" expanded.
std::filesystem::path draft_vault_folder(const SettingsDraft& draft);

// The "Save" button's checks in order; on success the action is Save with a copy of the draft.
void save_check(SettingsDraft& draft, SettingsAction& action);

// Adds a library entry for the trimmed `path` unless one already names it (both expanded).
void upsert_draft_vault(SettingsDraft& draft, const std::string& path);

// What the library rows asked for in one frame.
struct LibraryRequests {
    std::optional<std::pair<std::string, bool>> pin;  // entry id, new pinned value
    std::optional<std::string> remove;
    std::optional<std::pair<std::string, std::string>> rename_start;  // id, label
    bool rename_commit = false;
    bool rename_cancel = false;
    std::optional<std::string> open;  // the entry's path
};
void apply_library_requests(SettingsDraft& draft, const LibraryRequests& requests, SettingsAction& action);

// What the template rows asked for in one frame.
struct TemplateRequests {
    bool create = false;
    std::optional<PendingTemplateDelete> delete_asked;
    bool delete_confirmed = false;
    bool delete_cancelled = false;
    std::optional<std::filesystem::path> open;
};
void apply_template_requests(SettingsDraft& draft, const TemplateRequests& requests, SettingsAction& action);

// Deletes the listed template file `file` of `vault`: only a regular file directly in its
// templates folder. None on success, else the message.
std::optional<std::string> delete_template_file(const std::filesystem::path& vault, const std::filesystem::path& file,
                                                std::string_view stem);

// Forgets a pending template delete listed for another vault than the draft's.
void forget_stale_template_delete(SettingsDraft& draft);

// The steps after the window is drawn, each given the picker's answer (none: cancelled).
void browse_vault_path(SettingsDraft& draft, const std::optional<std::filesystem::path>& picked);
void new_vault(SettingsDraft& draft, const std::optional<std::filesystem::path>& picked, SettingsAction& action);
void add_existing_vault(SettingsDraft& draft, const std::optional<std::filesystem::path>& picked);
void sync_vault_to_mcp(SettingsDraft& draft);

}  // namespace ulvo_quillery::settings_panel
