// What the tray needs of the desktop: the status-bar icon with its menu and the global hotkey
// service, behind small interfaces so that the logic above them runs in tests with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvo_quillery::tray {

// Modifier bits and key codes of a Hotkey. The id of a hotkey is (modifiers << 16) | key.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0008;
inline constexpr std::uint32_t kModShift = 0x0200;
inline constexpr std::uint32_t kModSuper = 0x2000;
inline constexpr std::uint32_t kKeySpace = 62;
inline constexpr std::uint32_t kKeyA = 19;  // B = 20, ..., Z = 44

struct Hotkey {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;
    std::uint32_t id = 0;
    bool operator==(const Hotkey&) const = default;
};

// ---- Platform layer -------------------------------------------------------------------------
// Everything the controller needs of the desktop, behind small interfaces so that the logic above
// runs in tests with fakes. Failures are thrown as std::runtime_error carrying the service's text.

struct MenuEntry {
    std::string id;    // empty for a separator
    std::string text;  // empty for a separator
    bool is_separator() const { return id.empty(); }
};

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

// A pointer event on the icon.
struct ClickEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

// What the status-bar icon is built from.
struct IconSetup {
    std::vector<MenuEntry> menu;
    std::string tooltip;
    IconImage image;
    bool menu_on_left_click = false;
};

// One installed icon; dropping it removes the icon.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // True while the icon is shown by a status-bar host.
    virtual bool shown() const = 0;
};

// A hotkey press or release as the service reports it.
struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = true;
};

// The global hotkey service of one process.
class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;
    // Drops the registration of `hotkey`; throws when the service refuses.
    virtual void unregister_hotkey(const Hotkey& hotkey) = 0;
    // Registers `hotkey`; throws when it cannot be had (for one, when another client holds it).
    virtual void register_hotkey(const Hotkey& hotkey) = 0;
    // The events of registered hotkeys that arrived since the last call, in order. Never blocks.
    virtual std::vector<HotkeyEvent> take_events() = 0;
};

// The desktop services: the status-bar icon and menu, and the hotkey service.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // True when a status-bar host is there to show an icon.
    virtual bool tray_host_available() = 0;
    // Builds the icon with its menu. The callbacks run inside dispatch_events().
    virtual std::unique_ptr<TrayIcon> create_icon(const IconSetup& setup, std::function<void(const ClickEvent&)> on_click,
                                                  std::function<void(std::string_view)> on_menu) = 0;
    // Creates the hotkey service's manager; throws when there is no service to be had.
    virtual std::unique_ptr<HotkeyManager> create_hotkey_manager() = 0;
    // Runs the pending events of the icon and menu without blocking.
    virtual void dispatch_events() = 0;
};

// The real desktop: an app indicator (GTK 3) for the icon and an X11 key grab for the hotkey.
std::unique_ptr<TrayBackend> make_desktop_backend();

// The X11 hotkey service alone, on its own connection to `display_name` (DISPLAY when none).
// Throws when the display cannot be opened.
std::unique_ptr<HotkeyManager> make_x11_hotkey_manager(std::optional<std::string> display_name = std::nullopt);

// ---- Icon image ------------------------------------------------------------------------------

// The program's icon as an ICO file: the window's own (brand::product_icon_ico).
const std::vector<std::uint8_t>& product_icon_ico();

// Decodes an ICO (its largest entry) to RGBA; any failure gives a 32 x 32 square of (0, 212, 184, 255).
IconImage decode_icon(const std::vector<std::uint8_t>& ico);
// What decode_icon makes of product_icon_ico(), without making the file and decoding it.
IconImage product_icon_image();

}  // namespace ulvo_quillery::tray
