/*
 * Carries out the Settings window's work on a SettingsDraft, a copy of the settings that the user
 * edits before saving. A draft is filled from the application settings and the MCP config, then
 * changed in place by the functions here, which report through its `error` and `status` fields.
 * What must happen outside the draft is handed back in a SettingsAction, which several steps may
 * write in turn, so the order inside the request functions decides which one wins. Template and
 * vault files are touched at once, without waiting for Save.
 */
#include "settings_draft.hpp"

#include <algorithm>
#include <system_error>

#include <unistd.h>

#include "create_vault.hpp"
#include "settings_form.hpp"
#include "templates.hpp"
#include "tray.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"

namespace ulvo_quillery::settings_panel {

namespace fs = std::filesystem;
namespace library = quillery_core::vault_library;
using quillery_core::config::utf8_lossy;

namespace {

// Trims before expanding, so that a leading space cannot hide the "~" from expand_home.
std::string expanded_trimmed(std::string_view text) {
    return settings::expand_home(quillery_core::trim_whitespace(text));
}

// Follows symlinks, so a link whose target is gone counts as absent. So does a path whose status
// cannot be read, for example for lack of permission on a parent folder.
bool has_metadata(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

// For "/opt/q/app" this gives "/opt/q/ulvo-quillery-mcp". A bare "app" has no parent path and
// gives the name alone.
std::string sidecar_path_for(const std::optional<fs::path>& exe) {
    if (!exe || !exe->has_parent_path()) return "ulvo-quillery-mcp";
    return utf8_lossy((exe->parent_path() / "ulvo-quillery-mcp").string());
}

SettingsDraft SettingsDraft::from_settings(const AppSettings& settings) {
    const quillery_core::config::McpConfig mcp = quillery_core::config::load_mcp_config();
    SettingsDraft draft;
    draft.vault_path = settings.vault_path;
    draft.global_hotkey = settings.global_hotkey;
    draft.vaults = settings.vaults;
    draft.minimize_to_tray = settings.minimize_to_tray;
    // When the MCP config names no vault, the settings' own path stands in, so the two paths do
    // not show up as different.
    draft.mcp_vault_path = mcp.vault_path.value_or(settings.vault_path);
    draft.mcp_enabled = mcp.enabled;
    draft.sidecar_path = sidecar_path_for(running_executable());
    // Has to come last: the status line is worked out from the paths and the enabled flag set
    // above.
    draft.refresh_mcp_status();
    return draft;
}

// `mcp_status` is a stored result, not computed on reading. Call this again after changing
// `vault_path`, `mcp_vault_path`, `mcp_enabled` or `sidecar_path`, or the line shown goes stale.
void SettingsDraft::refresh_mcp_status() {
    settings_form::McpFacts facts;
    facts.enabled = mcp_enabled;
    facts.config_exists = has_metadata(quillery_core::config::mcp_config_path());
    facts.paths_differ = expanded_trimmed(vault_path) != expanded_trimmed(mcp_vault_path);
    facts.sidecar_exists = has_metadata(sidecar_path);
    mcp_status = settings_form::mcp_status_line(facts);
}

fs::path draft_vault_folder(const SettingsDraft& draft) { return expanded_trimmed(draft.vault_path); }

// The first failing check sets `error` and returns with `action` untouched, so at most one problem
// is reported at a time.
void save_check(SettingsDraft& draft, SettingsAction& action) {
    const std::string p = expanded_trimmed(draft.vault_path);
    if (p.empty()) {
        draft.error = "Vault path is required.";
        return;
    }
    if (!has_metadata(p)) {
        draft.error = "Path does not exist: " + p;
        return;
    }
    if (!library::path_looks_like_vault(p)) {
        draft.error = "Not a Ulvo vault (missing .ulvo-quillery): " + p;
        return;
    }
    try {
        // The opened vault is dropped at once; the call is made only to see whether it throws.
        quillery_core::Vault::open(p);
    } catch (const std::exception& e) {
        draft.error = std::string("Cannot open vault: ") + e.what();
        return;
    }
    if (quillery_core::trim_whitespace(draft.global_hotkey).empty() || !tray::parse_hotkey(draft.global_hotkey)) {
        draft.error = "Invalid hotkey. Use modifiers + key, e.g. Ctrl+Shift+A.";
        return;
    }
    // Cleared before the draft is copied into the action, so the copy does not carry an old error
    // along.
    draft.error.reset();
    action = SettingsAction{SettingsAction::Kind::Save, draft, {}, {}};
}

// Paths are compared expanded but stored as typed, only trimmed: " ~/notes " is kept as "~/notes",
// and is not added if an entry already expands to the same folder. An existing entry keeps its
// label and pin.
void upsert_draft_vault(SettingsDraft& draft, const std::string& path) {
    const std::string p(quillery_core::trim_whitespace(path));
    const std::string key = settings::expand_home(p);
    for (const library::VaultLibraryEntry& entry : draft.vaults)
        if (settings::expand_home(entry.path) == key) return;
    draft.vaults.push_back({library::new_vault_id(), library::label_from_path(p), p, false, std::nullopt});
}

void apply_library_requests(SettingsDraft& draft, const LibraryRequests& r, SettingsAction& action) {
    auto end_rename = [&] {
        draft.renaming_vault_id.reset();
        draft.rename_label.clear();
    };
    if (r.pin) {
        auto it = std::find_if(draft.vaults.begin(), draft.vaults.end(),
                               [&](const auto& e) { return e.id == r.pin->first; });
        if (it != draft.vaults.end()) it->pinned = r.pin->second;
    }
    if (r.remove) {
        std::erase_if(draft.vaults, [&](const auto& e) { return e.id == *r.remove; });
        // A rename in progress ends with its entry; otherwise its id would point at nothing. With
        // no rename running, the empty optional never equals the id.
        if (draft.renaming_vault_id == *r.remove) end_rename();
    }
    if (r.rename_start) {
        draft.renaming_vault_id = r.rename_start->first;
        draft.rename_label = r.rename_start->second;
    }
    if (r.rename_commit && draft.renaming_vault_id) {
        const std::string label(quillery_core::trim_whitespace(draft.rename_label));
        // A blank label leaves the old one in place, yet the rename still ends below.
        if (!label.empty()) {
            auto it = std::find_if(draft.vaults.begin(), draft.vaults.end(),
                                   [&](const auto& e) { return e.id == *draft.renaming_vault_id; });
            if (it != draft.vaults.end()) it->label = label;
        }
        end_rename();
    }
    if (r.rename_cancel) end_rename();
    // Handled last, so opening an entry replaces whatever action was set before.
    if (r.open) {
        draft.vault_path = *r.open;
        action = SettingsAction{SettingsAction::Kind::SwitchVault, std::nullopt, *r.open, {}};
    }
}

std::optional<std::string> delete_template_file(const fs::path& vault, const fs::path& file, std::string_view stem) {
    // Only a file listed from this vault's templates folder, never anything the row did not show.
    if (file.parent_path() != vault / "templates" || file.extension() != ".md") return "Invalid template id.";
    std::error_code ec;
    // Looks at a symlink itself rather than its target, matching fs::remove, which removes the
    // link and leaves the target alone.
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec || st.type() == fs::file_type::not_found) return "Missing templates/" + std::string(stem) + ".md";
    // fs::remove would also delete an empty directory, so a folder named like "x.md" is turned
    // away here.
    if (st.type() == fs::file_type::directory) return "Invalid template id.";
    // A false result without an error code means the file vanished after the check above, hence
    // the "Missing" message.
    if (!fs::remove(file, ec) || ec) return ec ? ec.message() : "Missing templates/" + std::string(stem) + ".md";
    return std::nullopt;
}

// Compares with the folder the path field names now, so editing that field to another folder drops
// the waiting confirmation.
void forget_stale_template_delete(SettingsDraft& draft) {
    if (draft.pending_template_delete && draft.pending_template_delete->vault != draft_vault_folder(draft))
        draft.pending_template_delete.reset();
}

void apply_template_requests(SettingsDraft& draft, const TemplateRequests& r, SettingsAction& action) {
    const fs::path v = draft_vault_folder(draft);
    if (r.create) {
        templates::TemplateFileResult made =
            templates::create_vault_template(v, draft.new_template_id, draft.new_template_title);
        if (made.error) {
            // The typed id and title stay in the draft on failure, so they can be corrected and
            // tried again.
            draft.error = made.error;
        } else {
            draft.new_template_id.clear();
            draft.new_template_title.clear();
            draft.error.reset();
            draft.status = "Created " + utf8_lossy(made.path.string());
            action = SettingsAction{SettingsAction::Kind::EditTemplate, std::nullopt, {}, made.path};
        }
    }
    if (r.delete_asked) draft.pending_template_delete = r.delete_asked;
    // Cancel is applied before confirm: if both arrive in one frame, nothing is pending any more
    // and no file is deleted.
    if (r.delete_cancelled) draft.pending_template_delete.reset();
    if (r.delete_confirmed && draft.pending_template_delete) {
        // A copy, because the optional is reset on success while the stem is still needed for the
        // status text. On failure the request stays pending.
        const PendingTemplateDelete pending = *draft.pending_template_delete;
        if (std::optional<std::string> failure = delete_template_file(pending.vault, pending.file, pending.stem)) {
            draft.error = failure;
        } else {
            draft.pending_template_delete.reset();
            draft.error.reset();
            draft.status = "Deleted templates/" + pending.stem + ".md";
            // Set only if no action is waiting, so an EditTemplate from a creation in the same
            // frame is not lost.
            if (action.kind == SettingsAction::Kind::None) action.kind = SettingsAction::Kind::TemplatesChanged;
        }
    }
    if (r.open) action = SettingsAction{SettingsAction::Kind::EditTemplate, std::nullopt, {}, *r.open};
}

void browse_vault_path(SettingsDraft& draft, const std::optional<fs::path>& picked) {
    if (!picked) return;
    draft.vault_path = utf8_lossy(picked->string());
    draft.error.reset();
    draft.refresh_mcp_status();
}

// On failure only `error` changes. On success the new folder joins the library, becomes the
// draft's vault and is requested through SwitchVault.
void new_vault(SettingsDraft& draft, const std::optional<fs::path>& picked, SettingsAction& action) {
    if (!picked) return;
    std::variant<create_vault::VaultPath, create_vault::VaultMessage> made = create_vault::create_vault_at(*picked);
    if (auto* message = std::get_if<create_vault::VaultMessage>(&made)) {
        draft.error = message->text;
        return;
    }
    const std::string path = std::get<create_vault::VaultPath>(made).path;
    upsert_draft_vault(draft, path);
    draft.vault_path = path;
    draft.error.reset();
    draft.status = "Created vault at " + path;
    action = SettingsAction{SettingsAction::Kind::SwitchVault, std::nullopt, path, {}};
}

// Takes an existing vault that opens, or an empty folder, which is made into a vault first. It
// only adds to the library: the draft's `vault_path` stays as it was and no action is raised.
void add_existing_vault(SettingsDraft& draft, const std::optional<fs::path>& picked) {
    if (!picked) return;
    const std::string t = utf8_lossy(picked->string());
    if (library::path_looks_like_vault(*picked)) {
        try {
            quillery_core::Vault::open(*picked);
        } catch (const std::exception& e) {
            draft.error = std::string("Cannot open vault: ") + e.what();
            return;
        }
    } else if (!has_metadata(*picked)) {
        draft.error = "Path does not exist: " + t;
        return;
    } else {
        std::error_code ec;
        fs::directory_iterator it(*picked, ec);
        // A fresh iterator equal to the end iterator means an empty folder. Anything inside, or a
        // path that cannot be listed such as a plain file, is refused, so no vault is created
        // among unrelated files.
        if (ec || it != fs::directory_iterator()) {
            draft.error = "Not a Ulvo vault (missing .ulvo-quillery): " + t;
            return;
        }
        try {
            quillery_core::Vault::create(*picked);
        } catch (const std::exception& e) {
            draft.error = std::string("Cannot create vault: ") + e.what();
            return;
        }
    }
    upsert_draft_vault(draft, t);
    draft.error.reset();
    draft.status = "Added " + t + " to library";
}

void sync_vault_to_mcp(SettingsDraft& draft) {
    const std::string trimmed(quillery_core::trim_whitespace(draft.vault_path));
    try {
        quillery_core::config::write_mcp_vault_path(trimmed, draft.mcp_enabled);
    } catch (const std::exception& e) {
        draft.error = std::string("Failed to sync mcp.json: ") + e.what();
        return;
    }
    // Updated only after the write succeeded, so a failed sync leaves the draft showing the
    // earlier MCP path. The refresh below then finds both paths equal.
    draft.mcp_vault_path = trimmed;
    draft.status = "Synced GUI vault into mcp.json.";
    draft.error.reset();
    draft.refresh_mcp_status();
}

}  // namespace ulvo_quillery::settings_panel
