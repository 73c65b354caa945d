// The loader's error text, apart for tests.
#pragma once

#include <string>
#include <string_view>

namespace ulvo_quillery::gui_launch {

// One line for a failed load of the window module: names the missing library when the loader
// says one is missing, else carries the loader's text.
std::string load_error_text(std::string_view dl_error);

}  // namespace ulvo_quillery::gui_launch
