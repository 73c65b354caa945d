// Opening or creating a vault in a folder the user picked (the title bar's "New vault…" and the
// Settings window's vault library).
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace ulvo_quillery::create_vault {

// The message when a folder with content cannot take a new vault.
inline constexpr const char* kFolderHasContent =
    "Folder already has content; use Add existing after creating a vault, or pick an empty folder.";

struct VaultPath {
    std::string path;  // the folder as text (invalid UTF-8 replaced)
    bool operator==(const VaultPath&) const = default;
};
struct VaultMessage {
    std::string text;
    bool operator==(const VaultMessage&) const = default;
};

// An existing vault is opened (and closed again); a missing or empty folder, or one without a
// notes or .obsidian entry, gets a new vault. Returns the folder's path when it now holds a vault
// that opens, else the message to show: "Cannot open existing vault: {}", kFolderHasContent or
// "Cannot create vault: {}".
std::variant<VaultPath, VaultMessage> create_vault_at(const std::filesystem::path& folder);

}  // namespace ulvo_quillery::create_vault
