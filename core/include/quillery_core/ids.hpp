// Ids that become file names.
#pragma once

#include <string>
#include <string_view>

namespace quillery_core {

// True when `id` can stand as one file-name component on its own: not empty, no '/' or '\',
// not "." or "..", no NUL or other control character. A leading '.' is allowed: with ".md"
// appended the name still stays in its folder, and notes such as "notes/.draft.md" are valid.
bool is_safe_id(std::string_view id);

// Throws QuilleryError (Message) "unsafe note id {id:?}: ..." unless is_safe_id(id). Every place
// that builds a path from an id of the vault's own files calls this before touching a file.
void require_safe_id(std::string_view id);

// is_safe_id, and no leading '.': the rule for ids that come from outside the vault (deep links,
// hand-off and pending-action files, import maps, ticket databases), which have no reason to
// name a hidden file.
bool is_safe_outside_id(std::string_view id);

// Throws QuilleryError (Message) "unsafe note id {id:?}: ..." unless is_safe_outside_id(id).
void require_safe_outside_id(std::string_view id);

// A new id: 24 lowercase characters, a random letter a-z followed by 23 characters of 0-9 and
// a-z taken from a hash of the time, random bytes, a process-wide counter and a host
// fingerprint, so ids made at the same instant on the same or another machine still differ.
// Used for notes, vault library records and link rows. Never fails.
std::string new_id();

}  // namespace quillery_core
