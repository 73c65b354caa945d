// The status-line texts about the vault's index: what the window found when it opened it, and a
// core error that may name how many notes a whole-vault operation could not read.
#pragma once

#include <exception>
#include <string>

#include "quillery_core/vault.hpp"

namespace ulvo_quillery::index_status {

// "Index rebuilt: it was broken (…); the old file is kept as index.db.broken." with the notes it
// could not read, "Index rebuilt: it was empty or out of date." for one behind the notes, or
// "Index unavailable: …"; empty for a ready index.
std::string opened_text(const quillery_core::IndexState& state);

// The error's display text; when it stands for notes a rebuild could not read, their number
// first: "2 note(s) could not be read; the first: notes/x.md: …".
std::string error_text(const std::exception& error);

}  // namespace ulvo_quillery::index_status
