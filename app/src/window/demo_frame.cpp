// The screenshot driver's step applied to the main window.
#include "demo_driver.hpp"

#include "quillery_app.hpp"

namespace ulvo_quillery::demo {

void DemoDriver::apply_pending_step(gui::QuilleryApp& app) {
    if (std::optional<DemoView> view = take_pending_view())
        app.demo_set_view(view->note_id, view->graph, view->palette, view->query);
}

}  // namespace ulvo_quillery::demo
