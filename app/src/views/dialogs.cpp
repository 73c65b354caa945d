/*
 * Draws five modal questions and reports each frame's answer as a Choice. They share one shape:
 * begin_modal opens the window, a KeyRing numbers the field and buttons and handles the keyboard,
 * finish closes the ring, and end_modal closes the window before the answer is chosen. Cancel is
 * tested first, so it wins over any other answer in the same frame. No state is held here; the
 * caller keeps the edited text and calls again while the question is open.
 */
#include "dialogs.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "quillery_core/vault.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::dialogs {

namespace {


// Begins a centred, fixed modal window titled `title` (its id stays `id` whatever the title).
// It takes the focus in the frame it appears, so its field and buttons answer the keyboard.
// Quiet, its items take no press, and Enter and Space are taken (they stay without effect
// while held); end_modal ends both.
void begin_modal(const std::string& title, const char* id, bool quiet) {
    // ImGui builds the window id from "###" onwards, so a title that changes, as with the note
    // count, still names the same window.
    const std::string name = title + "###" + id;
    // Focus is requested only when the window was not active before; asking in every frame would
    // keep pulling it back.
    if (!items::window_was_active(name.c_str())) ImGui::SetNextWindowFocus();
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    if (quiet) {
        // Consumed here, before the caller draws its field and buttons, so that those never see
        // the keys.
        keys::consume_enter();
        keys::consume(ImGuiKey_Space);
        items::begin_inert();
    }
}

// Must get the same quiet value as begin_modal, or the inert section would be left open or ended
// without a start.
void end_modal(bool quiet) {
    if (quiet) items::end_inert();
    ImGui::End();
}

void hint_label(const char* text) {
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", text);
    ImGui::PopFont();
}

}  // namespace

// Draws the whole modal before choosing the answer, so the ring and the window are closed on every
// path.
Choice show_unsaved_dialog(bool quiet) {
    begin_modal("Unsaved changes", "unsaved_changes", quiet);
    // The ring has three stops, numbered 0 to 2 in the calls below. It starts at -1, no stop,
    // where the modals with a text field start at 0, the field.
    widgets::KeyRing ring(3, -1);
    ImGui::TextUnformatted("Save changes before continuing?");
    const bool save = ring.button(0, "Save");
    ImGui::SameLine();
    const bool discard = ring.button(1, "Discard");
    ImGui::SameLine();
    // The button is on the left of the || so that it is drawn even in the frame Escape is pressed;
    // swapped, the Escape test would skip it.
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    end_modal(quiet);
    if (cancel) return Choice::Cancel;
    if (save) return Choice::Confirm;
    if (discard) return Choice::Discard;
    return Choice::None;
}

Choice show_disk_change_dialog(const std::string& what, bool quiet) {
    begin_modal("Changed on disk", "changed_on_disk", quiet);
    widgets::KeyRing ring(3, -1);
    // Drawn as plain text, not as a format string, so a "%" in the message stays as it is.
    ImGui::TextUnformatted(what.c_str(), what.c_str() + what.size());
    const bool keep = ring.button(0, "Keep mine");
    ImGui::SameLine();
    const bool take = ring.button(1, "Take theirs");
    ImGui::SameLine();
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    end_modal(quiet);
    if (cancel) return Choice::Cancel;
    if (keep) return Choice::Confirm;
    if (take) return Choice::Discard;
    return Choice::None;
}

// Gathers a move from three places: Enter in the field, the Move button and a click in the list.
// The text is written back whatever the answer, so on Cancel it also holds this frame's typing.
Choice show_move_folder_modal(std::string& text, const std::vector<std::string>& folders, bool quiet) {
    begin_modal("Move to folder", "move_to_folder", quiet);
    widgets::KeyRing ring(3, 0);
    hint_label("Empty path = vault root. Use posix segments (Archive/Projects).");
    ImGui::Dummy(ImVec2(0, 6));
    std::string edited = text;
    // Enter in the field is Move.
    const widgets::TextFieldResult field = ring.field(0, "##move_folder_path", edited, {.hint = "folder path", .width = 280});
    bool move = field.enter;
    ImGui::Dummy(ImVec2(0, 6));
    // An optional, because the vault root is the empty string and must differ from "no row
    // clicked".
    std::optional<std::string> picked;
    if (!folders.empty()) {
        hint_label("Existing folders");
        const float row = ImGui::GetTextLineHeightWithSpacing();
        // One row more than there are folders, for "(vault root)". With rows of 17 px and a
        // padding of 8, three folders give 17 * 4 + 16 = 84 px; nine would give 186 and are capped
        // at 160, where the list scrolls.
        const float height = std::min(160.0f, row * static_cast<float>(folders.size() + 1) + 2 * ImGui::GetStyle().WindowPadding.y);
        ImGui::BeginChild("##move_folder_list", ImVec2(280, height), true);
        if (ImGui::Selectable("(vault root)", edited.empty())) picked = "";
        for (const std::string& folder : folders) {
            // The extra id keeps a folder that is itself named "(vault root)" apart from the fixed
            // row above.
            ImGui::PushID(folder.c_str());
            if (ImGui::Selectable(folder.c_str(), edited == folder)) picked = folder;
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 8));
    // The button comes first in the ||, so it is still drawn when Enter has already set move.
    move = ring.button(1, "Move") || move;
    ImGui::SameLine();
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    end_modal(quiet);
    // A clicked row replaces whatever was typed in the field.
    if (picked) {
        edited = *picked;
        move = true;
    }
    text = std::move(edited);
    if (cancel) return Choice::Cancel;
    return move ? Choice::Confirm : Choice::None;
}

// The field edits the caller's text directly, so typing is kept on Cancel too. The text is not
// checked here: an empty one can also be confirmed.
Choice show_attach_ticket_modal(std::string& text, bool quiet) {
    begin_modal("Attach ticket", "attach_ticket", quiet);
    widgets::KeyRing ring(3, 0);
    hint_label("Sets metas.ticket (provider external key). Save the note after.");
    ImGui::Dummy(ImVec2(0, 6));
    // Enter in the field is Attach.
    bool attach = ring.field(0, "##attach_ticket_key", text, {.hint = "RUK-288", .width = 240}).enter;
    ImGui::Dummy(ImVec2(0, 8));
    attach = ring.button(1, "Attach") || attach;
    ImGui::SameLine();
    const bool cancel = ring.button(2, "Cancel") || ring.escape();
    ring.finish();
    end_modal(quiet);
    if (cancel) return Choice::Cancel;
    return attach ? Choice::Confirm : Choice::None;
}

Choice show_delete_confirmation(size_t count, bool quiet) {
    // A count of 0 is worded as a single note.
    const size_t n = std::max<size_t>(count, 1);
    begin_modal(n == 1 ? "Delete note?" : "Delete " + std::to_string(n) + " notes?", "delete_notes", quiet);
    widgets::KeyRing ring(2, -1);
    if (n == 1)
        ImGui::TextUnformatted("This permanently deletes the note file.");
    else
        ImGui::Text("This permanently deletes %zu note files.", n);
    const bool remove = ring.button(0, "Delete");
    ImGui::SameLine();
    const bool cancel = ring.button(1, "Cancel") || ring.escape();
    ring.finish();
    end_modal(quiet);
    if (cancel) return Choice::Cancel;
    return remove ? Choice::Confirm : Choice::None;
}

// These names must match the ids passed to begin_modal; a new modal needs its entry here as well.
const std::vector<std::string>& modal_windows() {
    // The part after "###" is a window's name whatever its title (see begin_modal).
    static const std::vector<std::string> names = {"###unsaved_changes", "###changed_on_disk", "###move_to_folder",
                                                   "###attach_ticket", "###delete_notes"};
    return names;
}

std::vector<std::string> move_targets_from_paths(const std::vector<std::string>& note_paths) {
    std::vector<std::string> folders;
    for (const std::string& path : note_paths) {
        std::string folder = quillery_core::folder_from_vault_rel_path(path);
        if (!folder.empty()) folders.push_back(std::move(folder));
    }
    // unique removes only neighbouring duplicates, so the sort must come first: Work, Archive,
    // Work becomes Archive, Work.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace ulvo_quillery::dialogs
