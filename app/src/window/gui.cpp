#include "gui.hpp"
#include "graph_page.hpp"

#include <cassert>
#include <cstdio>
#include <thread>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "command_table.hpp"
#include "completion_popup.hpp"
#include "dialogs_frame.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "palette_frame.hpp"
#include "fonts.hpp"
#include "frame_layout.hpp"
#include "input_hold.hpp"
#include "status_texts.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/text.hpp"
#include "settings_window.hpp"
#include "sidebar_frame.hpp"
#include "theme.hpp"
#include "quillery_core/ids.hpp"
#include "resize_handles.hpp"
#include "window_common.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;
using quillery_core::ipc::PendingAction;

// ---- QuilleryApp: start-up -------------------------------------------------------------------

QuilleryApp::QuilleryApp(quillery_core::Vault vault_, AppSettings settings_, AppHandles handles_)
    : vault(std::move(vault_)),
      settings(std::move(settings_)),
      handles(std::move(handles_)) {}

namespace {

struct StartRequest {
    std::optional<std::string> note;
    std::string query;
    bool palette = false;

    void apply(const PendingAction& action) {
        switch (action.kind) {
            case PendingAction::Kind::Open:
                // Ids from the one-shot files never reach a path unchecked.
                if (quillery_core::is_safe_outside_id(action.id)) note = action.id;
                break;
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
    // A vault whose index cannot be opened still comes up: its notes are intact.
    quillery_core::IndexState index_state;
    // The vault's part read while the window was made, when it went well; else opened here.
    std::optional<start_read::VaultRead> read = options.start_read ? options.start_read->take() : std::nullopt;
    quillery_core::Vault vault =
        read ? std::move(read->vault) : quillery_core::Vault::open_for_window(vault_folder, index_state);
    if (read) index_state = read->index_state;
    // What a killed save left behind goes, as index-rebuild removes it (the start's worker did
    // so when it read the vault).
    else vault.remove_stale_temp_files();

    StartRequest start;
    start.note = note_id;
    const std::optional<std::string> here = quillery_core::ipc::working_folder();
    if (std::optional<quillery_core::ipc::PendingHandoff> handoff =
            here ? quillery_core::ipc::take_handoff_for(*here) : quillery_core::ipc::take_handoff()) {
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
    std::optional<std::string> watcher_error;
    if (read) {
        watcher = std::move(read->watcher);
        watcher_error = read->watcher_error;
    } else {
        try {
            watcher.emplace(quillery_core::VaultWatcher::spawn(vault.root));
        } catch (const std::exception& e) {
            watcher_error = e.what();
        }
    }
    if (watcher_error) std::fprintf(stderr, "vault watcher failed: %s\n", watcher_error->c_str());

    quillery_core::meta::TimeZone zone = quillery_core::meta::local_time_zone();
    vault_ui_state::VaultUiState ui_state = vault_ui_state::load_vault_ui_state(vault.root);
    UpdateReceiver update_rx = spawn_update_check(options.update_check, options.wake);

    auto app = std::make_unique<QuilleryApp>(std::move(vault), std::move(settings), std::move(handles));
    app->vault_watcher = std::move(watcher);
    app->local_time_zone = zone;
    app->ui_state = std::move(ui_state);
    app->startup.update_rx = std::move(update_rx);
    app->wake = options.wake;
    app->palette.palette_open = start.palette;
    app->palette.palette_query = start.query;
    app->minimize_to_tray = app->settings.minimize_to_tray;
    app->working_folder = here;
    app->index_unavailable = index_state.kind == quillery_core::IndexState::Kind::Unavailable;
    app->startup.index_check_due = read.has_value();

    // The list (with the folders and meta keys) is read once, after the watcher started, so no
    // change is missed; loading the start note looks its folder up in it.
    if (read) {
        app->take_note_list(std::move(read->summaries), std::move(read->folders), {});
        app->startup.meta_keys_due = true;
    } else {
        app->refresh_note_list();
    }
    if (start.palette) app->refresh_palette_hits();
    if (start.note) {
        // The start's worker read the last opened note meanwhile: taken when it is the one to open.
        std::optional<start_read::ReadyNote> ready;
        if (read && read->last_opened.valid()) ready = read->last_opened.get();
        if (ready && ready->id == *start.note) app->show_ready_note(std::move(*ready));
        else app->load_note(*start.note);
    }
    app->refresh_templates();

    settings::remember_vault(app->settings, vault_folder);
    try {
        settings::save_settings(app->settings);
    } catch (const std::exception&) {
        // The window runs on its settings in memory; the next save tries again.
    }
    // What happened to the index is the news of this start.
    if (index_state.kind != quillery_core::IndexState::Kind::Ready) app->status = status_texts::index_opened(index_state);
    return app;
}

void QuilleryApp::demo_set_view(const std::optional<std::string>& note_id, bool graph_open, bool palette_shown,
                                const std::string& query) {
    switches.graph_page_open = graph_open;
    palette.palette_open = palette_shown;
    if (palette_shown) {
        palette.palette_query = query;
        palette.palette_focus_request = false;
        refresh_palette_hits();
    }
    if (note_id) {
        load_note(*note_id);
    } else {
        open_note.editor.reset();
        open_note.id.reset();
        status.clear();
    }
}

// ---- QuilleryApp: the frame ------------------------------------------------------------------

namespace {

void bring_forward(window_show::WindowFrame& frame) { window_show::WindowActivator::activate(frame); }

}  // namespace

bool QuilleryApp::modal_open() const {
    return palette.palette_open || settings_window.settings_open || question_open() || find_state.open;
}

void QuilleryApp::on_watcher_signal() {
    if (index_unavailable) {
        // The index was locked when the window opened it: the watcher's own connection got in,
        // so the window's may now too.
        try {
            quillery_core::Vault reopened = quillery_core::Vault::open(vault.root);
            vault = std::move(reopened);
            index_unavailable = false;
            status = status_texts::index_available_again();
        } catch (const std::exception& e) {
            quillery_core::IndexState still;
            still.kind = quillery_core::IndexState::Kind::Unavailable;
            still.error = e.what();
            status = status_texts::index_opened(still);
        }
    }
    refresh_note_list();
    if (switches.graph_page_open) {
        graph_state.reload_pending = true;
        graph_state.layout_reset();
    }
    check_open_note_file();
}

void QuilleryApp::take_index_check() {
    const std::optional<std::string> damage = startup.index_check->damage();
    startup.index_check.reset();
    if (!damage) return;
    // Nothing may hold the broken index when it is moved aside: a connection closed after that
    // would tidy up the new index's files by their names. The notes waiting to be indexed are
    // written first (into the old index; the rebuild reads every file again), and the writer goes
    // with its connection: the next save makes one on the new index.
    settle_index_writes();
    index_writer.reset();
    vault_watcher.reset();
    palette.search.reset();
    sidebar.filter.runner.reset();
    graph_state = GraphLayoutCache{};
    const std::filesystem::path root = vault.root;
    { quillery_core::Vault closing = std::move(vault); }
    quillery_core::IndexState state;
    vault = quillery_core::Vault::open_for_window(root, state);
    index_unavailable = state.kind == quillery_core::IndexState::Kind::Unavailable;
    try {
        vault_watcher.emplace(quillery_core::VaultWatcher::spawn(vault.root));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vault watcher failed: %s\n", e.what());
    }
    refresh_note_list();
    if (palette.palette_open) refresh_palette_hits();
    if (state.kind != quillery_core::IndexState::Kind::Ready) status = status_texts::index_opened(state);
}

void QuilleryApp::stamp_on_change() {
    if (!open_note.first_unsaved_edit_at && has_unsaved_changes()) open_note.first_unsaved_edit_at = clock();
}

disk_sync::AutosaveStep QuilleryApp::autosave_step() const {
    disk_sync::AutosaveState state;
    state.unsaved = has_unsaved_changes();
    state.first_unsaved_at = open_note.first_unsaved_edit_at;
    state.question_open = questions.pending_question.has_value() || questions.disk_change_question;
    state.file = &open_note.file;
    return disk_sync::autosave_step(state, clock());
}

void QuilleryApp::handle_close_request(viewport::Viewport* view) {
    if (!view) return;
    if (minimize_to_tray && handles.tray.minimize_to_tray(settings) && !quit_requested) {
        view->cancel_close();
        view->hide();
        hidden_in_tray = true;
        return;
    }
    if (has_unsaved_changes() && !quit_requested) {
        view->cancel_close();
        quit_requested = true;
        ask_unsaved(UnsavedDialogKind::quit());
    }
    // Otherwise nothing keeps the window: it closes after this frame.
}

void QuilleryApp::take_one_shot_requests(window_show::WindowFrame& frame) {
    // A request waits while a question or Settings is open: taken now it would act behind them (a
    // note opened under "Delete note?" is the one the delete then removes).
    if (question_open() || settings_window.settings_open) return;
    // While the palette is open a request waits too (the note it opens would take the keyboard
    // from the palette's query), except a summon for this vault: the palette is what it asks
    // for, so the window only comes forward.
    const std::string root = root_text(vault);
    if (palette.palette_open) {
        const bool summoned =
            quillery_core::ipc::take_handoff_if(working_folder,
                                                [&](const quillery_core::ipc::PendingHandoff& h) {
                                                    return h.action.kind == PendingAction::Kind::Summon && handoff_target(h) == root;
                                                }) ||
            quillery_core::ipc::take_pending_if(vault.root, [](const PendingAction& a) { return a.kind == PendingAction::Kind::Summon; });
        if (summoned) {
            hidden_in_tray = false;
            bring_forward(frame);
        }
        return;
    }
    // Where the keyboard is before the request acts: a note it opens takes it only from nobody.
    const command_ids::KeysTo held = keys_home();
    const std::optional<widgets::HeldField> field = widgets::held_field();
    // Windows started from other folders share the hand-off file: only this folder's requests
    // (and those of launches that did not say where they came from) are ours.
    if (std::optional<quillery_core::ipc::PendingHandoff> handoff =
            working_folder ? quillery_core::ipc::take_handoff_for(*working_folder) : quillery_core::ipc::take_handoff()) {
        hidden_in_tray = false;
        bring_forward(frame);
        const std::string target = handoff_target(*handoff);
        if (target == root) {
            apply_pending_action(std::move(handoff->action));
        } else if (has_unsaved_changes()) {
            questions.deferred_handoff = std::move(*handoff);
            try_switch_vault(target);
        } else {
            switch_vault(target);
            apply_pending_action(std::move(handoff->action));
        }
        keys_after_request(held, field);
        return;
    }
    if (std::optional<PendingAction> pending = quillery_core::ipc::take_pending(vault.root)) {
        hidden_in_tray = false;
        bring_forward(frame);
        apply_pending_action(std::move(*pending));
        keys_after_request(held, field);
    }
}

void QuilleryApp::update(ImGuiContext* ctx, window_show::WindowFrame& frame) {
    try {
        items::run_frame_body([&] { update_steps(ctx, frame); });
    } catch (const std::exception& e) {
        status = e.what();
    }
}

void QuilleryApp::update_steps(ImGuiContext* ctx, window_show::WindowFrame& frame) {
    viewport::Viewport* view = viewport::of(ctx);
    tray::UiContext ui{[view] {
        if (view) view->request_redraw();
    }};

    // The editor holds one document: a note or a template, never both.
    assert(!(open_note.id && open_note.editing_template));
    // Where the keyboard was as the frame began: a question opened in it gives it back there.
    const bool question_was_open = question_open();
    const command_ids::KeysTo keys_were = keys_home();
    const std::optional<widgets::HeldField> field_was = widgets::held_field();
    // A question's hold on the input applies from this context's frames on.
    input_hold::join();
    // Screenshot driver step.
    if (demo) demo->apply_pending_step(*this);
    // Window activator.
    handles.window_activator.register_from_frame(frame);
    // The unsaved flag for the tray's Quit item.
    handles.tray_runtime.set_note_dirty(has_unsaved_changes());
    // One-shot requests from other launches and the tray's summon.
    take_one_shot_requests(frame);
    // Global hotkey.
    handles.tray.poll_hotkey(ui);
    // Tray actions.
    while (std::optional<tray::TrayAction> action = handles.tray_rx.try_recv()) {
        hidden_in_tray = false;
        if (*action == tray::TrayAction::Quit) quit_requested = true;
        bring_forward(frame);
        if (*action == tray::TrayAction::OpenPalette) {
            // An open question or Settings keeps the keyboard, and an open palette has it: the
            // window only comes forward to show them.
            if (!question_open() && !settings_window.settings_open && !palette.palette_open) open_palette();
        } else if (*action == tray::TrayAction::Quit) {
            if (has_unsaved_changes()) {
                ask_unsaved(UnsavedDialogKind::quit());
            } else if (view) {
                view->close();  // saved meanwhile: nothing to ask
            }
        }
    }
    // Close request of the main window.
    if (view && view->close_requested()) handle_close_request(view);
    // The autosave's indexing that finished since the last frame.
    take_index_writes();
    // Autosave: the first frame two whole seconds after the first unsaved change; a save by hand
    //    that found the file still being written, again until it is done. Neither runs while a
    //    question is open (so that Discard can discard) or another program's version of the
    //    note waits for the user's choice; a failed one waits longer before each next try.
    switch (autosave_step().save) {
        case disk_sync::SaveNow::No: break;
        case disk_sync::SaveNow::Auto: save_current(true); break;
        case disk_sync::SaveNow::ByHand: save_current(false); break;
    }
    // Completion keys; the rows are rebuilt 50 ms after the query last changed.
    layout.modal_open = modal_open();
    if (layout.modal_open) {
        if (completion.active) completion.dismiss();
    } else {
        // A completion of the pop-out editor takes its keys from that window, when it is drawn.
        if (!completion_in_popout) {
            // Enter or Tab acts on the rows of the query as typed, not on rows an earlier query left.
            if (completion.pending_request && completion_popup::accept_key_pressed(ctx)) rebuild_completion_items();
            handle_completion_outcome(completion_popup::consume_completion_keys(ctx, completion));
        }
        if (completion.pending_request && completion.last_query_change) {
            const auto since = clock() - *completion.last_query_change;
            if (since > std::chrono::nanoseconds(49'999'999)) rebuild_completion_items();
            else if (view) view->request_redraw_after(std::chrono::duration<double>(std::chrono::milliseconds(50) - since).count());
        }
    }
    // Unsaved-changes (or changed-on-disk) question, move-to-folder and attach-ticket modals.
    dialogs_frame(*this);
    // Settings window.
    settings_window_frame(*this, ctx, *file_dialogs, [this](const std::string& folder) { try_switch_vault(folder); });
    // Delete confirmation.
    delete_confirmation_frame(*this);
    // The start's index check: begun once the first frame is drawn, its answer taken when there.
    if (startup.index_check_due && frames_drawn > 0) {
        startup.index_check_due = false;
        startup.index_check = std::make_unique<start_read::IndexCheck>(vault.root, wake);
    }
    if (startup.index_check && startup.index_check->done()) take_index_check();
    if (startup.meta_keys_due && frames_drawn > 0) {
        startup.meta_keys_due = false;
        startup.meta_keys_read = std::make_unique<start_read::MetaKeysRead>(vault.index_path(), wake);
    }
    if (startup.meta_keys_read && startup.meta_keys_read->done()) take_meta_keys();
    // Watcher signal: one per frame; more queued ones are taken in the next frames.
    if (vault_watcher && vault_watcher->signal_rx.try_recv()) {
        on_watcher_signal();
        if (view) view->request_redraw();
    }
    // Update-check result.
    if (startup.update_rx) {
        if (auto message = startup.update_rx->try_recv()) {
            available_update = std::move(*message);
            startup.update_rx.reset();
        }
    }
    // Keyboard shortcuts; they wait while a question is open (Ctrl+N behind "Delete note?"
    //     would make the note the delete then acts on).
    if (!question_open()) {
        using command_ids::CommandId;
        static constexpr std::pair<int, CommandId> kShortcuts[] = {
            {GLFW_KEY_S, CommandId::Save},          {GLFW_KEY_K, CommandId::CommandPalette},
            {GLFW_KEY_P, CommandId::TogglePreview}, {GLFW_KEY_F, CommandId::Find},
            {GLFW_KEY_N, CommandId::NewNote},
        };
        for (const auto& [code, command] : kShortcuts)
            if (keys::take_shortcut(code)) run_command(command, CommandCall{command_ids::Route::Shortcut, {}});
    }
    // Command palette.
    palette_frame(*this);
    // Title bar, bottom bar, side panels, central panel, pop-outs, completion popup.
    layout_frame(*this);
    // While hidden in the tray, frames keep coming every 100 ms.
    if (hidden_in_tray && view) view->request_redraw_after(0.1);
    // The loop sleeps until the autosave is due (a hair after, so the frame finds it due).
    if (const std::optional<std::chrono::steady_clock::time_point> due = autosave_step().wake_at; due && view)
        view->request_redraw_after(std::max(0.0, std::chrono::duration<double>(*due - clock()).count()) + 0.005);
    // A question opened in this frame takes the keyboard; one answered hands it on.
    settle_question_keys(question_was_open, keys_were, field_was);
    // Until the next frame of every window: what the questions open now hold.
    hold_input_for_question(ctx);
    // The editor has not taken the focus an opened note asked for (it takes it in a later frame,
    // or has not been drawn yet): typing waits for it rather than going nowhere.
    if (switches.focus_editor_request && open_note.editor && !question_open()) keys::hold_typing();
    // Window resize handles.
    resize_handles::handle(ctx);
    // Screenshot driver tick.
    if (demo && demo->tick_after_render(ctx)) {
        if (view) view->close();
        demo.reset();
    }
    frames_drawn++;
    last_frame_at = clock();
}

// ---- RootApp ---------------------------------------------------------------------------------

bool QuilleryApp::idle_frame_needed(ImGuiContext* ctx) {
    if (startup.index_check_due || (startup.index_check && startup.index_check->done())) return true;
    if (startup.meta_keys_due || (startup.meta_keys_read && startup.meta_keys_read->done())) return true;
    // The autosave asks for its frame when it is due, and for none while it waits for the user.
    if (autosave_step().save != disk_sync::SaveNow::No) return true;
    if (hidden_in_tray || demo || modal_open() || modals.move_to_folder_input || modals.attach_ticket_input ||
        completion.active || switches.preview_popped_out || switches.editor_popped_out)
        return true;
    if (switches.graph_page_open) {
        const GraphLayoutCache& g = graph_state;
        if (g.job || g.reload_pending || g.loading_deadline || g.positions.empty() || g.filter_has_focus || g.dragging ||
            !g.at_rest || g.lens_dialog_open)
            return true;
        // The pointer resting on a control (a tooltip to come, a hover look), a widget held, a popup.
        if (items::pointer_engaged(ctx, g.canvas_item)) return true;
    } else {
        // The main view changes with time only through a tooltip still to come over the control
        // under the pointer (the sidebar's after half a second), a text field's blinking caret, a
        // widget held down and the relative times of the sidebar and the metas ("5 min ago"),
        // which a frame now and then keeps up to date. The note editor's caret does not blink.
        if (items::changing_at_rest(ctx, kTooltipSettled)) return true;
        if (!last_frame_at || clock() - *last_frame_at >= kRelativeTimeTick) return true;
    }
    // The hotkey and the tray's menu are served here as the frame would; what they send, and
    // what the other sources have, waits for a frame.
    viewport::Viewport* view = viewport::of(ctx);
    handles.tray.poll_hotkey(tray::UiContext{[view] {
        if (view) view->request_redraw();
    }});
    if (!handles.tray_rx.empty() || (vault_watcher && !vault_watcher->signal_rx.empty()) || (startup.update_rx && !startup.update_rx->empty()) ||
        (index_writer && index_writer->has_finished()))
        return true;
    std::error_code ec;
    return std::filesystem::exists(quillery_core::ipc::handoff_path(), ec) ||
           std::filesystem::exists(quillery_core::ipc::pending_action_path(vault.root), ec);
}

void RootApp::update(ImGuiContext* ctx, window_show::WindowFrame& frame, const StartOptions& options) {
    if (auto* main = std::get_if<Main>(&screen)) {
        main->app->update(ctx, frame);
        return;
    }
    auto& first = std::get<FirstRun>(screen);
    if (!first.state) return;
    first.state->handles.window_activator.register_from_frame(frame);
    std::optional<std::string> folder = first.state->ui(ctx);
    if (folder) enter_main(*folder, options);
}

void RootApp::enter_main(const std::string& folder, const StartOptions& options) {
    auto& first = std::get<FirstRun>(screen);
    first_run_wizard::FirstRunState& s = *first.state;
    // The handles are lent to the new window; a failed hand-over gives them back to the wizard so
    // that it can show the error and the window stays usable.
    AppHandles handles = std::move(s.handles);
    try {
        std::unique_ptr<QuilleryApp> app =
            QuilleryApp::create(folder, s.settings, std::nullopt, std::nullopt, std::move(handles), options);
        // The tray's summon requests follow the vault the wizard set up, and an import's summary,
        // set in the frame the wizard ended, is shown in the main window's status line.
        app->handles.tray.set_vault_root(app->vault.root);
        if (s.status) app->status = *s.status;
        // One sequence of dialogs for the whole run (the scripted stand-in counts its answers).
        app->file_dialogs = std::move(s.dialogs);
        screen = Main{std::move(app)};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to enter vault after first-run: %s\n", e.what());
        s.handles = std::move(handles);
        s.error = e.what();
    }
}

}  // namespace ulvo_quillery::gui
