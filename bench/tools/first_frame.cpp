// first_frame COMMAND [ARG...]: starts COMMAND and waits, from outside, for the first pixels it
// draws into a top-level window of its own on the X display; then prints one line
//   first_frame_ms=W cpu_ms=C
// (W: wall time from just before the start to the first drawing; C: CPU time of all the process's
// threads by then), kills the process and exits 0. The drawing is seen by the X server's DAMAGE
// extension, so any two programs are timed the same way, whatever they are made of. A window
// mapped without a background (as GLFW's are) is not drawn by mapping it. Exits 1 when nothing is
// drawn within 120 s or the process ends first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "outside_timer.hpp"

extern char** environ;

using namespace outside_timer;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_frame COMMAND [ARG...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "first_frame: no X display\n");
        return 2;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        std::fprintf(stderr, "first_frame: the X server has no DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(dpy);
    // Every new top-level window is watched from its creation, before anything can draw into it.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double start = now_ms();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "first_frame: cannot start %s\n", argv[1]);
        return 2;
    }
    std::set<Window> watched;
    const int fd = ConnectionNumber(dpy);
    int status = 0;
    while (now_ms() - start < 120'000) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "first_frame: %s ended before drawing\n", argv[1]);
            return 1;
        }
        if (!XPending(dpy)) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == CreateNotify && e.xcreatewindow.parent == root && !e.xcreatewindow.override_redirect) {
            XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportNonEmpty);
            watched.insert(e.xcreatewindow.window);
        } else if (e.type == damage_event + XDamageNotify) {
            const double at = now_ms();
            const double cpu = cpu_ms(pid);
            const Window w = reinterpret_cast<XDamageNotifyEvent*>(&e)->drawable;
            if (!watched.count(w) || window_pid(dpy, w) != std::optional<long>(pid)) continue;
            std::printf("first_frame_ms=%.1f cpu_ms=%.1f\n", at - start, cpu);
            std::fflush(stdout);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            XCloseDisplay(dpy);
            return 0;
        }
    }
    std::fprintf(stderr, "first_frame: %s drew nothing within 120 s\n", argv[1]);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 1;
}
