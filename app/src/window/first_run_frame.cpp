// The first-run wizard's frame: the tray's actions, the page, then what its buttons asked for.
#include "first_run_state.hpp"

#include "first_run_wizard.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::first_run_wizard {

std::optional<std::string> FirstRunState::ui(ImGuiContext* ctx) {
    // The wizard does not poll the global hotkey: a summon request would create the marker folder
    // in the start-up folder, which would then open as an empty vault next time, without the wizard.
    while (std::optional<tray::TrayAction> action = handles.tray_rx.try_recv()) {
        if (*action == tray::TrayAction::Quit) {
            if (viewport::Viewport* view = viewport::of(ctx)) view->close();
        }
    }
    return handle(show_first_run_wizard(*this));
}

}  // namespace ulvo_quillery::first_run_wizard
