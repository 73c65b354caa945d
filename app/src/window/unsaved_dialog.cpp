// The unsaved-changes question: Save, Discard or Cancel before an action that would replace or
// move a buffer with unsaved changes.
#include <imgui.h>

#include "gui.hpp"

namespace ulvo_quillery::gui {

namespace {

// The action behind the question, after Save or Discard. Returns false when it could not run.
void run_question_action(QuilleryApp& app, const UnsavedDialogKind& question) {
    using Kind = UnsavedDialogKind::Kind;
    switch (question.kind) {
        case Kind::OpenNote: app.load_note(question.note_id); break;
        case Kind::SwitchVault:
            app.switch_vault(question.folder);
            app.finish_deferred_handoff_if_any();
            break;
        case Kind::Quit:
            if (viewport::Viewport* view = viewport::of()) view->close();
            break;
        // The moves hook in here with the note and folder actions.
        case Kind::MoveToFolder:
        case Kind::MoveFolder:
        case Kind::MoveNotes: break;
    }
}

}  // namespace

void QuilleryApp::show_unsaved_dialog(ImGuiContext*) {
    if (!pending_question) return;
    const UnsavedDialogKind question = *pending_question;
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(main->Pos.x + main->Size.x * 0.5f, main->Pos.y + main->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Unsaved changes", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Save changes before continuing?");
    const bool save = ImGui::Button("Save");
    ImGui::SameLine();
    const bool discard = ImGui::Button("Discard");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    ImGui::End();

    using Kind = UnsavedDialogKind::Kind;
    if (cancel) {
        pending_question.reset();
        if (question.kind == Kind::Quit) quit_requested = false;
        // A hand-off that asked for this switch is dropped with the answer: written back, it would
        // be taken again in the next frame and ask the same question for ever.
        if (question.kind == Kind::SwitchVault) deferred_handoff.reset();
        return;
    }
    if (save) {
        // A failed save keeps the question, the buffer and its changes; the error is in the status
        // line. Running the action now would drop the edits that could not be written.
        if (!save_current(false)) return;
        pending_question.reset();
        run_question_action(*this, question);
        return;
    }
    if (discard) {
        pending_question.reset();
        if (question.kind == Kind::SwitchVault) {
            editor.reset();
            autosave_stamp.reset();
        } else if ((question.kind == Kind::MoveToFolder || question.kind == Kind::MoveFolder ||
                    question.kind == Kind::MoveNotes) &&
                   open_note_id) {
            load_note(*open_note_id);
        }
        run_question_action(*this, question);
    }
}

}  // namespace ulvo_quillery::gui
