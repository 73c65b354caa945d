// The executable's way to the window: the window module is carried inside the executable, copied
// into an anonymous memory file when the window starts and loaded from there, so the command
// line never loads the window's libraries and the program stays one file.
#include "gui_launch.hpp"
#include "gui_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" const unsigned char ulvo_quillery_gui_module_start[];
extern "C" const unsigned char ulvo_quillery_gui_module_end[];

namespace ulvo_quillery::gui_launch {

namespace {

using Entry = void (*)(const Request*);

// Writes the whole of [data, data + size) to `fd`.
bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Entry load_entry() {
    const unsigned char* start = ulvo_quillery_gui_module_start;
    const size_t size = static_cast<size_t>(ulvo_quillery_gui_module_end - ulvo_quillery_gui_module_start);
    const int fd = ::memfd_create("ulvo-quillery-gui", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("the window cannot start: memfd_create: ") + std::strerror(errno));
    if (!write_all(fd, start, size)) {
        const int saved = errno;
        ::close(fd);
        throw std::runtime_error(std::string("the window cannot start: ") + std::strerror(saved));
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the loader keeps its own mapping
    if (!handle) {
        const char* text = ::dlerror();
        throw std::runtime_error(load_error_text(text ? text : "unknown loader error"));
    }
    // The embedded copy is not needed again: give its pages back.
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~static_cast<std::uintptr_t>(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(start + size) & ~static_cast<std::uintptr_t>(page - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);  // only a hint
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "ulvo_quillery_gui_run"));
    if (!entry) throw std::runtime_error("the window cannot start: its module has no entry point");
    return entry;
}

}  // namespace

void run(const Request& request) {
    static Entry entry = load_entry();
    entry(&request);
}

}  // namespace ulvo_quillery::gui_launch
