// What the window takes over from its creation step: the tray's channel and controller, the
// values shared with the tray and the logo. The first-run wizard holds them until it hands them
// to the main window.
#pragma once

#include <optional>

#include "tray.hpp"
#include "viewport.hpp"
#include "window_show.hpp"

namespace ulvo_quillery::gui {

struct AppHandles {
    tray::TrayReceiver tray_rx;
    tray::TrayController tray;
    tray::TrayRuntime tray_runtime;
    window_show::WindowActivator window_activator;
    std::optional<viewport::Texture> logo;
};

}  // namespace ulvo_quillery::gui
