// Small helpers shared by the window's source files.
#pragma once

#include <string>

#include "quillery_app.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::gui {

// The vault root as text, for comparisons with folder texts from outside.
inline std::string root_text(const quillery_core::Vault& vault) {
    return quillery_core::config::utf8_lossy(vault.root.string());
}

// Where a hand-off is meant to go: its vault path trimmed, with "~" expanded.
inline std::string handoff_target(const quillery_core::ipc::PendingHandoff& handoff) {
    return settings::expand_home(quillery_core::trim_whitespace(handoff.vault_path));
}

}  // namespace ulvo_quillery::gui
