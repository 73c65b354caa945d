// letter_shown WINDOW X Y W H [ROUNDS]: types a letter into the X window WINDOW (the focus is the
// caller's to set, e.g. a click into a filter field) and times, from outside, how long the process
// takes to show the changed list in the rectangle X Y W H of the window (window coordinates); then
// erases the letter with BackSpace and waits for the list to settle again. Each round types the
// next letter of "kmlrstvqdfgh" (the first letters of the benchmark vaults' syllables), so that no
// round asks what the one before asked: a window may keep the last query's hits. Each of ROUNDS
// rounds (default 9) prints one line
//   letter=K letter_ms=L shown_ms=S cpu_ms=C changes=N
// L: from the key to the first drawing in the window (the letter echoed); S: from the key to the
// first drawing after which the rectangle no longer changes (the list as it stays); C: CPU time of
// all the process's threads from the key to S; N: the drawings that changed the rectangle (2 or
// more when the list changes with the letter, e.g. folders opened, and again with the hits).
// Every drawing is seen by the X server's DAMAGE extension and the rectangle read back then, so
// the caret's blink outside the rectangle does not count. The list is settled when the rectangle
// has not changed for 3 s. Exits 1 when the list does not change, or does not settle within 120 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside_timer.hpp"

using namespace outside_timer;

namespace {

struct Watch {
    Display* dpy;
    Window window;
    Damage damage;
    int damage_event;
    int x, y, w, h;

    // The rectangle's pixels now.
    std::string pixels() const {
        XImage* img = XGetImage(dpy, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!img) return {};
        std::string out;
        out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++) {
                const unsigned long p = XGetPixel(img, col, row);
                out.append(reinterpret_cast<const char*>(&p), 4);
            }
        XDestroyImage(img);
        return out;
    }

    // Waits up to `timeout_ms` for the window's next drawing; returns its time, or nothing.
    std::optional<double> next_drawing(double timeout_ms) const {
        const double until = now_ms() + timeout_ms;
        for (;;) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == damage_event + XDamageNotify) {
                    const double at = now_ms();
                    XDamageSubtract(dpy, damage, None, None);
                    return at;
                }
            }
            const double left = until - now_ms();
            if (left <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left) + 1);
        }
    }

    struct Settled {
        double first_ms = -1;  // the first drawing after `from`
        double last_change_ms = -1;  // the drawing after which the rectangle stayed as it is
        std::string pixels;
    };
    // Follows the drawings from `from` until the rectangle has not changed for `quiet_ms`, calling
    // `changed` at each drawing that changes it; nothing when it did not settle within 120 s.
    std::optional<Settled> settle(double from, const std::string& before, double quiet_ms,
                                  const std::function<void()>& changed = [] {}) const {
        Settled s;
        s.pixels = before;
        double changed_at = from;
        while (now_ms() - from < 120'000) {
            const std::optional<double> at = next_drawing(quiet_ms - (now_ms() - changed_at));
            if (!at) return s;
            if (s.first_ms < 0) s.first_ms = *at - from;
            std::string now = pixels();
            if (now != s.pixels) {
                s.pixels = std::move(now);
                s.last_change_ms = *at - from;
                changed_at = *at;
                changed();
            }
        }
        return std::nullopt;
    }
};

void tap(Display* dpy, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: letter_shown WINDOW X Y W H [ROUNDS]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "letter_shown: no X display\n");
        return 2;
    }
    int damage_event = 0, damage_error = 0, xtest[4];
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) ||
        !XTestQueryExtension(dpy, &xtest[0], &xtest[1], &xtest[2], &xtest[3])) {
        std::fprintf(stderr, "letter_shown: the X server lacks DAMAGE or XTEST\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const std::optional<long> pid = window_pid(dpy, window);
    if (!pid) {
        std::fprintf(stderr, "letter_shown: window %s has no process id\n", argv[1]);
        return 2;
    }
    Watch watch{dpy, window, XDamageCreate(dpy, window, XDamageReportNonEmpty), damage_event,
                std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    const int rounds = argc > 6 ? std::atoi(argv[6]) : 9;
    XSync(dpy, False);
    constexpr double quiet = 3000;

    // The list as it rests before the first letter.
    std::optional<Watch::Settled> rest = watch.settle(now_ms(), watch.pixels(), quiet);
    for (int r = 0; r < rounds && rest; r++) {
        const double cpu0 = cpu_ms(*pid);
        const double t0 = now_ms();
        const char letter = "kmlrstvqdfgh"[r % 12];
        tap(dpy, XStringToKeysym(std::string(1, letter).c_str()));
        // The CPU is read at each drawing that changes the rectangle; the last such reading is S's.
        double cpu_at_change = cpu0;
        int changes = 0;
        const std::optional<Watch::Settled> s = watch.settle(t0, rest->pixels, quiet, [&] {
            cpu_at_change = cpu_ms(*pid);
            changes++;
        });
        if (!s || s->last_change_ms < 0) {
            std::fprintf(stderr, "letter_shown: the list %s\n", !s ? "did not settle within 120 s" : "did not change");
            return 1;
        }
        std::printf("letter=%c letter_ms=%.1f shown_ms=%.1f cpu_ms=%.1f changes=%d\n", letter, s->first_ms,
                    s->last_change_ms, cpu_at_change - cpu0, changes);
        std::fflush(stdout);
        tap(dpy, XK_BackSpace);
        rest = watch.settle(now_ms(), s->pixels, quiet);
    }
    XCloseDisplay(dpy);
    return rest ? 0 : 1;
}
