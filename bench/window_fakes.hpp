// Stand-ins for the desktop around an in-process window: no tray host, and a viewport that draws
// nowhere and uploads nothing.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "gui.hpp"

namespace bench_fakes {

class NoDesktop : public ulvo_quillery::tray::TrayBackend {
public:
    bool tray_host_available() override { return false; }
    std::unique_ptr<ulvo_quillery::tray::TrayIcon> create_icon(const ulvo_quillery::tray::IconSetup&,
                                                               std::function<void(const ulvo_quillery::tray::ClickEvent&)>,
                                                               std::function<void(std::string_view)>) override {
        throw std::runtime_error("no host");
    }
    std::unique_ptr<ulvo_quillery::tray::HotkeyManager> create_hotkey_manager() override {
        throw std::runtime_error("no service");
    }
    void dispatch_events() override {}
};

class NullViewport : public ulvo_quillery::viewport::Viewport {
public:
    void request_redraw() override {}
    void close() override {}
    void request_screenshot() override {}
    const ulvo_quillery::viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const ulvo_quillery::viewport::Image&) override { return nullptr; }
    void release_texture(ImTextureID) override {}
};

}  // namespace bench_fakes
