/*
 * Connects the status-bar icon, its menu and the global hotkey to the window. install builds the
 * controller and start asks the backend for icon and hotkey; lacking one does not rule out the
 * other. Clicks and menu choices arrive through callbacks, while hotkey presses wait until
 * poll_hotkey collects them, so it has to be called regularly. Both routes normally end in
 * notify_tray, which sends an action down the channel and requests a redraw; quitting without an
 * unsaved note ends the process directly. The handlers work on one Shared object owned by the
 * controller.
 */
#include "tray.hpp"

#include <cstdio>
#include <cstdlib>

#include "quillery_core/ipc.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery::tray {

namespace fs = std::filesystem;

// ---- Channel --------------------------------------------------------------------------------

std::pair<TraySender, TrayReceiver> tray_channel() { return quillery_core::make_channel<TrayAction>(); }

// ---- Runtime --------------------------------------------------------------------------------

void TrayRuntime::set_note_dirty(bool dirty) const {
    // The flag is written and read under the same mutex, so the menu handler may ask for it from
    // another thread than the one that sets it.
    std::lock_guard lock(state_->mutex);
    state_->dirty = dirty;
}

bool TrayRuntime::note_dirty() const {
    std::lock_guard lock(state_->mutex);
    return state_->dirty;
}

// ---- Hotkey text ----------------------------------------------------------------------------

std::optional<Hotkey> parse_hotkey(std::string_view text) {
    std::uint32_t modifiers = 0;
    // The last piece that is not a modifier name wins, wherever it stands: "Ctrl+Shift+A" and
    // "A+Ctrl+Shift" give the same hotkey.
    std::optional<std::string_view> candidate;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece =
            quillery_core::trim_whitespace(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (piece == "Alt") modifiers |= kModAlt;
        else if (piece == "Ctrl" || piece == "Control") modifiers |= kModControl;
        else if (piece == "Shift") modifiers |= kModShift;
        else if (piece == "Win" || piece == "Meta" || piece == "Super") modifiers |= kModSuper;
        else candidate = piece;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached with modifiers alone, such as "Ctrl+Shift". Empty text does have a candidate, the
    // empty piece, and is turned down by the key check below.
    if (!candidate) return std::nullopt;

    const std::string lower = quillery_core::ascii_lower(*candidate);
    std::uint32_t key;
    if (lower == "space") key = kKeySpace;
    else if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') key = kKeyA + static_cast<std::uint32_t>(lower[0] - 'a');
    else return std::nullopt;
    // The id packs the modifiers above the low 16 bits and the key below them, so equal
    // combinations get equal ids; poll_hotkey relies on this to recognise its own events.
    return Hotkey{modifiers, key, (modifiers << 16) | key};
}

// ---- Handlers -------------------------------------------------------------------------------

struct TrayController::Shared {
    TraySender sender;
    UiContext ui;
    TrayRuntime runtime;
    QuitNow quit_now;
    // Guards root alone, which set_vault_root may replace while a handler reads it.
    mutable std::mutex root_mutex;
    fs::path root;

    // Returns a copy so that the lock is released before the caller touches the disk.
    fs::path copy_root() const {
        std::lock_guard lock(root_mutex);
        return root;
    }
};

namespace {

using Shared = TrayController::Shared;

// The summon request for the palette item and the hotkey. A folder that is not a vault yet (the
// first-run wizard's) is left alone: writing would create a marker folder in it. A marker folder
// without meta.json is still a vault the window opens, so it gets the request.
void write_summon(const fs::path& root) {
    if (!quillery_core::vault_library::path_looks_like_vault(root)) return;
    try {
        quillery_core::ipc::write_pending(root, quillery_core::ipc::PendingAction::summon());
    } catch (...) {
        // The OpenPalette message still goes out; the window opens the palette either way.
    }
}

// The request is written before the message goes out, so it is already on disk when the window
// reacts. The hotkey passes the context given to poll_hotkey, the menu the stored one.
void summon(const Shared& shared, const UiContext& ui) {
    write_summon(shared.copy_root());
    notify_tray(shared.sender, ui, TrayAction::OpenPalette);
}

void on_click(const Shared& shared, const ClickEvent& event) {
    if (event.button != MouseButton::Left) return;
    // A single click counts on release only, so its press and release do not send Show twice.
    const bool counts = (event.kind == ClickEvent::Kind::Click && event.state == ButtonState::Up) ||
                        event.kind == ClickEvent::Kind::DoubleClick;
    if (counts) notify_tray(shared.sender, shared.ui, TrayAction::Show);
}

void on_menu(const Shared& shared, std::string_view id) {
    if (id == "show") {
        notify_tray(shared.sender, shared.ui, TrayAction::Show);
    } else if (id == "palette") {
        summon(shared, shared.ui);
    } else if (id == "quit") {
        // With an unsaved note the window has to take part, so the quit goes to it as an action;
        // otherwise the process ends here without waiting for the window.
        if (shared.runtime.note_dirty()) notify_tray(shared.sender, shared.ui, TrayAction::Quit);
        else shared.quit_now();
    }
}

std::vector<MenuEntry> tray_menu() {
    // The ids must match the ones on_menu compares; an id it does not know is ignored.
    return {{"show", "Open Ulvo Quillery"}, {"palette", "Command palette"}, {}, {"quit", "Quit"}};
}

}  // namespace

void quit_process_now() {
    // Nothing is saved or closed: the window has no unsaved note. Only stdio buffers are flushed.
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, and need not flush stdio, hence the explicit
    // flush before it.
    std::_Exit(0);
}

void notify_tray(const TraySender& sender, const UiContext& ui, TrayAction action) {
    (void)sender.send(action);  // a closed channel means the window is gone: nothing to tell
    // Requested after the send, so the frame it causes can already find the action in the channel.
    ui.request_redraw();
}

// ---- Install --------------------------------------------------------------------------------

TrayController install(const fs::path& vault_root, const AppSettings& settings, const CreationContext& creation,
                       TraySender sender, window_show::WindowActivator activator, TrayRuntime runtime,
                       InstallOptions options) {
    if (creation.frame) activator.register_from_frame(*creation.frame);

    TrayController controller;
    controller.backend_ = options.backend ? std::move(options.backend) : make_desktop_backend();
    controller.shared_ = std::make_shared<Shared>();
    controller.shared_->sender = std::move(sender);
    controller.shared_->ui = creation.ui;
    controller.shared_->runtime = std::move(runtime);
    controller.shared_->quit_now = options.quit_now ? std::move(options.quit_now) : QuitNow(quit_process_now);
    controller.shared_->root = vault_root;
    controller.hotkey_text_ = settings.global_hotkey;
    // With later set, the controller comes back with neither icon nor hotkey until start() runs.
    if (!options.later) controller.start();
    return controller;
}

// ---- Controller -----------------------------------------------------------------------------

TrayController::TrayController(TrayController&&) noexcept = default;
TrayController& TrayController::operator=(TrayController&&) noexcept = default;
TrayController::~TrayController() = default;

void TrayController::poll_hotkey(const UiContext& ui) {
    if (!backend_) return;  // moved from
    // Runs before the hotkey check, so backend events are dispatched even when no hotkey could be
    // registered.
    backend_->dispatch_events();
    if (!hotkey_registered_ || !hotkey_manager_) return;
    for (const HotkeyEvent& event : hotkey_manager_->take_events()) {
        if (event.id == hotkey_id_) summon(*shared_, ui);
    }
}

void TrayController::set_vault_root(fs::path root) {
    // Later summons go to the new folder; one that has already copied the old root finishes there.
    std::lock_guard lock(shared_->root_mutex);
    shared_->root = std::move(root);
}

fs::path TrayController::vault_root() const { return shared_->copy_root(); }

void TrayController::start() {
    if (started_ || !backend_) return;
    // Set before the work begins, so a second call does nothing, even if the icon or hotkey could
    // not be had.
    started_ = true;
    TrayBackend& backend = *backend_;

    // Without a status-bar host the window still starts; it just has no icon (and so never hides).
    if (backend.tray_host_available()) {
        IconSetup setup{tray_menu(), "Ulvo Quillery", product_icon_image(), false};
        // The callbacks hold a weak reference, so they do not keep Shared alive: once the
        // controller is gone, lock() yields null and late events are dropped. During a handler,
        // the locked pointer keeps it alive.
        std::weak_ptr<Shared> weak = shared_;
        icon_ = backend.create_icon(
            setup,
            [weak](const ClickEvent& e) {
                if (auto s = weak.lock()) on_click(*s, e);
            },
            [weak](std::string_view id) {
                if (auto s = weak.lock()) on_menu(*s, id);
            });
    }

    // Text that does not parse leaves the program without a hotkey and prints no message.
    const std::optional<Hotkey> hotkey = parse_hotkey(hotkey_text_);
    if (hotkey) {
        std::unique_ptr<HotkeyManager> manager;
        try {
            manager = backend.create_hotkey_manager();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "global hotkey manager init failed: %s\n", e.what());
        }
        if (manager) {
            try {
                manager->unregister_hotkey(*hotkey);
            } catch (...) {
                // Only clears a stale registration of our own; nothing to clear is fine.
            }
            try {
                manager->register_hotkey(*hotkey);
                // Kept only after registration succeeded; if it throws, the local manager is
                // destroyed at the end of this block and poll_hotkey goes on skipping hotkey
                // events.
                hotkey_manager_ = std::move(manager);
                hotkey_registered_ = true;
                hotkey_id_ = hotkey->id;
            } catch (const std::exception& e) {
                std::fprintf(stderr,
                             "global hotkey %s unavailable (%s); another app may still own it (reboot or change "
                             "global_hotkey in settings)\n",
                             hotkey_text_.c_str(), e.what());
            }
        }
    }
}

bool TrayController::hotkey_registered() const { return hotkey_registered_; }

std::uint32_t TrayController::hotkey_id() const { return hotkey_id_; }

bool TrayController::has_icon() const { return icon_ && icon_->shown(); }

// The setting alone is not enough: without a shown icon, a hidden window could not be brought back
// from the tray.
bool TrayController::minimize_to_tray(const AppSettings& settings) const { return settings.minimize_to_tray && has_icon(); }

}  // namespace ulvo_quillery::tray
