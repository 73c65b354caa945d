/*
 * Both ways to start the window end in the same exception, which process entry prints as its error
 * report with exit status 1.
 */
#include "gui.hpp"

#include <stdexcept>

namespace ulvo_quillery::gui {

namespace {

[[noreturn]] void no_window() {
    throw std::runtime_error(
        "the window could not be started: this build of ulvo-quillery has no main window yet\n\n"
        "The command-line subcommands (init, search, open, index-rebuild, imports, links) work without it.");
}

}  // namespace

void run(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) { no_window(); }

void run_demo_screenshots(const std::string&, const std::string&) { no_window(); }

}  // namespace ulvo_quillery::gui
