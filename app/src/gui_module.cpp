// The window as a loadable module: its one exported entry point.
#include "gui.hpp"
#include "gui_launch.hpp"

extern "C" __attribute__((visibility("default"))) void ulvo_quillery_gui_run(
    const ulvo_quillery::gui_launch::Request* request) {
    if (request->screenshots_out)
        ulvo_quillery::gui::run_demo_screenshots(request->vault_path, *request->screenshots_out);
    else
        ulvo_quillery::gui::run(request->vault_path, request->open_id, request->search);
}
