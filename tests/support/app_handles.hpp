// Main-window handles for tests: a tray installed on a desktop without a status-bar host or a
// hotkey service, and start options without a network update check.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "gui.hpp"

namespace quillery_test {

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

// The settings of a window without a desktop: the defaults without a global hotkey.
inline ulvo_quillery::AppSettings quiet_settings() {
    ulvo_quillery::AppSettings settings;
    settings.global_hotkey = "";
    return settings;
}

// A tray controller for `root` and the channel's receiving end; the sender is put in `tx` when given.
inline ulvo_quillery::gui::AppHandles quiet_handles(const std::filesystem::path& root,
                                                   ulvo_quillery::tray::TraySender* tx = nullptr) {
    using namespace ulvo_quillery;
    auto [sender, rx] = tray::tray_channel();
    if (tx) *tx = sender;
    tray::TrayController controller =
        tray::install(root, quiet_settings(), tray::CreationContext{}, sender, window_show::WindowActivator(),
                      tray::TrayRuntime(), tray::InstallOptions{std::make_unique<NoDesktop>(), [] {}});
    return gui::AppHandles{std::move(rx), std::move(controller), tray::TrayRuntime(), window_show::WindowActivator(),
                           std::nullopt};
}

inline ulvo_quillery::gui::StartOptions quiet_start() {
    ulvo_quillery::gui::StartOptions options;
    options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
    return options;
}

}  // namespace quillery_test
