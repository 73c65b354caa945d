// The main window's whole state (QuilleryApp) and the application object the runner drives
// (RootApp). Their behaviour lives in window/.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "first_run_state.hpp"
#include "command_ids.hpp"
#include "completion.hpp"
#include "demo_driver.hpp"
#include "disk_sync.hpp"
#include "editor_state.hpp"
#include "file_dialogs.hpp"
#include "quillery_core/import_markdown.hpp"
#include "graph_state.hpp"
#include "index_writer.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/ipc.hpp"
#include "quillery_core/meta.hpp"
#include "quillery_core/vault_library.hpp"
#include "quillery_core/updater.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/watcher.hpp"
#include "quillery_editor/buffer.hpp"
#include "preview_state.hpp"
#include "query_runner.hpp"
#include "palette_rows.hpp"
#include "settings.hpp"
#include "settings_draft.hpp"
#include "start_read.hpp"
#include "status_texts.hpp"
#include "sidebar_state.hpp"
#include "suite.hpp"
#include "templates.hpp"
#include "tray.hpp"
#include "update_check.hpp"
#include "vault_ui_state.hpp"
#include "viewport.hpp"
#include "window_layout_state.hpp"
#include "window_handles.hpp"
#include "widgets.hpp"
#include "window_show.hpp"

struct ImGuiContext;

namespace ulvo_quillery::titlebar {
struct TitlebarAction;
}
namespace ulvo_quillery::sidebar_tree {
struct SidebarAction;
}
namespace ulvo_quillery::editor_pane {
struct NoteEditorOutput;
}

namespace ulvo_quillery::gui {

struct CommandCall;

// ---- Main window state -----------------------------------------------------------------------

using sidebar_panel::PendingFolder;

// The action waiting behind the unsaved-changes question.
struct UnsavedDialogKind {
    enum class Kind { OpenNote, SwitchVault, Quit, MoveToFolder, MoveFolder, MoveNotes };
    Kind kind = Kind::Quit;
    std::string note_id;               // OpenNote; MoveToFolder: the note to move
    std::string folder;                // SwitchVault: vault folder; MoveToFolder, MoveNotes: target
    std::string source_folder;         // MoveFolder (target in `folder`)
    std::vector<std::string> note_ids;  // MoveNotes

    // Fields in order: kind, note_id, folder, source_folder, note_ids.
    static UnsavedDialogKind open_note(std::string id) { return {Kind::OpenNote, std::move(id), {}, {}, {}}; }
    static UnsavedDialogKind switch_vault(std::string vault_folder) {
        return {Kind::SwitchVault, {}, std::move(vault_folder), {}, {}};
    }
    static UnsavedDialogKind quit() { return UnsavedDialogKind{}; }
    static UnsavedDialogKind move_to_folder(std::string id, std::string target) {
        return {Kind::MoveToFolder, std::move(id), std::move(target), {}, {}};
    }
    static UnsavedDialogKind move_folder(std::string source, std::string target) {
        return {Kind::MoveFolder, {}, std::move(target), std::move(source), {}};
    }
    static UnsavedDialogKind move_notes(std::vector<std::string> ids, std::string target) {
        return {Kind::MoveNotes, {}, std::move(target), {}, std::move(ids)};
    }
};

using FindState = find_bar::FindState;
using CompletionState = completion::CompletionState;

using settings_panel::SettingsDraft;
using update_check::default_update_check;
using update_check::spawn_update_check;
using update_check::UpdateCheck;
using update_check::UpdateReceiver;

// Seams for tests: the update check and the wake-up call of its thread.
struct StartOptions {
    UpdateCheck update_check = default_update_check();
    std::function<void()> wake;
    // The vault's part of the start, begun before the window (none: read by create itself).
    std::shared_ptr<start_read::StartRead> start_read;
};

// The command palette's window, drawn by the frame's palette step (after the shortcuts).
struct PaletteState {
    bool palette_open = false;
    bool palette_focus_request = false;
    std::string palette_query;
    std::vector<quillery_core::NoteHit> palette_hits;
    size_t palette_selected = 0;
    // The search on a worker of its own; its hits replace palette_hits when they arrive.
    std::shared_ptr<query_runner::Latest<std::vector<quillery_core::NoteHit>>> search;
    std::string search_root;
    // A row run (Enter or a click on a note row) while the hits of the query as typed were still
    // on their way: its index in the rows, run once they arrive.
    std::optional<size_t> pending_row;

    void reset() { *this = PaletteState{}; }
};

// The unsaved-changes question and the hand-off that waits for its answer; the question about
// the open note's file changed by another program.
struct QuestionState {
    std::optional<UnsavedDialogKind> pending_question;
    std::optional<quillery_core::ipc::PendingHandoff> deferred_handoff;
    bool disk_change_question = false;
    std::string disk_change_text;  // what the question says the file holds, from the look that asked
    // Where the keyboard goes when the open question closes: back where it was when it opened,
    // unless the answer sends it elsewhere (the opened note's editor, the list after a delete).
    std::optional<command_ids::KeysTo> keys_return;
    std::optional<command_ids::KeysTo> keys_after_answer;
    // The single-line field that had the keyboard, when keys_return is Field.
    std::optional<widgets::HeldField> keys_field;
    // A question shown right after another one's answer (the "Changed on disk" a Save ran into)
    // ignores pointer, Enter and Space presses begun in its first half second: a double click or
    // a key meant for the question before. `answered`: an answer acted in this frame; `quiet_next`:
    // the quiet time starts when the next question is first drawn; `quiet_until`: its end.
    bool answered = false;
    bool quiet_next = false;
    std::optional<std::chrono::steady_clock::time_point> quiet_until;

    void reset() { *this = QuestionState{}; }
};

// The modals that act on notes of the open vault: move to folder, attach ticket, delete.
struct NoteModalState {
    std::optional<std::string> move_to_folder_input;
    std::optional<std::string> attach_ticket_input;
    bool delete_confirmation = false;
    // The notes the delete confirmation and the move modal act on, fixed when they were asked
    // for; empty: the open note, else the selection.
    std::vector<std::string> delete_targets;
    std::vector<std::string> move_targets;

    // Opens the delete confirmation for `targets` (empty: the open note, or the selection of two
    // or more).
    void ask_delete(std::vector<std::string> targets = {}) {
        delete_confirmation = true;
        delete_targets = std::move(targets);
    }
    void reset() { *this = NoteModalState{}; }
};

// The Settings window and its working copy.
struct SettingsWindowState {
    bool settings_open = false;
    std::optional<SettingsDraft> settings_draft;

    void reset() { *this = SettingsWindowState{}; }
};

// What the central panel shows and where: the graph page, the preview, the pop-out windows, the
// splitter between the columns, and the editor's pending keyboard focus.
struct ViewSwitches {
    bool graph_page_open = false;
    bool preview_shown = true;
    bool preview_popped_out = false;
    bool editor_popped_out = false;
    bool focus_editor_request = false;
    float preview_split = 0.5f;

    void reset() { *this = ViewSwitches{}; }
};

// The sidebar's values that the window owns and lends to the sidebar each frame; what the
// sidebar keeps for itself (list focus, caches) is QuilleryApp::sidebar.
struct SidebarValues {
    std::string search;                           // the filter text
    std::optional<size_t> keyboard_index;         // the row of the list's keyboard cursor
    std::optional<std::string> selected_folder;   // none: the vault root
    std::set<std::string> selection;              // the multi-selection (note ids)
    std::optional<std::string> selection_anchor;  // where a range selection starts
    std::optional<PendingFolder> new_folder_row;
    std::optional<PendingFolder> rename_row;
};

// The note, or template, open in the editor: its buffer, its file and what waits to be saved.
struct OpenNoteState {
    std::optional<std::string> id;                          // none while a template is open
    std::optional<std::filesystem::path> editing_template;  // never together with `id`
    std::optional<quillery_editor::buffer::EditorBuffer> editor;
    disk_sync::NoteFile file;  // its file as last loaded or saved
    bool term_flag = false;    // the note carries the tag "term" (the terminal hand-off)
    std::string tag_input;     // the tag editor's field for a new tag
    // When the first edit since the last save was made: the autosave runs two seconds after it.
    std::optional<std::chrono::steady_clock::time_point> first_unsaved_edit_at;
    // A selection (or caret) the completion leaves for the editor's next drawing, which takes it.
    std::optional<std::pair<size_t, size_t>> pending_editor_selection;
};

// What the start leaves to the frames after the first one, on workers of its own.
struct StartupWork {
    // The index's quick check, when the start skipped it: due (started in the frame after the
    // first one), then running until its answer is taken (a broken index is then rebuilt).
    bool index_check_due = false;
    std::unique_ptr<start_read::IndexCheck> index_check;
    // The meta keys, when the start left them out (completion alone needs them): due (read from
    // the frame after the first one), then read until taken. A reload of the list reads its own.
    bool meta_keys_due = false;
    std::unique_ptr<start_read::MetaKeysRead> meta_keys_read;
    // The update check's answer, until it arrives.
    std::optional<UpdateReceiver> update_rx;
};

// The window's monotonic clock; tests drive a fake one.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct QuilleryApp {
    // ---- The vault and its lists
    quillery_core::Vault vault;
    AppSettings settings;
    std::optional<quillery_core::VaultWatcher> vault_watcher;
    vault_ui_state::VaultUiState ui_state;
    std::vector<quillery_core::NoteSummary> note_summaries;
    std::vector<std::string> folders;
    std::vector<std::string> meta_keys;
    std::vector<templates::Template> templates;
    quillery_core::NoteSort note_sort = quillery_core::NoteSort::Updated;
    std::vector<std::string> recent_note_ids;  // at most 15, most recent first
    // The vault's own index could not be opened (locked by another process): an empty one stands
    // in, and the next watcher signal tries again.
    bool index_unavailable = false;
    StartupWork startup;

    // ---- The sidebar
    SidebarValues sidebar_values;
    sidebar_panel::SidebarState sidebar;  // the sidebar's own memory (list focus, caches)

    // ---- The open note and what is drawn of it
    OpenNoteState open_note;
    FindState find_state;
    CompletionState completion;
    // The completion belongs to the pop-out editor (its add-tag field or its editor): its keys are
    // read and its popup drawn in that window, not in the main one.
    bool completion_in_popout = false;
    editor_pane::EditorPaneState editor_views;  // body widgets' caret, scroll and undo per note
    PreviewImageCache preview_textures;
    NotePanelsState note_panels;  // preview and links panel caches

    // ---- The title bar, the palette, the pages and the questions
    std::string status;  // the title bar's status line: its texts are built in status_texts
    std::optional<quillery_core::updater::UpdateInfo> available_update;
    PaletteState palette;
    GraphLayoutCache graph_state;
    ViewSwitches switches;
    QuestionState questions;
    NoteModalState modals;
    SettingsWindowState settings_window;
    // The frame's layout: panel widths and what the frame computed for its later steps.
    WindowLayoutState layout;

    // ---- The native window, the tray and the frame's pace
    bool minimize_to_tray = true;
    bool hidden_in_tray = false;
    bool quit_requested = false;
    quillery_core::meta::TimeZone local_time_zone = nullptr;  // nullptr: UTC
    AppHandles handles;  // tray, tray-action receiver, tray runtime, window activator, logo
    // The folder of this window's instance lock: hand-offs from launches elsewhere are not ours.
    std::optional<std::string> working_folder = quillery_core::ipc::working_folder();
    std::optional<demo::DemoDriver> demo;
    std::uint64_t frames_drawn = 0;
    // When the last frame was drawn: the main view at rest draws one now and then (its relative
    // times), and none in between.
    std::optional<std::chrono::steady_clock::time_point> last_frame_at;
    static constexpr float kTooltipSettled = 1.0f;  // seconds of hovering after which no tooltip is still to come
    static constexpr std::chrono::seconds kRelativeTimeTick{5};

    // ---- What the window calls out to; tests replace them
    // Folder, file and save dialogs (a scripted stand-in under ULVO_QUILLERY_DIALOG_SCRIPT).
    std::shared_ptr<file_dialogs::FileDialogs> file_dialogs = file_dialogs::from_environment();
    Clock clock = [] { return std::chrono::steady_clock::now(); };
    // The time files are stamped with (whether the open note's file is still being written).
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
    // How URLs (ticket links) are opened: the desktop's handler, run without a shell.
    suite::UrlOpener url_opener = [](const std::string& url) { suite::open_url(url); };
    // Wakes the sleeping frame loop from another thread (a search or layout worker that is done).
    std::function<void()> wake;
    // Indexes the notes the autosave wrote, off the window thread; none until the first such save.
    std::unique_ptr<index_writer::IndexWriter> index_writer;
    // Tests: runs right after a save has written its file, before anything looks at it.
    std::function<void(const std::filesystem::path&)> after_save_write;
    // Tests: runs once a save has looked at its file, before it writes its temporary file.
    std::function<void(const std::filesystem::path&)> before_save_write;

    // Opens the vault at `vault_folder`, picks the start note (the id argument, a hand-off for this
    // vault, else the vault's pending action, else the last opened note), starts the watcher and
    // the update check, opens the start note and records the vault in the settings (saved).
    // Throws the vault's error when it cannot be opened; `handles` are then left untouched with
    // the caller. Nothing else fails it.
    static std::unique_ptr<QuilleryApp> create(const std::string& vault_folder, AppSettings settings,
                                               const std::optional<std::string>& note_id,
                                               const std::optional<std::string>& search, AppHandles&& handles,
                                               const StartOptions& options = {});

    // One frame of the main window in `ctx`, the window being `frame`.
    void update(ImGuiContext* ctx, window_show::WindowFrame& frame);
    // At an idle tick: whether a frame is to be drawn. The link graph at rest (no dialog, no text
    // field, nothing loading, no pointer over a control) and the main view with nothing that
    // changes with time (no tooltip to come, no blinking caret, relative times drawn less than
    // kRelativeTimeTick ago) go without one, as long as the tray, the hotkey, the watcher, the
    // update check and the one-shot files have nothing waiting: the frame would draw what is on
    // screen, at a cost that grows with the vault.
    bool idle_frame_needed(ImGuiContext* ctx);
    // The frame's steps in order; update() runs them and turns an error that escapes any of them
    // into the status line, so that no error ends the window (the buffer stays as it is).
    void update_steps(ImGuiContext* ctx, window_show::WindowFrame& frame);

    // The screenshot driver's hook: shows the graph page or not, opens the palette with `query` or
    // closes it, then opens `note_id` or closes the open note (clearing the status line).
    void demo_set_view(const std::optional<std::string>& note_id, bool graph_open, bool palette_shown,
                       const std::string& query);

    // An editor buffer exists and is dirty, or holds the note's only copy (its file no longer
    // reads as the note).
    bool has_unsaved_changes() const;
    // What the autosave does in this frame and when it next needs one (disk_sync::autosave_step
    // of the open note's state and the clock).
    disk_sync::AutosaveStep autosave_step() const;

    // ---- Note lifecycle (window/note_lifecycle.cpp; saving and switching in window/lifecycle.cpp).
    // Saves the template being edited, else the open note; auto = the autosave. Returns false when
    // the save failed (the error is in the status line; the buffer and the stamp stay), true
    // otherwise, also when there was nothing to save.
    bool save_current(bool autosave);
    // Takes what the autosave's indexing finished since the last frame: the lists are read again
    // from the index, and a failure is shown in the status line. Never waits.
    void take_index_writes();
    // Waits for the autosave's indexing still queued and takes it: called before anything else
    // writes the index, and before the vault is left.
    void settle_index_writes();
    void load_note(const std::string& id);
    // load_note with the note read already (by the start's worker, or by load_note itself).
    void show_ready_note(start_read::ReadyNote ready);
    // Opens `id`, or asks first when the buffer has unsaved changes.
    void open_with_question(const std::string& id);
    void switch_vault(const std::string& folder);
    void try_switch_vault(const std::string& folder);
    void apply_pending_action(quillery_core::ipc::PendingAction action);
    void finish_deferred_handoff_if_any();
    void refresh_note_list();
    // The note list, folders and meta keys as refresh_note_list sets them, read elsewhere.
    void take_note_list(std::vector<quillery_core::NoteSummary> summaries, std::vector<std::string> folder_list,
                        std::vector<std::string> keys);
    void refresh_meta_keys();
    // Takes the meta keys read after the start, waiting for them while they are still read.
    void take_meta_keys();
    void refresh_templates();
    // Starts the palette's search for the current query (the recent notes first when it is blank)
    // on its worker; the selection goes back to the first row. The frame never waits for it.
    void refresh_palette_hits();
    // Takes the hits of the newest palette search when they have arrived; true then.
    bool take_palette_hits();
    // True while the newest palette search has not delivered its hits.
    bool palette_hits_pending() const;
    // Looks at the open note's (or template's) file when it changed (a watcher signal, and before
    // every save): another program's version of the note is taken into a clean buffer, and stops
    // the autosave of a dirty one until the user chooses; so does text that is not the note. A
    // file that does not read as the note is never taken. `wait_for_writer`: a file still being
    // written is left to a later look (a save that waited long enough judges it as it is).
    void check_open_note_file(bool wait_for_writer = true);
    // The file of the template being edited, else of the open note (where the vault finds it now).
    std::filesystem::path open_file_path() const;
    // Closes the open note or template without saving: the placeholder shows.
    void close_open_note();
    // Replaces the buffer's note with `note` as its file holds it; the buffer's text stays in the
    // undo history and the caret where it can. The file's stamp is the caller's (took_theirs).
    void take_in_note(const quillery_core::Note& note);

    // ---- Note, folder, vault actions (window/actions.cpp) ----
    // The folder a new note goes to: the open note's folder, else the selected one, else "".
    std::string default_new_note_folder() const;
    // Creates and opens a note from the folder's default template ("blank" when it has none).
    // Unsaved changes are saved first; when that save fails nothing is created.
    void create_note_in_folder(const std::optional<std::string>& folder);
    void create_from_template_in(const std::string& template_name, const std::optional<std::string>& folder);
    void apply_title_from_h1();
    void pick_ticket_in_ruckle();
    void apply_external_import_report(quillery_core::ExternalImportReport report);
    void expand_folder_path(const std::string& folder);
    void perform_move_folder(const std::string& from, const std::string& to);
    void remap_folder_ui_keys(const std::string& old_path, const std::string& new_path);
    void perform_move_to_folder(const std::string& folder);
    void perform_move_note_to_folder(const std::string& id, const std::string& folder);
    void request_move_note_to_folder(std::string id, std::string folder);
    void perform_move_notes_to_folder(const std::vector<std::string>& ids, const std::string& folder);
    void request_move_notes_to_folder(std::vector<std::string> ids, std::string folder);
    // Deletes `ids` in order and reports what was deleted, what was not there and what failed.
    void delete_notes(const std::vector<std::string>& ids);
    // The open note's deep link, its id percent-encoded; none without an open note.
    std::optional<std::string> open_note_deep_link() const;
    // Puts the open note's deep link on the clipboard; false without an open note.
    bool copy_open_note_deep_link();
    // Opens or closes the graph page; true when it opened. Opening lets the page set its focus
    // dimming from whether a note is open when it next draws.
    bool toggle_link_graph();
    // The folder (below notes/) of the listed note `id`; "" when it is not listed.
    std::string folder_of_listed_note(const std::string& id) const;

    // ---- Completion and the find bar (window/completion_actions.cpp) ----
    // Starts, updates or ends a wiki-link completion from the editor's output of this frame.
    void drive_wiki_completion(const editor_pane::NoteEditorOutput& output, bool suspended);
    // The rows for the pending request, from the providers.
    void rebuild_completion_items();
    // Rebuilds the rows when a request waits and 50 ms have passed since its query changed.
    void rebuild_completion_if_due();
    void handle_completion_outcome(const completion::CompletionOutcome& outcome);
    // Draws the find bar over the note text while it is open and applies its result; true in the
    // frame it closed.
    bool handle_find_bar();

    // ---- The modal questions (window/dialogs_frame.cpp) ----
    // Sets the question that waits between `kind`'s action and the unsaved buffer (replacing any).
    void ask_unsaved(UnsavedDialogKind kind);
    // "Changed on disk": asked by a save while the open note's file holds another program's
    // version and the buffer has unsaved edits.
    void ask_disk_change();

    // ---- The command palette (window/palette_frame.cpp) ----
    // Opens the palette with the keyboard in its field. `query` replaces its text (a search
    // hand-off); none keeps what was typed (Ctrl+K, the tray, a summon).
    void open_palette(const std::optional<std::string>& query = std::nullopt);
    // Another widget asks for the keyboard: a focus the editor was still to take is dropped, so
    // it cannot take the keyboard away from that widget a frame later.
    void drop_editor_focus_request();

    // ---- The command table (window/command_table.cpp) ----
    // Runs the user command `id` as `call` says (route, the notes of a sidebar row), when it is
    // enabled (else the route's text for why not, if any), then sends the keyboard where the
    // command says: a question it opened keeps it until answered.
    void run_command(command_ids::CommandId id, const CommandCall& call);
    // A question is open: unsaved changes, changed on disk, move to folder, attach ticket, delete.
    // It owns the keyboard: the editor takes no focus and the shortcuts wait meanwhile.
    bool question_open() const;
    // Where the keyboard is now: the palette's commands go back to the main view. Field: the
    // single-line field `widgets::held_field()` names.
    command_ids::KeysTo keys_home() const;
    // Remembers `to` (with the field that holds the keyboard, `field`, when it is Field) as where
    // the keyboard goes back when the open question is cancelled, unless a place is kept already.
    void keep_keys_return(command_ids::KeysTo to, const std::optional<widgets::HeldField>& field);
    // The main view's keyboard: the graph canvas while the page is open, else the editor (if any).
    command_ids::KeysTo main_view_keys() const;
    // Where "back" is after a command of `route`: Stay for a shortcut or the sidebar.
    command_ids::KeysTo keys_back(command_ids::Route route) const;
    // Gives the keyboard to `to` (Back: where it was when the question opened).
    void send_keys(command_ids::KeysTo to);
    // After a request from outside (a hand-off, a pending action) that opened a note: its editor
    // takes the keyboard only from nobody; the list, the graph canvas and a field elsewhere keep
    // it, and a field of the note it replaced (`field`, held as `held` said) leaves it nowhere.
    void keys_after_request(command_ids::KeysTo held, const std::optional<widgets::HeldField>& field);
    // At the end of a frame: a question opened in it takes the keyboard (remembering where it
    // was, `keys_were`, and the field `field_was` when that was a field); one that closed in it
    // hands the keyboard on.
    void settle_question_keys(bool question_was_open, command_ids::KeysTo keys_were,
                              const std::optional<widgets::HeldField>& field_was);
    // While a question is open, it holds the input of every window (see input_hold.hpp): the
    // pointer reaches only the question in `ctx`, the main window, and the pop-outs take none.
    void hold_input_for_question(ImGuiContext* ctx);

    // ---- Title-bar and sidebar dispatch (window/dispatch.cpp) ----
    // Carries out the title bar's menu command; `vaults` is the vault list the bar was given.
    void dispatch_titlebar(const titlebar::TitlebarAction& action, const quillery_core::vault_library::Library& vaults);
    // Carries out the sidebar's request; `shown` is the note list the sidebar showed.
    void dispatch_sidebar(const sidebar_tree::SidebarAction& action, const std::vector<quillery_core::NoteSummary>& shown);
    // Runs one action, outcome or view of the frame; an error it throws (a dialog, the clipboard,
    // a URL handler, the vault) becomes the status line and the frame goes on.
    void report_errors(const std::function<void()>& step);
    void run_titlebar_action(const titlebar::TitlebarAction& action, const quillery_core::vault_library::Library& vaults);
    void run_sidebar_action(const sidebar_tree::SidebarAction& action, const std::vector<quillery_core::NoteSummary>& shown);
    void delete_folder(const std::string& folder);

    // ---- The frame's own steps (window/gui.cpp; the ticket link in window/frame_layout.cpp).
    // "A modal is open": the palette, Settings, the delete confirmation, a question or the find bar.
    bool modal_open() const;
    // Step 4: the hand-off file, else the vault's pending-action file.
    void take_one_shot_requests(window_show::WindowFrame& frame);
    // Step 7: the main window was asked to close: hide to the tray, ask, or let it close.
    void handle_close_request(viewport::Viewport* view);
    // Starts the autosave stamp after a change to a dirty buffer.
    void stamp_on_change();
    // The watcher's signal: the list, the graph, the open note's file, and a stand-in index.
    void on_watcher_signal();
    // The answer of the start's index check: a broken index is set aside and rebuilt as
    // Vault::open_for_window does, every connection to it closed first.
    void take_index_check();
    // Shows the ticket `key` in the ticket product (the metas panel's ticket link).
    void open_ticket(const std::string& key);

    QuilleryApp(quillery_core::Vault vault, AppSettings settings, AppHandles handles);
};

// The application object the runner drives: the main window, or the first-run wizard until it
// yields a vault folder.
struct RootApp {
    struct Main {
        std::unique_ptr<QuilleryApp> app;
    };
    struct FirstRun {
        std::optional<first_run_wizard::FirstRunState> state;
    };
    std::variant<Main, FirstRun> screen;

    // The runner's per-frame call.
    void update(ImGuiContext* ctx, window_show::WindowFrame& frame, const StartOptions& options = {});
    // Builds the main window on the folder the wizard set up; when that fails the wizard stays
    // with the error.
    void enter_main(const std::string& folder, const StartOptions& options = {});
};

}  // namespace ulvo_quillery::gui
