// The window's user commands, one entry each, and where the keyboard goes once one is done.
#include "command_table.hpp"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "create_vault.hpp"
#include "dialogs.hpp"
#include "input_hold.hpp"
#include "status_texts.hpp"
#include "items.hpp"
#include "meta_rows.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/updater.hpp"

namespace ulvo_quillery::gui {

namespace fs = std::filesystem;
using command_ids::CommandId;
using command_ids::KeysTo;
using command_ids::Route;

namespace {

bool always(const QuilleryApp&, const CommandCall&) { return true; }
bool with_note(const QuilleryApp& app, const CommandCall&) { return app.open_note.id.has_value(); }
bool with_buffer(const QuilleryApp& app, const CommandCall&) { return app.open_note.editor.has_value(); }
bool with_note_or_rows(const QuilleryApp& app, const CommandCall& call) {
    return app.open_note.id.has_value() || !call.notes.empty();
}

void delete_note(QuilleryApp& app, const CommandCall& call) {
    // A sidebar row's command concerns exactly that note (or its group), never the open one.
    app.modals.ask_delete(call.notes);
}

void move_to_folder(QuilleryApp& app, const CommandCall& call) {
    // The modal starts at the folder the note lies in; it moves the row's notes, else the
    // selection of two or more, else the open note.
    const std::string& note = call.notes.empty() ? *app.open_note.id : call.notes.front();
    app.modals.move_to_folder_input = app.folder_of_listed_note(note);
    app.modals.move_targets = call.notes;
    std::sort(app.modals.move_targets.begin(), app.modals.move_targets.end());
}

void toggle_link_graph(QuilleryApp& app, const CommandCall& call) {
    if (app.toggle_link_graph()) app.status = status_texts::link_graph(true);
    else if (call.route == Route::Palette) app.status = status_texts::link_graph(false);
    else app.status.clear();
}

void copy_deep_link(QuilleryApp& app, const CommandCall&) {
    if (app.copy_open_note_deep_link()) app.status = status_texts::copied_deep_link();
}

void add_term(QuilleryApp& app, const CommandCall&) {
    const bool added = app.open_note.editor->add_tag("term");
    app.open_note.term_flag = app.open_note.editor->has_term_tag();
    if (added) app.stamp_on_change();
    app.status = added ? status_texts::added_term() : status_texts::already_has_term();
}

void remove_term(QuilleryApp& app, const CommandCall&) {
    const bool removed = app.open_note.editor->remove_tag("term");
    app.open_note.term_flag = app.open_note.editor->has_term_tag();
    if (removed) app.stamp_on_change();
    app.status = removed ? status_texts::removed_term() : status_texts::no_term_tag();
}

void attach_ticket(QuilleryApp& app, const CommandCall&) {
    app.modals.attach_ticket_input = meta_rows::ticket_value(app.open_note.editor->meta_rows);
}

void find(QuilleryApp& app, const CommandCall&) {
    app.drop_editor_focus_request();
    app.find_state.open = true;
    app.find_state.focus = true;
}

void open_settings(QuilleryApp& app, const CommandCall&) {
    app.settings_window.settings_draft = SettingsDraft::from_settings(app.settings);
    app.settings_window.settings_open = true;
}

void open_vault(QuilleryApp& app, const CommandCall&) {
    if (std::optional<fs::path> folder = app.file_dialogs->pick_folder(std::nullopt))
        app.try_switch_vault(quillery_core::config::utf8_lossy(folder->string()));
}

// The title bar's new vault is made and switched to at once (Settings' own button adds it to its
// draft instead; both make it with create_vault_at).
void new_vault(QuilleryApp& app, const CommandCall&) {
    std::optional<fs::path> folder = app.file_dialogs->pick_folder(std::string("Create new vault"));
    if (!folder) return;
    auto made = create_vault::create_vault_at(*folder);
    if (const auto* message = std::get_if<create_vault::VaultMessage>(&made)) {
        app.status = message->text;
        return;
    }
    const std::string path = std::get<create_vault::VaultPath>(made).path;
    quillery_core::vault_library::ensure_library_has_path(app.settings.vaults, path);
    try {
        settings::save_settings(app.settings);
    } catch (const std::exception&) {
        // The new vault is still opened; the library entry is written with the next save.
    }
    app.try_switch_vault(path);
}

// Imports a folder the user picks into the open vault, on the window thread.
void import_folder(QuilleryApp& app, bool obsidian) {
    std::optional<fs::path> source = app.file_dialogs->pick_folder(std::nullopt);
    if (!source) return;
    app.settle_index_writes();  // what the autosave left to index goes first
    try {
        quillery_core::ExternalImportReport report = obsidian ? quillery_core::import_obsidian_vault(*source, app.vault, false)
                                                              : quillery_core::import_markdown_folder(*source, app.vault, false);
        app.apply_external_import_report(std::move(report));
    } catch (const std::exception& e) {
        // A closing rebuild that met unreadable notes says how many.
        app.status = status_texts::index_error(e);
    }
}

void install_update(QuilleryApp& app, const CommandCall&) {
    const quillery_core::updater::UpdateInfo info = *app.available_update;
    app.status = quillery_core::updater::take_update(info, fs::temp_directory_path() / "ulvo-quillery-update");
    if (app.status.starts_with("Update installed")) app.available_update.reset();
}

struct Row {
    CommandEntry entry;
    const char* when_disabled;  // the status text when run while disabled; null: none
};

constexpr auto kRows = std::to_array<Row>({
    {{CommandId::NewNote, "New note", always, [](QuilleryApp& a, const CommandCall&) { a.create_note_in_folder(std::nullopt); },
      KeysTo::Editor},
     nullptr},
    {{CommandId::Save, "Save", always, [](QuilleryApp& a, const CommandCall&) { a.save_current(false); }, KeysTo::Back}, nullptr},
    {{CommandId::DeleteNote, "Delete note", with_note_or_rows, delete_note, KeysTo::Back}, nullptr},
    {{CommandId::MoveToFolder, "Move to folder", with_note_or_rows, move_to_folder, KeysTo::Back}, "Open a note to move."},
    {{CommandId::CommandPalette, "Command palette", always, [](QuilleryApp& a, const CommandCall&) { a.open_palette(); },
      KeysTo::Stay},
     nullptr},
    {{CommandId::ToggleLinkGraph, "Toggle link graph", always, toggle_link_graph, KeysTo::Back}, nullptr},
    {{CommandId::CopyDeepLink, "Copy deeplink", with_note, copy_deep_link, KeysTo::Back}, "No note selected."},
    {{CommandId::TogglePreview, "Toggle preview", always,
      [](QuilleryApp& a, const CommandCall&) { a.switches.preview_shown = !a.switches.preview_shown; }, KeysTo::Back},
     nullptr},
    {{CommandId::PopOutPreview, "Pop out / dock preview", always,
      [](QuilleryApp& a, const CommandCall&) {
          a.switches.preview_shown = true;
          a.switches.preview_popped_out = !a.switches.preview_popped_out;
      },
      KeysTo::Back},
     nullptr},
    {{CommandId::PopOutEditor, "Pop out / dock editor", always,
      [](QuilleryApp& a, const CommandCall&) { a.switches.editor_popped_out = !a.switches.editor_popped_out; }, KeysTo::Back},
     nullptr},
    {{CommandId::TitleFromHeading, "Set title from first heading", always,
      [](QuilleryApp& a, const CommandCall&) { a.apply_title_from_h1(); }, KeysTo::Back},
     nullptr},
    {{CommandId::AddTerm, "Add #term", with_buffer, add_term, KeysTo::Back}, "Open a note first."},
    {{CommandId::RemoveTerm, "Remove #term", with_buffer, remove_term, KeysTo::Back}, "Open a note first."},
    {{CommandId::AttachTicket, "Attach ticket", with_buffer, attach_ticket, KeysTo::Back}, "Open a note to attach a ticket."},
    {{CommandId::PickTicket, "Pick ticket", always, [](QuilleryApp& a, const CommandCall&) { a.pick_ticket_in_ruckle(); },
      KeysTo::Back},
     nullptr},
    {{CommandId::Find, "Find", [](const QuilleryApp& a, const CommandCall&) { return a.open_note.editor && !a.switches.graph_page_open; },
      find, KeysTo::Stay},
     nullptr},
    {{CommandId::Settings, "Settings", always, open_settings, KeysTo::Stay}, nullptr},
    {{CommandId::OpenVault, "Open vault", always, open_vault, KeysTo::Back}, nullptr},
    {{CommandId::NewVault, "New vault", always, new_vault, KeysTo::Back}, nullptr},
    {{CommandId::ImportObsidian, "Import Obsidian", always, [](QuilleryApp& a, const CommandCall&) { import_folder(a, true); },
      KeysTo::Back},
     nullptr},
    {{CommandId::ImportMarkdownFolder, "Import markdown folder", always,
      [](QuilleryApp& a, const CommandCall&) { import_folder(a, false); }, KeysTo::Back},
     nullptr},
    {{CommandId::InstallUpdate, "Install update", [](const QuilleryApp& a, const CommandCall&) { return a.available_update.has_value(); },
      install_update, KeysTo::Back},
     nullptr},
});

// One row per command, in CommandId order.
static_assert(kRows.size() == command_ids::kCommandCount);
static_assert([] {
    for (size_t i = 0; i < kRows.size(); i++)
        if (kRows[i].entry.id != static_cast<CommandId>(i)) return false;
    return true;
}());

constexpr std::array<CommandEntry, kRows.size()> kEntries = [] {
    std::array<CommandEntry, kRows.size()> out{};
    for (size_t i = 0; i < kRows.size(); i++) out[i] = kRows[i].entry;
    return out;
}();

}  // namespace

std::span<const CommandEntry> command_table() { return kEntries; }

const CommandEntry& command_entry(CommandId id) { return kEntries[static_cast<size_t>(id)]; }

void QuilleryApp::run_command(CommandId id, const CommandCall& call) {
    const CommandEntry& entry = command_entry(id);
    const bool asked_before = question_open();
    if (entry.enabled(*this, call)) {
        entry.run(*this, call);
    } else if (const char* text = kRows[static_cast<size_t>(id)].when_disabled) {
        status = text;
    }
    if (!asked_before && question_open()) {
        // The question it opened has the keyboard; Cancel gives it back to where the route took
        // it from (after the palette or the menu: the note's editor; after a shortcut or the
        // sidebar: where it is).
        const KeysTo back = keys_back(call.route);
        if (back == KeysTo::Stay) keep_keys_return(keys_home(), widgets::held_field());
        else keep_keys_return(back, std::nullopt);
        drop_editor_focus_request();
        return;
    }
    if (entry.keys_after == KeysTo::Back) send_keys(keys_back(call.route));
    else send_keys(entry.keys_after);
}

// ---- Where the keyboard goes -----------------------------------------------------------------

bool QuilleryApp::question_open() const {
    return questions.pending_question.has_value() || questions.disk_change_question || modals.delete_confirmation ||
           modals.move_to_folder_input.has_value() || modals.attach_ticket_input.has_value();
}

KeysTo QuilleryApp::keys_home() const {
    // A single-line field being edited (the palette's query among them) holds it.
    const bool field = widgets::held_field().has_value();
    // The palette was opened from the main view: its commands go back there.
    if (palette.palette_open) return field ? KeysTo::Field : main_view_keys();
    if (field) return KeysTo::Field;
    if (switches.graph_page_open) return KeysTo::GraphCanvas;
    if (sidebar.list_focused) return KeysTo::List;
    if (open_note.editor && switches.focus_editor_request) return KeysTo::Editor;
    for (const auto& [id, view] : editor_views.views)
        if (view.focused || view.focus_request) return KeysTo::Editor;
    return KeysTo::Nowhere;
}

KeysTo QuilleryApp::main_view_keys() const {
    if (switches.graph_page_open) return KeysTo::GraphCanvas;
    return open_note.editor ? KeysTo::Editor : KeysTo::Nowhere;
}

KeysTo QuilleryApp::keys_back(Route route) const {
    // A shortcut and the sidebar leave the keyboard where it is; the palette and the menu took it
    // from the main view.
    if (route == Route::Shortcut || route == Route::Sidebar) return KeysTo::Stay;
    return main_view_keys();
}

void QuilleryApp::keep_keys_return(KeysTo to, const std::optional<widgets::HeldField>& field) {
    if (questions.keys_return) return;
    questions.keys_return = to;
    questions.keys_field = to == KeysTo::Field ? field : std::nullopt;
}

void QuilleryApp::send_keys(KeysTo to) {
    if (to == KeysTo::Back) to = questions.keys_return.value_or(main_view_keys());
    if (to == KeysTo::Field) {
        // The field takes it back while it is still drawn; gone (the palette closed, the note
        // with its tags), the main view has it.
        if (questions.keys_field && widgets::return_to_field(*questions.keys_field)) {
            drop_editor_focus_request();
            sidebar.list_focused = false;
            return;
        }
        to = main_view_keys();
    }
    if (to == KeysTo::Editor && (!open_note.editor || switches.graph_page_open)) to = main_view_keys();
    switch (to) {
        case KeysTo::Stay:
        case KeysTo::Back:
        case KeysTo::Field: return;
        case KeysTo::Editor:
            sidebar.list_focused = false;
            switches.focus_editor_request = true;
            return;
        case KeysTo::List:
            drop_editor_focus_request();
            sidebar.list_focused = true;
            break;
        case KeysTo::GraphCanvas:
            // The canvas takes it in its next frame, as in every frame nothing else holds it.
            drop_editor_focus_request();
            sidebar.list_focused = false;
            break;
        case KeysTo::Nowhere:
            drop_editor_focus_request();
            sidebar.list_focused = false;
            break;
    }
    // No field keeps it either (a field behind the closed question).
    if (ImGui::GetCurrentContext()) items::clear_active_item();
}

void QuilleryApp::keys_after_request(KeysTo held, const std::optional<widgets::HeldField>& field) {
    // A question it raised has the keyboard from the frame's end on, the palette it opened has it.
    if (question_open() || palette.palette_open || !switches.focus_editor_request) return;
    switch (held) {
        case KeysTo::Field:
            // The title, tag, meta and find fields went with the note they belonged to: typing
            // goes nowhere rather than into the note now open. Another field (the sidebar's or
            // the graph page's filter) keeps it.
            if (field && !switches.graph_page_open &&
                (widgets::held_in_window(*field, "##central") || widgets::held_in_window(*field, "##rightpanel")))
                send_keys(KeysTo::Nowhere);
            else
                drop_editor_focus_request();
            return;
        case KeysTo::List:
        case KeysTo::GraphCanvas: drop_editor_focus_request(); return;
        case KeysTo::Stay:
        case KeysTo::Back:
        case KeysTo::Editor:
        case KeysTo::Nowhere: return;  // nothing the user sees held it: the note's editor takes it
    }
}

void QuilleryApp::settle_question_keys(bool question_was_open, KeysTo keys_were,
                                       const std::optional<widgets::HeldField>& field_was) {
    // A question that an answer of this frame led to (or left open) starts quiet when drawn.
    if (questions.answered && question_open()) questions.quiet_next = true;
    questions.answered = false;
    if (!question_open()) {
        questions.quiet_next = false;
        questions.quiet_until.reset();
    }
    if (question_open()) {
        if (!question_was_open) {
            // Opened this frame by a route outside the table (a hand-off, a link, the close
            // button, a sidebar click): back is where the keyboard was when the frame began.
            keep_keys_return(keys_were, field_was);
            drop_editor_focus_request();
        }
        return;
    }
    if (!question_was_open && !questions.keys_return && !questions.keys_after_answer) return;
    const KeysTo to = questions.keys_after_answer.value_or(questions.keys_return.value_or(KeysTo::Nowhere));
    send_keys(to);
    questions.keys_return.reset();
    questions.keys_after_answer.reset();
    questions.keys_field.reset();
}

void QuilleryApp::hold_input_for_question(ImGuiContext* ctx) {
    if (question_open())
        input_hold::hold(ctx, dialogs::modal_windows());
    else
        input_hold::release();
}

}  // namespace ulvo_quillery::gui
