// The status-bar (tray) icon with its menu, and the system-wide hotkey. They reach the window
// through TrayAction messages and, for the palette item and the hotkey, a summon request written
// to the vault's pending_action.json.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillery_core/channel.hpp"
#include "settings.hpp"
#include "tray_backend.hpp"
#include "window_show.hpp"

namespace ulvo_quillery::tray {

// A message from the tray or the hotkey to the window. The window decides what each one means.
enum class TrayAction : std::uint8_t { Show = 0, OpenPalette = 1, Quit = 2 };

// The unbounded TrayAction channel: copies of the sender share it, the window owns the receiver
// and drains it every frame; dropping the receiver closes the channel.
using TraySender = quillery_core::Sender<TrayAction>;
using TrayReceiver = quillery_core::Receiver<TrayAction>;

// A new, empty channel.
std::pair<TraySender, TrayReceiver> tray_channel();

// The window's UI context as the tray sees it: a way to ask for a redraw, callable from inside
// event dispatch (with GLFW: glfwPostEmptyEvent). Copies share the target. An empty one does nothing.
struct UiContext {
    std::function<void()> redraw;
    void request_redraw() const {
        if (redraw) redraw();
    }
};

// What install gets of the window being created: its UI context and its frame (may be null).
struct CreationContext {
    UiContext ui;
    const window_show::WindowFrame* frame = nullptr;
};

// The note-dirty flag shared between the window (writes it every frame) and the tray's Quit
// item (reads it). Copies share the flag, which starts false.
class TrayRuntime {
public:
    TrayRuntime() : state_(std::make_shared<State>()) {}
    void set_note_dirty(bool dirty) const;
    bool note_dirty() const;

private:
    struct State {
        mutable std::mutex mutex;
        bool dirty = false;
    };
    std::shared_ptr<State> state_;
};

// Reads a hotkey text such as "Ctrl+Shift+A": pieces split at every "+" and trimmed; the
// modifier names "Alt", "Ctrl"/"Control", "Shift", "Win"/"Meta"/"Super" (exact case) add their
// bit; every other piece, the empty one included, is the key candidate and the last one wins.
// The key is "SPACE" or one letter A-Z, in any case. None for any other key or no key at all.
std::optional<Hotkey> parse_hotkey(std::string_view text);

// ---- The controller -------------------------------------------------------------------------

// Ends the process at once with status 0 (the Quit item with nothing unsaved). Tests replace it.
using QuitNow = std::function<void()>;
void quit_process_now();

class TrayController;

struct InstallOptions {
    std::unique_ptr<TrayBackend> backend;  // null: the desktop backend
    QuitNow quit_now = quit_process_now;
    // The icon and the hotkey wait for the controller's start() (the window calls it once its
    // first frame is drawn: the desktop toolkit's start-up is no part of that frame).
    bool later = false;
};

// Installs the icon, its menu and the global hotkey for a window on `vault_root`. A missing
// status-bar host gives a controller without an icon; hotkey problems print one line on standard
// error and give a controller without a hotkey. Throws the platform's error when a host is there but
// the menu, the icon image or the icon cannot be made.
TrayController install(const std::filesystem::path& vault_root, const AppSettings& settings, const CreationContext& creation,
                       TraySender sender, window_show::WindowActivator activator, TrayRuntime runtime,
                       InstallOptions options = {});

// Sends `action` (a closed channel is ignored), then asks for a redraw.
void notify_tray(const TraySender& sender, const UiContext& ui, TrayAction action);

// The installed icon, menu and hotkey, owned by the window for its whole life.
class TrayController {
public:
    TrayController(TrayController&&) noexcept;
    TrayController& operator=(TrayController&&) noexcept;
    ~TrayController();

    // Called once per frame: runs the pending icon, menu and hotkey events, then handles every
    // queued event of the registered hotkey (press and release alike: a summon request into the
    // vault when it is one, then OpenPalette and a redraw). Never blocks.
    void poll_hotkey(const UiContext& ui);

    // Makes the icon and registers the hotkey of a controller installed `later`; nothing once
    // they are made. The errors are install's.
    void start();

    // The vault the palette item and the hotkey write into from now on.
    void set_vault_root(std::filesystem::path root);
    std::filesystem::path vault_root() const;

    bool hotkey_registered() const;
    std::uint32_t hotkey_id() const;

    // True while a tray icon is shown. Without one the window has no way back from the tray.
    bool has_icon() const;
    // Whether closing the window hides it to the tray: the setting, and only while an icon is shown.
    bool minimize_to_tray(const AppSettings& settings) const;

    struct Shared;  // the handlers' captured values

private:
    friend TrayController install(const std::filesystem::path&, const AppSettings&, const CreationContext&, TraySender,
                                  window_show::WindowActivator, TrayRuntime, InstallOptions);
    TrayController() = default;

    std::unique_ptr<TrayBackend> backend_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<TrayIcon> icon_;
    std::unique_ptr<HotkeyManager> hotkey_manager_;
    bool hotkey_registered_ = false;
    std::uint32_t hotkey_id_ = 0;
    std::string hotkey_text_;  // the settings' hotkey, registered by start()
    bool started_ = false;
};

}  // namespace ulvo_quillery::tray
