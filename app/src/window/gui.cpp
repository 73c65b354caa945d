#include "gui.hpp"
#include "graph_page.hpp"

#include <cassert>
#include <cstdio>
#include <thread>

#include <imgui.h>

#include "fonts.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/text.hpp"
#include "settings_window.hpp"
#include "sidebar_frame.hpp"
#include "theme.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;
using quillery_core::ipc::PendingAction;

// ---- QuilleryApp: start-up -------------------------------------------------------------------

QuilleryApp::QuilleryApp(quillery_core::Vault vault_, AppSettings settings_, AppHandles handles)
    : vault(std::move(vault_)),
      settings(std::move(settings_)),
      tray(std::move(handles.tray)),
      tray_rx(std::move(handles.tray_rx)),
      tray_runtime(std::move(handles.tray_runtime)),
      window_activator(std::move(handles.window_activator)) {
    logo = std::move(handles.logo);
}

namespace {

// The vault root as text, for comparisons with folder texts from outside.
std::string root_text(const quillery_core::Vault& vault) {
    return quillery_core::config::utf8_lossy(vault.root.string());
}

// Where a hand-off is meant to go: its vault path trimmed, with "~" expanded.
std::string handoff_target(const quillery_core::ipc::PendingHandoff& handoff) {
    return settings::expand_home(quillery_core::trim_whitespace(handoff.vault_path));
}

struct StartRequest {
    std::optional<std::string> note;
    std::string query;
    bool palette = false;

    void apply(const PendingAction& action) {
        switch (action.kind) {
            case PendingAction::Kind::Open: note = action.id; break;
            case PendingAction::Kind::Search:
                palette = true;
                query = action.query;
                break;
            case PendingAction::Kind::Summon: palette = true; break;
        }
    }
};

}  // namespace

std::unique_ptr<QuilleryApp> QuilleryApp::create(const std::string& vault_folder, AppSettings settings,
                                                 const std::optional<std::string>& note_id,
                                                 const std::optional<std::string>& search, AppHandles&& handles,
                                                 const StartOptions& options) {
    quillery_core::Vault vault = quillery_core::Vault::open(vault_folder);

    StartRequest start;
    start.note = note_id;
    if (std::optional<quillery_core::ipc::PendingHandoff> handoff = quillery_core::ipc::take_handoff()) {
        if (handoff_target(*handoff) == root_text(vault)) {
            start.apply(handoff->action);
        } else {
            // Meant for another vault: the first frame takes it again and switches.
            try {
                quillery_core::ipc::write_handoff(*handoff);
            } catch (const std::exception&) {
                // A request that cannot be put back is dropped, as an unread one would be.
            }
        }
    } else if (std::optional<PendingAction> pending = quillery_core::ipc::take_pending(vault.root)) {
        start.apply(*pending);
    }
    if (search) {
        start.palette = true;
        start.query = *search;
    }
    if (!start.note) {
        try {
            start.note = vault.meta().last_opened_note_id;
        } catch (const std::exception&) {
            // An unreadable meta.json only means no note is reopened.
        }
    }

    std::optional<quillery_core::VaultWatcher> watcher;
    try {
        watcher.emplace(quillery_core::VaultWatcher::spawn(vault.root));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vault watcher failed: %s\n", e.what());
    }

    quillery_core::meta::TimeZone zone = quillery_core::meta::local_time_zone();
    vault_ui_state::VaultUiState ui_state = vault_ui_state::load_vault_ui_state(vault.root);
    UpdateReceiver update_rx = spawn_update_check(options.update_check, options.wake);

    auto app = std::make_unique<QuilleryApp>(std::move(vault), std::move(settings), std::move(handles));
    app->vault_watcher = std::move(watcher);
    app->local_time_zone = zone;
    app->ui_state = std::move(ui_state);
    app->update_rx = std::move(update_rx);
    app->palette_open = start.palette;
    app->palette_query = start.query;
    app->minimize_to_tray = app->settings.minimize_to_tray;

    // The list (with the folders and meta keys) is read once, after the watcher started, so no
    // change is missed; loading the start note looks its folder up in it.
    app->refresh_note_list();
    if (start.palette) app->refresh_palette_hits();
    if (start.note) app->load_note(*start.note);
    app->refresh_templates();

    settings::remember_vault(app->settings, vault_folder);
    try {
        settings::save_settings(app->settings);
    } catch (const std::exception&) {
        // The window runs on its settings in memory; the next save tries again.
    }
    return app;
}

// ---- QuilleryApp: note lifecycle used at start -----------------------------------------------

bool QuilleryApp::has_unsaved_changes() const { return editor && editor->dirty; }

void QuilleryApp::load_note(const std::string& id) {
    quillery_core::Note note;
    try {
        note = vault.read_note(id);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    editing_template.reset();
    term_flag = note.has_term_tag();
    editor = quillery_editor::buffer::EditorBuffer::from_note(note);
    open_note_id = id;

    std::string folder;
    bool found = false;
    for (const quillery_core::NoteSummary& row : note_summaries) {
        if (row.id == id) {
            folder = quillery_core::folder_from_vault_rel_path(row.path);
            found = true;
            break;
        }
    }
    if (!found || folder.empty()) {
        fs::path rel = note.path.lexically_relative(vault.root);
        std::string text = quillery_core::config::utf8_lossy((rel.empty() ? note.path : rel).generic_string());
        for (char& c : text)
            if (c == '\\') c = '/';
        folder = quillery_core::folder_from_vault_rel_path(text);
    }
    selected_folder = folder.empty() ? std::nullopt : std::optional<std::string>(folder);

    autosave_stamp.reset();
    tag_input.clear();
    std::erase(recent_note_ids, id);
    recent_note_ids.insert(recent_note_ids.begin(), id);
    if (recent_note_ids.size() > 15) recent_note_ids.resize(15);
    try {
        vault.set_last_opened(id);
    } catch (const std::exception&) {
        // Only the note reopened at the next start is affected.
    }
    status = "Opened " + note.frontmatter.title;
    focus_editor_request = true;
}

void QuilleryApp::refresh_note_list() {
    // The list is re-read because the index changed: the preview and links panel follow.
    note_panels.index_changed();
    try {
        note_summaries = quillery_core::list_note_summaries_from_vault(vault, note_sort);
    } catch (const std::exception&) {
        note_summaries.clear();
    }
    try {
        folders = vault.list_folders();
    } catch (const std::exception&) {
        folders.clear();
    }
    refresh_meta_keys();
}

void QuilleryApp::refresh_meta_keys() {
    try {
        meta_keys = quillery_core::index::list_meta_keys(vault.conn);
    } catch (const std::exception&) {
        meta_keys.clear();
    }
}

void QuilleryApp::refresh_templates() {
    templates::TemplateListing listing = templates::list_templates(vault.root);
    templates = std::move(listing.templates);
    if (!listing.errors.empty()) status = "Skipped " + std::to_string(listing.errors.size()) + " template file(s).";
}

void QuilleryApp::refresh_palette_hits() {
    std::vector<quillery_core::NoteHit> hits;
    try {
        quillery_core::query::SearchOptions options;
        options.limit = 20;
        hits = quillery_core::query::search_notes(vault, palette_query, options);
    } catch (const std::exception&) {
        hits.clear();
    }
    if (quillery_core::trim_whitespace(palette_query).empty() && !recent_note_ids.empty()) {
        std::vector<quillery_core::NoteHit> merged;
        std::set<std::string> seen;
        for (const std::string& id : recent_note_ids) {
            if (!seen.insert(id).second) continue;
            try {
                quillery_core::Note note = vault.read_note(id);
                merged.push_back({id, note.frontmatter.title, note.path.string(), note.frontmatter.updated, std::nullopt});
            } catch (const std::exception&) {
                // A recent note that is gone or unreadable is left out of the list.
            }
        }
        for (quillery_core::NoteHit& hit : hits)
            if (seen.insert(hit.id).second) merged.push_back(std::move(hit));
        hits = std::move(merged);
    }
    palette_hits = std::move(hits);
    palette_selected = 0;
}

void QuilleryApp::demo_set_view(const std::optional<std::string>& note_id, bool graph_open, bool palette,
                                const std::string& query) {
    graph_page_open = graph_open;
    palette_open = palette;
    if (palette) {
        palette_query = query;
        palette_focus_request = false;
        refresh_palette_hits();
    }
    if (note_id) {
        load_note(*note_id);
    } else {
        editor.reset();
        open_note_id.reset();
        status.clear();
    }
}

// ---- QuilleryApp: the frame ------------------------------------------------------------------

namespace {

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

void bring_forward(window_show::WindowFrame& frame) { window_show::WindowActivator::activate(frame); }

}  // namespace

void QuilleryApp::update(ImGuiContext* ctx, window_show::WindowFrame& frame) {
    viewport::Viewport* view = viewport::of(ctx);
    tray::UiContext ui{[view] {
        if (view) view->request_redraw();
    }};

    // The editor holds one document: a note or a template, never both.
    assert(!(open_note_id && editing_template));
    if (demo) demo->apply_pending_step(*this);
    tray_runtime.set_note_dirty(has_unsaved_changes());
    window_activator.register_from_frame(frame);
    tray.poll_hotkey(ui);
    while (std::optional<tray::TrayAction> action = tray_rx.try_recv()) {
        hidden_in_tray = false;
        bring_forward(frame);
        if (*action == tray::TrayAction::OpenPalette) {
            palette_open = true;
            palette_focus_request = true;
            refresh_templates();
            refresh_palette_hits();
        } else if (*action == tray::TrayAction::Quit) {
            quit_requested = true;
            if (has_unsaved_changes()) {
                UnsavedDialogKind question;
                question.kind = UnsavedDialogKind::Kind::Quit;
                pending_question = question;
            }
            else if (view) view->close();
        }
    }
    show_unsaved_dialog(ctx);        // step 10: the unsaved-changes question
    show_move_folder_modal(ctx);     // step 11
    show_attach_ticket_modal(ctx);   // step 12
    settings_window_frame(*this, ctx, *file_dialogs, [this](const std::string& folder) { try_switch_vault(folder); });  // step 13
    show_delete_confirmation(ctx);   // step 14
    if (vault_watcher && vault_watcher->signal_rx.try_recv()) refresh_note_list();
    if (update_rx) {
        if (auto message = update_rx->try_recv()) {
            available_update = std::move(*message);
            update_rx.reset();
        }
    }

    // The central area: what later views fill in.
    theme::begin_central_panel("##main");
    if (logo) {
        const viewport::TextureData& t = **logo;
        const float h = 28;
        ImGui::Image(t.id, ImVec2(h * t.width / std::max(t.height, 1), h));
        ImGui::SameLine();
    }
    ImGui::PushFont(fonts::get(fonts::Family::Bold, 16));
    ImGui::TextColored(v4(theme::ACCENT), "Ulvo Quillery");
    ImGui::PopFont();
    ImGui::TextColored(v4(theme::TEXT_MUTED), "%s", root_text(vault).c_str());
    ImGui::Separator();
    if (graph_page_open) {
        run_graph_page(*this);  // central panel, A: the link-graph page
    } else if (editor) {
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 16));
        ImGui::TextUnformatted(editor->title.c_str());
        ImGui::PopFont();
        for (const std::string& tag : editor->tags) {
            theme::tag_chip(tag);
            ImGui::SameLine();
        }
        ImGui::NewLine();
        ImGui::TextWrapped("%s", editor->text.c_str());
    } else {
        // Only the rows in view are laid out: a large vault would otherwise cost every frame a
        // text item per note.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(note_summaries.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++)
                ImGui::TextUnformatted(note_summaries[static_cast<size_t>(i)].title.c_str());
    }
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - ImGui::GetTextLineHeightWithSpacing() - 12);
    ImGui::TextColored(v4(theme::TEXT_MUTED), "%s", status.c_str());
    ImGui::End();
    show_command_palette(ctx);  // step 18: the command palette

    draw_left_sidebar_panel(*this);  // 21. Left side panel: the sidebar and its request

    if (demo && demo->tick_after_render(ctx) && view) view->close();
}

// ---- RootApp ---------------------------------------------------------------------------------

void RootApp::update(ImGuiContext* ctx, window_show::WindowFrame& frame, const StartOptions& options) {
    if (auto* main = std::get_if<Main>(&screen)) {
        main->app->update(ctx, frame);
        return;
    }
    auto& first = std::get<FirstRun>(screen);
    if (!first.state) return;
    first.state->window_activator.register_from_frame(frame);
    std::optional<std::string> folder = first.state->ui(ctx);
    if (folder) enter_main(*folder, options);
}

void RootApp::enter_main(const std::string& folder, const StartOptions& options) {
    auto& first = std::get<FirstRun>(screen);
    bootstrap::FirstRunState& s = *first.state;
    // The handles are lent to the new window; a failed hand-over gives them back to the wizard so
    // that it can show the error and the window stays usable.
    AppHandles handles{std::move(s.tray_rx), std::move(s.tray), s.tray_runtime, s.window_activator, s.logo};
    try {
        std::unique_ptr<QuilleryApp> app =
            QuilleryApp::create(folder, s.settings, std::nullopt, std::nullopt, std::move(handles), options);
        // The tray's summon requests follow the vault the wizard set up, and an import's summary,
        // set in the frame the wizard ended, is shown in the main window's status line.
        app->tray.set_vault_root(app->vault.root);
        if (s.status) app->status = *s.status;
        // One sequence of dialogs for the whole run (the scripted stand-in counts its answers).
        app->file_dialogs = std::move(s.dialogs);
        screen = Main{std::move(app)};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to enter vault after first-run: %s\n", e.what());
        s.tray_rx = std::move(handles.tray_rx);
        s.tray = std::move(handles.tray);
        s.error = e.what();
    }
}

}  // namespace ulvo_quillery::gui
