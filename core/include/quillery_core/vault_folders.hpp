// The folder rename with its one-step move made replaceable, so that the note-by-note fallback
// (taken when a folder cannot be moved in one step, as across file systems) can be exercised.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "quillery_core/vault.hpp"

namespace quillery_core {

// Moves a folder in one step; returns the failure, or an empty error code on success.
using FolderMove = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Vault::rename_folder with `move` in place of rename(2).
std::string rename_folder_with(Vault& vault, std::string_view from, std::string_view to, const FolderMove& move);

}  // namespace quillery_core
