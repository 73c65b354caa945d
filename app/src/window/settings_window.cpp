/*
 * Turns what the Settings window returns in a frame into changes of the app: settings written, the
 * vault switched, a template opened in the editor or text put on the clipboard.
 * settings_window_frame draws the window on a draft kept in app.settings_window and passes the
 * resulting action to apply_settings_action, which hands the longer cases to save and
 * edit_template. Edits stay in the draft until Save copies them into app.settings. Vault switches
 * go through the caller's switch_vault, after the window has been closed.
 */
#include "settings_window.hpp"

#include <imgui.h>

#include "settings_panel.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::gui {

namespace {

using settings_panel::SettingsAction;

void close_settings(QuilleryApp& app) {
    app.settings_window.reset();
}

void save(QuilleryApp& app, const settings_panel::SettingsDraft& draft,
          const std::function<void(const std::string&)>& switch_vault) {
    // Compared before app.settings is overwritten below; surrounding blanks don't count, so "
    // Ctrl+K " equals "Ctrl+K".
    const bool hotkey_changed =
        quillery_core::trim_whitespace(draft.global_hotkey) != quillery_core::trim_whitespace(app.settings.global_hotkey);
    const std::string target = settings::expand_home(quillery_core::trim_whitespace(draft.vault_path));
    // Measured against the folder open now, not against the stored setting.
    const bool vault_changed = target != quillery_core::config::utf8_lossy(app.vault.root.string());

    app.settings.global_hotkey = std::string(quillery_core::trim_whitespace(draft.global_hotkey));
    app.settings.minimize_to_tray = draft.minimize_to_tray;
    app.settings.vaults = draft.vaults;
    app.minimize_to_tray = draft.minimize_to_tray;
    if (vault_changed) settings::remember_vault(app.settings, target);
    else app.settings.vault_path = std::string(quillery_core::trim_whitespace(draft.vault_path));
    try {
        settings::save_settings(app.settings);
    } catch (const std::exception& e) {
        // The window and its draft stay, so the user can try again; the MCP config hasn't been
        // touched yet.
        app.status = status_texts::failed_to_save_settings(e.what());
        return;
    }
    try {
        quillery_core::config::write_mcp_vault_path(
            vault_changed ? target : std::string(quillery_core::trim_whitespace(draft.vault_path)), draft.mcp_enabled);
    } catch (const std::exception& e) {
        // The settings are already on disk here, so the window closes and only the second write is
        // reported.
        app.status = status_texts::settings_saved_mcp_failed(e.what());
        close_settings(app);
        return;
    }
    close_settings(app);
    if (vault_changed) {
        switch_vault(target);
        // Must follow switch_vault: the hotkey notice is built from the status line as the switch
        // left it.
        if (hotkey_changed) app.status = status_texts::restart_for_hotkey(app.status);
    } else {
        app.status = status_texts::settings_saved(hotkey_changed);
    }
}

void edit_template(QuilleryApp& app, const std::filesystem::path& file) {
    if (app.has_unsaved_changes()) {
        app.status = status_texts::save_before_template();
        return;
    }
    quillery_core::Note note;
    // Taken before the read: a write in between shows as a change at the save.
    const std::optional<quillery_core::FileStamp> stamp = quillery_core::file_stamp(file);
    // Nothing in the app has changed up to here, so a failed read leaves the open note and the
    // Settings window as they were.
    try {
        note = quillery_core::Note::read(file);
    } catch (const std::exception& e) {
        app.status = e.what();
        return;
    }
    app.open_note.editing_template = file;
    // The tag flag and the editor buffer are taken from the note before it is moved into the file
    // record below.
    app.open_note.term_flag = note.has_term_tag();
    app.open_note.editor = quillery_editor::buffer::EditorBuffer::from_note(note);
    app.open_note.file = disk_sync::read(std::move(note), stamp);
    // A template has no note id; without one, the sidebar offers its selected folder for new
    // notes.
    app.open_note.id.reset();
    app.sidebar_values.selection.clear();
    app.open_note.first_unsaved_edit_at.reset();
    app.open_note.tag_input.clear();
    app.switches.graph_page_open = false;
    close_settings(app);
    app.status = status_texts::editing_template(quillery_core::config::utf8_lossy(file.string()));
    app.switches.focus_editor_request = true;
}

}  // namespace

void apply_settings_action(QuilleryApp& app, SettingsAction action,
                           const std::function<void(const std::string&)>& switch_vault) {
    switch (action.kind) {
        case SettingsAction::Kind::None: break;
        case SettingsAction::Kind::Cancel: close_settings(app); break;
        case SettingsAction::Kind::Save:
            if (action.draft) save(app, *action.draft, switch_vault);
            break;
        case SettingsAction::Kind::CopyToClipboard:
            ImGui::SetClipboardText(action.text.c_str());
            if (app.settings_window.settings_draft) app.settings_window.settings_draft->status = "Copied Cursor mcpServers JSON to clipboard.";
            app.status = status_texts::copied_mcp_config();
            break;
        case SettingsAction::Kind::SwitchVault:
            // Only the vault list is kept from the draft; its other edits are dropped. A failed
            // write doesn't stop the switch.
            if (app.settings_window.settings_draft) app.settings.vaults = app.settings_window.settings_draft->vaults;
            try {
                settings::save_settings(app.settings);
            } catch (const std::exception&) {
            }
            close_settings(app);
            switch_vault(action.text);
            break;
        case SettingsAction::Kind::EditTemplate: edit_template(app, action.template_file); break;
        case SettingsAction::Kind::TemplatesChanged: app.refresh_templates(); break;
    }
}

void settings_window_frame(QuilleryApp& app, ImGuiContext* ctx, file_dialogs::FileDialogs& dialogs,
                           const std::function<void(const std::string&)>& switch_vault) {
    if (!app.settings_window.settings_open) return;
    // Filled once from the settings and then kept between frames, so typed edits survive
    // redrawing.
    if (!app.settings_window.settings_draft) app.settings_window.settings_draft = settings_panel::SettingsDraft::from_settings(app.settings);
    SettingsAction action = settings_panel::show_settings_modal(ctx, *app.settings_window.settings_draft, dialogs);
    apply_settings_action(app, std::move(action), switch_vault);
}

}  // namespace ulvo_quillery::gui
