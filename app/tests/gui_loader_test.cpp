/*
 * Checks how load_error_text turns a dynamic loader's message into text for the user: a library
 * that cannot be opened is picked out by name, and other text follows the shared prefix unchanged.
 */
#include <gtest/gtest.h>

#include "gui_loader.hpp"

using ulvo_quillery::gui_launch::load_error_text;

TEST(GuiLoader, LoadErrorNamesTheMissingLibrary) {
    struct Case {
        const char* loader;
        const char* line;
    };
    // The first message has a path in front of the library, so the name cannot be taken from the
    // start of the text.
    const Case cases[] = {
        {"/proc/self/fd/3: libglfw.so.3: cannot open shared object file: No such file or directory",
         "the window cannot start: its library libglfw.so.3 is missing (cannot open shared object file: No such "
         "file or directory)"},
        {"libGL.so.1: cannot open shared object file: No such file or directory",
         "the window cannot start: its library libGL.so.1 is missing (cannot open shared object file: No such file "
         "or directory)"},
        {"/proc/self/fd/3: undefined symbol: gtk_init", "the window cannot start: /proc/self/fd/3: undefined symbol: gtk_init"},
    };
    for (const Case& c : cases) EXPECT_EQ(load_error_text(c.loader), c.line) << c.loader;
}
