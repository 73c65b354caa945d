#include "graph_page.hpp"

#include "graph_panel.hpp"

namespace ulvo_quillery::gui {

SaveDialog graph_export_dialog;

void run_graph_page(QuilleryApp& app) {
    GraphPageEnv env;
    env.now = app.clock;  // the window's clock
    env.save_dialog = graph_export_dialog;
    env.wake = app.wake;
    if (!env.save_dialog && app.file_dialogs) {
        // The window's own save dialog (the scripted stand-in in tests and screenshot runs).
        std::shared_ptr<file_dialogs::FileDialogs> dialogs = app.file_dialogs;
        env.save_dialog = [dialogs](const SaveDialogRequest& request) {
            return dialogs->save_file(request.title, request.suggested_name,
                                      file_dialogs::FileFilter{request.filter_name, {request.extension}});
        };
    }
    GraphPageAction action = graph_panel::show_graph_page(app.vault, app.open_note_id, app.graph_state, app.ui_state, env);
    if (std::holds_alternative<GraphPageAction::Close>(action.value)) {
        app.switches.graph_page_open = false;
        app.status.clear();
    } else if (auto* open = std::get_if<GraphPageAction::OpenNote>(&action.value)) {
        app.switches.graph_page_open = false;
        app.open_with_question(open->id);
    } else if (auto* status = std::get_if<GraphPageAction::Status>(&action.value)) {
        app.status = status->text;
    }
}

}  // namespace ulvo_quillery::gui
