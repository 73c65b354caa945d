#include "dialogs.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "quillery_core/vault.hpp"
#include "theme.hpp"

namespace ulvo_quillery::dialogs {

namespace {


// Begins a centred, fixed modal window titled `title` (its id stays `id` whatever the title).
// It takes the focus in the frame it appears, so its field and buttons answer the keyboard.
void begin_modal(const std::string& title, const char* id) {
    const std::string name = title + "###" + id;
    ImGuiWindow* existing = ImGui::FindWindowByName(name.c_str());
    if (existing == nullptr || !existing->WasActive) ImGui::SetNextWindowFocus();
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void hint_label(const char* text) {
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    ImGui::TextColored(theme::v4(theme::TEXT_MUTED), "%s", text);
    ImGui::PopFont();
}

// A single-line field that reports Enter pressed while it was being edited (the field gives up
// the focus on Enter, so the key is tested in the same frame).
bool field(const char* id, const char* hint, float width, std::string& text, bool focus_first) {
    if (focus_first) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputTextWithHint(id, hint, &text, ImGuiInputTextFlags_EnterReturnsTrue);
    return entered || (ImGui::IsItemDeactivated() && enter_pressed());
}

bool appearing() { return ImGui::IsWindowAppearing(); }

}  // namespace

Choice show_unsaved_dialog() {
    begin_modal("Unsaved changes", "unsaved_changes");
    ImGui::TextUnformatted("Save changes before continuing?");
    const bool save = ImGui::Button("Save");
    ImGui::SameLine();
    const bool discard = ImGui::Button("Discard");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escape_pressed();
    ImGui::End();
    if (cancel) return Choice::Cancel;
    if (save) return Choice::Confirm;
    if (discard) return Choice::Discard;
    return Choice::None;
}

Choice show_disk_change_dialog() {
    begin_modal("Changed on disk", "changed_on_disk");
    ImGui::TextUnformatted("This note was changed by another program after you opened it.");
    const bool keep = ImGui::Button("Keep mine");
    ImGui::SameLine();
    const bool take = ImGui::Button("Take theirs");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escape_pressed();
    ImGui::End();
    if (cancel) return Choice::Cancel;
    if (keep) return Choice::Confirm;
    if (take) return Choice::Discard;
    return Choice::None;
}

Choice show_move_folder_modal(std::string& text, const std::vector<std::string>& folders) {
    begin_modal("Move to folder", "move_to_folder");
    const bool first = appearing();
    hint_label("Empty path = vault root. Use posix segments (Archive/Projects).");
    ImGui::Dummy(ImVec2(0, 6));
    std::string edited = text;
    bool move = field("##move_folder_path", "folder path", 280, edited, first);
    ImGui::Dummy(ImVec2(0, 6));
    std::optional<std::string> picked;
    if (!folders.empty()) {
        hint_label("Existing folders");
        const float row = ImGui::GetTextLineHeightWithSpacing();
        const float height = std::min(160.0f, row * static_cast<float>(folders.size() + 1) + 2 * ImGui::GetStyle().WindowPadding.y);
        ImGui::BeginChild("##move_folder_list", ImVec2(280, height), true);
        if (ImGui::Selectable("(vault root)", edited.empty())) picked = "";
        for (const std::string& folder : folders) {
            ImGui::PushID(folder.c_str());
            if (ImGui::Selectable(folder.c_str(), edited == folder)) picked = folder;
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 8));
    move = ImGui::Button("Move") || move;
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escape_pressed();
    ImGui::End();
    if (picked) {
        edited = *picked;
        move = true;
    }
    text = std::move(edited);
    if (cancel) return Choice::Cancel;
    return move ? Choice::Confirm : Choice::None;
}

Choice show_attach_ticket_modal(std::string& text) {
    begin_modal("Attach ticket", "attach_ticket");
    const bool first = appearing();
    hint_label("Sets metas.ticket (provider external key). Save the note after.");
    ImGui::Dummy(ImVec2(0, 6));
    bool attach = field("##attach_ticket_key", "RUK-288", 240, text, first);
    ImGui::Dummy(ImVec2(0, 8));
    attach = ImGui::Button("Attach") || attach;
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escape_pressed();
    ImGui::End();
    if (cancel) return Choice::Cancel;
    return attach ? Choice::Confirm : Choice::None;
}

Choice show_delete_confirmation(size_t count) {
    const size_t n = std::max<size_t>(count, 1);
    begin_modal(n == 1 ? "Delete note?" : "Delete " + std::to_string(n) + " notes?", "delete_notes");
    if (n == 1)
        ImGui::TextUnformatted("This permanently deletes the note file.");
    else
        ImGui::Text("This permanently deletes %zu note files.", n);
    const bool remove = ImGui::Button("Delete");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escape_pressed();
    ImGui::End();
    if (cancel) return Choice::Cancel;
    return remove ? Choice::Confirm : Choice::None;
}

std::vector<std::string> move_targets_from_paths(const std::vector<std::string>& note_paths) {
    std::vector<std::string> folders;
    for (const std::string& path : note_paths) {
        std::string folder = quillery_core::folder_from_vault_rel_path(path);
        if (!folder.empty()) folders.push_back(std::move(folder));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace ulvo_quillery::dialogs
