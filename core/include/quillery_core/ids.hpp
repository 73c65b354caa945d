// Ids that become file names.
#pragma once

#include <string>
#include <string_view>

namespace quillery_core {

// True when `id` can stand as one file-name component on its own: not empty, no '/' or '\',
// not "." or "..", no leading '.', no NUL or other control character.
bool is_safe_id(std::string_view id);

// Throws QuilleryError (Message) "unsafe note id {id:?}: ..." unless is_safe_id(id). Every place
// that builds a path from an id read from outside calls this before touching a file.
void require_safe_id(std::string_view id);

}  // namespace quillery_core
