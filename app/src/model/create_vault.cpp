#include "create_vault.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_library.hpp"

namespace ulvo_quillery::create_vault {

namespace fs = std::filesystem;

namespace {

bool may_create_in(const fs::path& folder) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return true;  // nothing there yet
    fs::directory_iterator it(folder, ec);
    if (!ec && it == fs::directory_iterator()) return true;
    // Content (or a folder that cannot be listed): only refused when it looks like a vault of
    // this program or of the other notes program.
    return !fs::exists(folder / "notes", ec) && !fs::exists(folder / ".obsidian", ec);
}

}  // namespace

std::variant<VaultPath, VaultMessage> create_vault_at(const fs::path& folder) {
    const std::string text = quillery_core::config::utf8_lossy(folder.string());
    if (quillery_core::vault_library::path_looks_like_vault(folder)) {
        try {
            quillery_core::Vault::open(folder);
        } catch (const std::exception& e) {
            return VaultMessage{std::string("Cannot open existing vault: ") + e.what()};
        }
        return VaultPath{text};
    }
    if (!may_create_in(folder)) return VaultMessage{kFolderHasContent};
    try {
        quillery_core::Vault::create(folder);
    } catch (const std::exception& e) {
        return VaultMessage{std::string("Cannot create vault: ") + e.what()};
    }
    return VaultPath{text};
}

}  // namespace ulvo_quillery::create_vault
