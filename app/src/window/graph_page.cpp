#include "graph_page.hpp"

#include <imgui.h>

#include "graph_panel.hpp"
#include "items.hpp"

namespace ulvo_quillery::gui {

namespace {

// The canvas has the keyboard in every frame nothing else holds it: no question, palette, Settings
// or lens dialog, no field of the page (its filter) or of another window, no popup, not the note
// list the user clicked into.
bool canvas_may_take_keys(const QuilleryApp& app) {
    if (app.question_open() || app.palette.palette_open || app.settings_window.settings_open) return false;
    const GraphLayoutCache& g = app.graph_state;
    if (g.filter_has_focus || g.lens_dialog_open || app.sidebar.list_focused) return false;
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
    return items::no_active_item_elsewhere();
}

}  // namespace

void run_graph_page(QuilleryApp& app) {
    GraphPageEnv env;
    env.now = app.clock;  // the window's clock
    env.wake = app.wake;
    if (app.file_dialogs) {
        // The window's own save dialog (the scripted stand-in in tests and screenshot runs).
        std::shared_ptr<file_dialogs::FileDialogs> dialogs = app.file_dialogs;
        env.save_dialog = [dialogs](const SaveDialogRequest& request) {
            return dialogs->save_file(request.title, request.suggested_name,
                                      file_dialogs::FileFilter{request.filter_name, {request.extension}});
        };
    }
    // The page's panel is focused for it (whatever route opened the page, and again once a
    // question over it closed); the canvas then takes the keys.
    if (canvas_may_take_keys(app) && !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) ImGui::SetWindowFocus();
    GraphPageAction action = graph_panel::show_graph_page(app.vault, app.open_note.id, app.graph_state, app.ui_state, env);
    if (std::holds_alternative<GraphPageAction::Close>(action.value)) {
        app.switches.graph_page_open = false;
        app.status.clear();
        // Back to the note the page was opened over, as after the palette.
        app.send_keys(app.main_view_keys());
    } else if (auto* open = std::get_if<GraphPageAction::OpenNote>(&action.value)) {
        app.switches.graph_page_open = false;
        app.open_with_question(open->id);
    } else if (auto* status = std::get_if<GraphPageAction::Status>(&action.value)) {
        app.status = status->text;
    }
}

}  // namespace ulvo_quillery::gui
