// The window linked into the same program (tests and benchmarks).
#include "gui.hpp"
#include "gui_launch.hpp"

namespace ulvo_quillery::gui_launch {

void run(const Request& request) {
    if (request.screenshots_out) gui::run_demo_screenshots(request.vault_path, *request.screenshots_out);
    else gui::run(request.vault_path, request.open_id, request.search);
}

}  // namespace ulvo_quillery::gui_launch
