// What the tools that time a window process from outside share: the monotonic clock, the CPU time
// of every thread of a process, and the process behind an X window.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace outside_timer {

inline double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of every thread of `pid` so far, from the scheduler's nanosecond counts.
inline double cpu_ms(long pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total / 1e6;
}

// The process id the window's owner put on it (_NET_WM_PID), if any. One display per process.
inline std::optional<long> window_pid(Display* dpy, Window w) {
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

// An X error handler for windows that may go while they are looked at.
inline int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace outside_timer
