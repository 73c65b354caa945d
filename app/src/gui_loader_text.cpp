/*
 * Turns the dynamic loader's message into the one line shown to the user, naming the library when
 * the message says that a file could not be opened.
 */
#include "gui_loader.hpp"

namespace ulvo_quillery::gui_launch {

std::string load_error_text(std::string_view dl_error) {
    // "<module>: libglfw.so.3: cannot open shared object file: No such file or directory"
    constexpr std::string_view kMissing = ": cannot open shared object file";
    if (const size_t at = dl_error.find(kMissing); at != std::string_view::npos) {
        std::string_view head = dl_error.substr(0, at);
        // The last ": " before the phrase ends the module's prefix, so "<module>: libglfw.so.3"
        // gives "libglfw.so.3"; without one the whole head is the name.
        const size_t colon = head.rfind(": ");
        const std::string_view library = colon == std::string_view::npos ? head : head.substr(colon + 2);
        std::string_view reason = dl_error.substr(at + 2);
        return "the window cannot start: its library " + std::string(library) + " is missing (" +
               std::string(reason) + ")";
    }
    return "the window cannot start: " + std::string(dl_error);
}

}  // namespace ulvo_quillery::gui_launch
