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
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

extern char** environ;

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of every thread of `pid` so far, from the scheduler's nanosecond counts.
double cpu_ms(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total / 1e6;
}

std::optional<long> window_pid(Display* dpy, Window w) {
    static const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows may go while they are looked at

}  // namespace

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
