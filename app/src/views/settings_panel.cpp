/*
 * Draws the Settings window for one frame as a scrolling form over a SettingsDraft and returns the
 * action the form produced. Fields write straight into the draft, while the buttons in the vault
 * and template rows only fill a request struct, which is applied once the section's loop is over.
 * The keyboard stops are numbered by one running counter that passes through the sections, so the
 * order of the drawing code is also the Tab order. Folder pickers and the MCP sync are noted as
 * flags and run after the window has ended.
 */
#include "settings_panel.hpp"

#include <imgui.h>

#include "fonts.hpp"
#include "settings_form.hpp"
#include "templates.hpp"
#include "theme.hpp"
#include "keys.hpp"
#include "widgets.hpp"
#include "quillery_core/config.hpp"

namespace ulvo_quillery::settings_panel {

namespace {

void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The view need not end in a null character, so its length goes to the format as the precision.
// TextWrapped breaks long text at the window's edge.
void styled_text(std::string_view s, float size, ImU32 color, fonts::Family family = fonts::Family::Sans) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextWrapped("%.*s", static_cast<int>(s.size()), s.data());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void heading(const char* s) { styled_text(s, 12, theme::ACCENT_LIGHT, fonts::Family::Bold); }
void field_label(const char* s) { styled_text(s, 11, theme::TEXT_MUTED); }
void note(const char* s) { styled_text(s, 10.5f, theme::TEXT_MUTED, fonts::Family::Oblique); }

void section_break() {
    space(14);
    ImGui::Separator();
    space(10);
}

// The window's keyboard stops, numbered in the order Tab visits them: down the form, and left to
// right along a row.
struct Stops {
    widgets::KeyRing& ring;
    // The number for the next stop. Whoever draws a control must advance it, or two controls would
    // share a stop.
    int next = 0;
};

// The toolkit's group frame around one library or template row: a thin rounded outline with a
// small inner margin, as wide as the form.
constexpr float kGroupMargin = 6;
void begin_group_frame(widgets::Frame& frame) {
    // The inner margin is kGroupMargin on all sides; the rows subtract the same constant when they
    // work out where their buttons end on the right.
    widgets::begin_frame(frame, widgets::FrameStyle{0, theme::BORDER, 4, ImVec2(kGroupMargin, kGroupMargin),
                                                    ImVec2(kGroupMargin, kGroupMargin), true});
}

// `count` buttons laid out from the right edge leftwards at the row's top `y` (window
// coordinates), vertically centred in `row_height`. Each call places one button left of the
// previous one; the keyboard visits them from the left.
struct RightButtons {
    Stops& stops;
    // Must equal the number of place calls made for the row: the stop counter moves on only when
    // the last of them is placed.
    int count;
    float right;
    float y;
    float row_height;
    int placed = 0;
    // Buttons are drawn from the right but numbered from the left. With four buttons and the next
    // stop at 10, the first call gets 13, then 12, 11 and 10, and the last call moves the counter
    // to 14.
    bool place(const char* label) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // The true argument leaves out any "##" suffix of the label, which is not drawn and must
        // not widen the button.
        const float w = ImGui::CalcTextSize(label, nullptr, true).x + style.FramePadding.x * 2;
        right -= w;
        ImGui::SetCursorPos(ImVec2(right, y + (row_height - ImGui::GetFrameHeight()) / 2 + style.FramePadding.y));
        right -= style.ItemSpacing.x;
        const int stop = stops.next + count - 1 - placed++;
        if (placed == count) stops.next += count;
        return stops.ring.button(stop, label, true);
    }
};

void draw_vaults(Stops& stops, SettingsDraft& draft, bool& new_vault_asked, bool& add_existing_asked, SettingsAction& action) {
    heading("Vaults");
    space(4);
    note("Named library — remove does not delete files on disk.");
    space(6);
    new_vault_asked = stops.ring.button(stops.next++, "New vault…");
    ImGui::SameLine();
    add_existing_asked = stops.ring.button(stops.next++, "Add existing…");
    space(6);

    // The clicks are gathered here and applied after the loop, so the vault list and the rename
    // state stay the same for every row of this frame.
    LibraryRequests requests;
    const quillery_core::vault_library::Library rows = quillery_core::vault_library::sorted_vaults_for_ui(draft.vaults);
    for (const auto& entry : rows) {
        // The rows repeat labels such as "Remove" and "##rename"; the entry's id in the scope
        // keeps their ImGui ids apart.
        ImGui::PushID(entry.id.c_str());
        // Taken before the frame is begun, so it is measured from the form's own width; the margin
        // is then subtracted to keep the buttons inside the outline.
        const float row_right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - kGroupMargin;
        widgets::Frame frame;
        begin_group_frame(frame);
        const float top = ImGui::GetCursorPosY();
        ImGui::BeginGroup();
        ImGui::PushFont(fonts::get(fonts::Family::Sans, 14));
        ImGui::PushStyleColor(ImGuiCol_Text, entry.pinned ? theme::ACCENT : theme::TEXT_MUTED);
        ImGui::TextUnformatted(entry.pinned ? "★" : "☆");
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::SameLine();
        ImGui::BeginGroup();
        // Read once, because the button count below and the buttons placed must agree: Remove, OK,
        // Cancel, Pin and Open make five while renaming, otherwise Remove, Rename, Pin and Open
        // make four.
        const bool renaming = draft.renaming_vault_id == entry.id;
        if (renaming) {
            stops.ring.field(stops.next++, "##rename", draft.rename_label, {.width = 220});
        } else {
            ImGui::PushFont(fonts::get(fonts::Family::Bold, 12));
            ImGui::TextUnformatted(entry.label.c_str());
            ImGui::PopFont();
        }
        styled_text(settings_form::truncate_path(entry.path, 48), 10.5f, theme::TEXT_MUTED);
        ImGui::EndGroup();
        ImGui::EndGroup();
        // The height is known only after the text has been laid out, so the buttons are placed
        // afterwards, back up beside it.
        const float height = ImGui::GetCursorPosY() - top;
        const float after = ImGui::GetCursorPosY();
        RightButtons buttons{stops, renaming ? 5 : 4, row_right, top, height};
        if (buttons.place("Remove")) requests.remove = entry.id;
        if (renaming) {
            if (buttons.place("OK")) requests.rename_commit = true;
            if (buttons.place("Cancel")) requests.rename_cancel = true;
        } else if (buttons.place("Rename")) {
            requests.rename_start = {entry.id, entry.label};
        }
        // The request carries the state wanted, not a toggle: a pinned entry sends false.
        if (buttons.place(entry.pinned ? "Unpin" : "Pin")) requests.pin = {entry.id, !entry.pinned};
        if (buttons.place("Open")) requests.open = entry.path;
        // Placing the buttons moved the cursor into the row; it goes back below the text so that
        // the frame closes around the whole row.
        ImGui::SetCursorPosY(after);
        widgets::end_frame(frame);
        space(4);
        ImGui::PopID();
    }
    apply_library_requests(draft, requests, action);
}

void draw_templates(Stops& stops, SettingsDraft& draft, SettingsAction& action) {
    heading("Templates");
    space(4);
    note("Vault templates/*.md — builtins (Blank, Term handoff, Runbook) stay built-in.");
    space(6);
    const std::filesystem::path v = draft_vault_folder(draft);
    // Comes before the rows, which read pending_template_delete to choose their buttons.
    forget_stale_template_delete(draft);
    const std::vector<templates::VaultTemplateFile> files = templates::list_vault_template_files(v);

    TemplateRequests requests;
    stops.ring.field(stops.next++, "##template-id", draft.new_template_id, {.hint = "id (standup)", .width = 140});
    ImGui::SameLine();
    stops.ring.field(stops.next++, "##template-title", draft.new_template_title, {.hint = "Title", .width = 160});
    ImGui::SameLine();
    requests.create = stops.ring.button(stops.next++, "New template");
    space(6);

    if (files.empty()) styled_text("No custom templates yet.", 11, theme::TEXT_MUTED, fonts::Family::Oblique);
    for (const templates::VaultTemplateFile& file : files) {
        ImGui::PushID(file.path.c_str());
        const float row_right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - kGroupMargin;
        widgets::Frame frame;
        begin_group_frame(frame);
        const float top = ImGui::GetCursorPosY();
        ImGui::BeginGroup();
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 12));
        ImGui::TextUnformatted(file.label.c_str());
        ImGui::PopFont();
        styled_text("vault:" + quillery_core::config::utf8_lossy(file.stem), 10.5f, theme::TEXT_MUTED);
        ImGui::EndGroup();
        const float after = ImGui::GetCursorPosY();
        // The pending delete is matched by file path, so only that file's row offers the
        // confirmation and the others keep their Delete button.
        const bool pending = draft.pending_template_delete && draft.pending_template_delete->file == file.path;
        RightButtons buttons{stops, pending ? 3 : 2, row_right, top, after - top};
        if (pending) {
            if (buttons.place("Confirm delete")) requests.delete_confirmed = true;
            if (buttons.place("Cancel")) requests.delete_cancelled = true;
        } else if (buttons.place("Delete")) {
            // This click only asks. The row offers "Confirm delete" in a frame where the draft
            // holds this file as pending.
            requests.delete_asked = PendingTemplateDelete{v, file.path, file.stem};
        }
        if (buttons.place("Open")) requests.open = file.path;
        ImGui::SetCursorPosY(after);
        widgets::end_frame(frame);
        space(4);
        ImGui::PopID();
    }
    apply_template_requests(draft, requests, action);
}

}  // namespace

SettingsAction show_settings_modal(ImGuiContext*, SettingsDraft& draft, file_dialogs::FileDialogs& dialogs) {
    // Refreshed before the form is drawn, since the "Agent / MCP" section shows mcp_status.
    draft.refresh_mcp_status();
    SettingsAction action;
    bool browse = false, new_vault_asked = false, add_existing_asked = false, sync = false;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's centre on this point. In a work area of 1280 x 800 from
    // 0,0 the centre is 640,400, so a 560 x 520 window starts at 360,140. FirstUseEver leaves a
    // window that was moved or resized as it is.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + vp->WorkSize.y / 2),
                            ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560, 520), ImGuiCond_FirstUseEver);
    ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoCollapse);
    // It opens over the panels drawn after it in the frame.
    if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
    // Its rows come and go, so the ring counts its stops; Escape is read below, after the fields.
    widgets::KeyRing ring(0, -1, false);
    Stops stops{ring};
    // A child of size 0,0 fills the window, and it scrolls when the form is taller than that.
    ImGui::BeginChild("##settings-form", ImVec2(0, 0), false);

    heading("Vault & desktop");
    space(8);
    field_label("Active vault path");
    ring.field(stops.next++, "##vault-path", draft.vault_path, {.hint = "~/Ulvo/vaults/default", .width = 360});
    ImGui::SameLine();
    browse = ring.button(stops.next++, "Browse…");
    space(8);
    field_label("Global hotkey");
    ring.field(stops.next++, "##hotkey", draft.global_hotkey, {.hint = "Ctrl+Shift+A", .width = 200});
    note("Restart Quillery to apply hotkey changes.");
    space(8);
    ring.checkbox(stops.next++, "Minimize to tray on close", &draft.minimize_to_tray);

    section_break();
    draw_vaults(stops, draft, new_vault_asked, add_existing_asked, action);
    section_break();
    draw_templates(stops, draft, action);
    section_break();

    heading("Agent / MCP");
    space(6);
    styled_text(draft.mcp_status, 11, draft.mcp_enabled ? theme::ACCENT : theme::TEXT_MUTED);
    space(6);
    ring.checkbox(stops.next++, "Enable MCP tools (ulvo-quillery-mcp)", &draft.mcp_enabled);
    space(6);
    field_label("MCP vault path");
    styled_text(draft.mcp_vault_path, 11, theme::TEXT_MUTED);
    sync = ring.button(stops.next++, "Sync vault to MCP");
    // IsItemHovered speaks of the item submitted last, so this has to follow its button directly.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Write current GUI vault path into mcp.json");
    space(6);
    field_label("Sidecar binary");
    styled_text(draft.sidecar_path, 10.5f, theme::TEXT_MUTED);
    if (ring.button(stops.next++, "Copy Cursor config"))
        action = SettingsAction{SettingsAction::Kind::CopyToClipboard, std::nullopt, settings_form::cursor_mcp_snippet(draft.sidecar_path), {}};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("copy mcpServers JSON");
    note("See docs/agent-ready-checklist.md for smoke tests and tool list.");

    if (draft.status) {
        space(4);
        styled_text(*draft.status, 11, theme::ACCENT);
    }
    if (draft.error) {
        space(6);
        styled_text(*draft.error, 11, theme::ERROR);
    }
    space(12);
    if (ring.button(stops.next++, "Save")) save_check(draft, action);
    ImGui::SameLine();
    if (ring.button(stops.next++, "Cancel")) action = SettingsAction{SettingsAction::Kind::Cancel, std::nullopt, {}, {}};
    // Escape is Cancel, unless a field took it to end its editing; Enter presses only the button
    // that has the keyboard.
    if (keys::take(ImGuiKey_Escape)) action = SettingsAction{SettingsAction::Kind::Cancel, std::nullopt, {}, {}};
    // Comes after the last stop, because the number of stops changes with the rows and with a
    // running rename.
    ring.finish();

    ImGui::EndChild();
    ImGui::End();

    // The pickers run after End, so no ImGui window is left open while a dialog is up, and the
    // form was drawn from one unchanged draft.
    if (browse) browse_vault_path(draft, dialogs.pick_folder(std::nullopt));
    if (new_vault_asked) new_vault(draft, dialogs.pick_folder("Create new vault"), action);
    if (add_existing_asked) add_existing_vault(draft, dialogs.pick_folder("Add existing vault"));
    if (sync) sync_vault_to_mcp(draft);
    return action;
}

}  // namespace ulvo_quillery::settings_panel
