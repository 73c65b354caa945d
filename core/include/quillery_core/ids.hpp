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

// A new id: 24 lowercase characters, a random letter a-z followed by 23 characters of 0-9 and
// a-z taken from a hash of the time, random bytes, a process-wide counter and a host
// fingerprint, so ids made at the same instant on the same or another machine still differ.
// Used for notes, vault library records and link rows. Never fails.
std::string new_id();

}  // namespace quillery_core
