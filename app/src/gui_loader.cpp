// The executable's way to the window: the window module is loaded only when the window starts, so
// the command line never loads the window's libraries. Two builds of this file:
// - the program run from its build folder carries the module inside the executable, copies it
//   into an anonymous memory file and loads it from there, so the program stays one file;
// - the installed program (QUILLERY_GUI_MODULE_DIR set, relative to the executable's folder)
//   loads the module's own file, where ldd and packaging tools see the libraries it needs and a
//   system that forbids executable memory files still opens the window.
#include "gui_launch.hpp"
#include "gui_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#ifndef QUILLERY_GUI_MODULE_DIR
extern "C" const unsigned char ulvo_quillery_gui_module_start[];
extern "C" const unsigned char ulvo_quillery_gui_module_end[];
#endif

namespace ulvo_quillery::gui_launch {

namespace {

using Entry = void (*)(const Request*);

void* open_module(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        throw std::runtime_error(load_error_text(text ? text : "unknown loader error"));
    }
    return handle;
}

#ifdef QUILLERY_GUI_MODULE_DIR

void* load_module() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("the window cannot start: the program's own folder is unknown: " + ec.message());
    const fs::path module = (exe.parent_path() / QUILLERY_GUI_MODULE_DIR / "ulvo-quillery-gui.so").lexically_normal();
    // Said plainly: the loader would call the module itself "a library".
    if (!fs::exists(module, ec)) throw std::runtime_error("the window cannot start: its module " + module.string() + " is missing");
    return open_module(module.string());
}

#else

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

void* load_module() {
    const unsigned char* start = ulvo_quillery_gui_module_start;
    const size_t size = static_cast<size_t>(ulvo_quillery_gui_module_end - ulvo_quillery_gui_module_start);
    const int fd = ::memfd_create("ulvo-quillery-gui", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("the window cannot start: memfd_create: ") + std::strerror(errno));
    if (!write_all(fd, start, size)) {
        const int saved = errno;
        ::close(fd);
        throw std::runtime_error(std::string("the window cannot start: ") + std::strerror(saved));
    }
    void* handle = nullptr;
    try {
        handle = open_module("/proc/self/fd/" + std::to_string(fd));
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);  // the loader keeps its own mapping
    // The embedded copy is not needed again: give its pages back.
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~static_cast<std::uintptr_t>(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(start + size) & ~static_cast<std::uintptr_t>(page - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);  // only a hint
    return handle;
}

#endif

Entry load_entry() {
    void* handle = load_module();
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
