// The global hotkey on X11: a passive key grab on the root window, on a display connection of
// its own so that its events never mix with the window's.
#include "tray_backend.hpp"

#include <algorithm>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ulvo_quillery::tray {

namespace {

// Xlib reports request errors through one process-wide handler. While a grab request is in flight
// it is replaced by this one, which records the errors of our connection and passes on the rest.
Display* g_trap_display = nullptr;
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
    if (display == g_trap_display) {
        if (g_trap_error == 0) g_trap_error = event->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        g_trap_display = display_;
        g_trap_error = 0;
        g_previous_handler = XSetErrorHandler(trap_handler);
    }
    ~ErrorTrap() {
        if (g_trap_display) finish();
    }
    // Waits for the server's answers; the first error code of our requests, or 0.
    int finish() {
        XSync(display_, False);
        const int error = g_trap_error;
        XSetErrorHandler(g_previous_handler);
        g_trap_display = nullptr;
        g_previous_handler = nullptr;
        return error;
    }

private:
    Display* display_;
};

class X11HotkeyManager : public HotkeyManager {
public:
    explicit X11HotkeyManager(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
        // Holding the key then gives press, press, ..., release instead of release/press pairs.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        numlock_mask_ = find_numlock_mask();
    }

    ~X11HotkeyManager() override {
        for (const Grab& g : grabs_) ungrab(g.keycode, g.modifiers);
        XCloseDisplay(display_);
    }

    void unregister_hotkey(const Hotkey& hotkey) override {
        const auto key = resolve(hotkey);
        ungrab(key.first, key.second);
        std::erase_if(grabs_, [&](const Grab& g) { return g.keycode == key.first && g.modifiers == key.second; });
    }

    void register_hotkey(const Hotkey& hotkey) override {
        const auto [keycode, modifiers] = resolve(hotkey);
        ErrorTrap trap(display_);
        // The grab must also match with CapsLock or NumLock on, which add their own modifier bits.
        for (unsigned extra : lock_variants()) {
            XGrabKey(display_, keycode, modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
        }
        const int error = trap.finish();
        if (error != 0) {
            ungrab(keycode, modifiers);  // drop the variants that did succeed
            char text[256] = {};
            XGetErrorText(display_, error, text, sizeof text);
            throw std::runtime_error(error == BadAccess ? std::string("the key is grabbed by another X client: ") + text
                                                        : std::string("X key grab failed: ") + text);
        }
        grabs_.push_back({keycode, modifiers, hotkey.id, false});
    }

    std::vector<HotkeyEvent> take_events() override {
        std::vector<HotkeyEvent> events;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const unsigned state = event.xkey.state & 0xff & ~(LockMask | numlock_mask_);
            for (Grab& g : grabs_) {
                if (g.keycode != event.xkey.keycode) continue;
                if (event.type == KeyPress && g.modifiers == state) {
                    g.down = true;
                    events.push_back({g.id, true});
                } else if (event.type == KeyRelease && g.down) {
                    // The modifiers may already be up when the key is released: the press decides.
                    g.down = false;
                    events.push_back({g.id, false});
                }
            }
        }
        return events;
    }

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
        std::uint32_t id;
        bool down = false;  // pressed with the hotkey's modifiers and not released yet
    };

    std::pair<unsigned, unsigned> resolve(const Hotkey& hotkey) const {
        KeySym sym = NoSymbol;
        if (hotkey.key == kKeySpace) sym = XK_space;
        else if (hotkey.key >= kKeyA && hotkey.key < kKeyA + 26) sym = XK_a + (hotkey.key - kKeyA);
        const unsigned keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (keycode == 0) throw std::runtime_error("the key has no key code on this keyboard");
        unsigned modifiers = 0;
        if (hotkey.modifiers & kModAlt) modifiers |= Mod1Mask;
        if (hotkey.modifiers & kModControl) modifiers |= ControlMask;
        if (hotkey.modifiers & kModShift) modifiers |= ShiftMask;
        if (hotkey.modifiers & kModSuper) modifiers |= Mod4Mask;
        return {keycode, modifiers};
    }

    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> v{0, LockMask};
        if (numlock_mask_ != 0) {
            v.push_back(numlock_mask_);
            v.push_back(numlock_mask_ | LockMask);
        }
        return v;
    }

    void ungrab(unsigned keycode, unsigned modifiers) {
        ErrorTrap trap(display_);
        for (unsigned extra : lock_variants()) XUngrabKey(display_, keycode, modifiers | extra, root_);
        trap.finish();
    }

    unsigned find_numlock_mask() const {
        const KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
        if (numlock == 0) return 0;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return 0;
        unsigned mask = 0;
        for (int mod = 0; mod < 8 && mask == 0; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numlock) {
                    mask = 1u << mod;
                    break;
                }
            }
        }
        XFreeModifiermap(map);
        // Never treat a real modifier of the hotkey as a lock.
        return (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) ? 0 : mask;
    }

    Display* display_;
    Window root_;
    unsigned numlock_mask_ = 0;
    std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<HotkeyManager> make_x11_hotkey_manager(std::optional<std::string> display_name) {
    Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
    if (!display) {
        const char* name = display_name ? display_name->c_str() : XDisplayName(nullptr);
        throw std::runtime_error(std::string("cannot open X display \"") + (name ? name : "") + "\"");
    }
    return std::make_unique<X11HotkeyManager>(display);
}

}  // namespace ulvo_quillery::tray
