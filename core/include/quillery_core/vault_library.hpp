// The vault library: the user's list of known vaults, kept in settings.json. Every operation is a
// pure function on the caller's list; none fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillery_core::vault_library {

// One known vault.
struct VaultLibraryEntry {
    std::string id;                             // 24-character id from new_vault_id; never changes
    std::string label;                          // the name shown to the user
    std::string path;                           // trimmed, unexpanded (may begin with "~")
    bool pinned = false;                        // pinned entries sort first
    std::optional<std::string> last_opened_at;  // RFC 3339 UTC time of the last switch to it

    bool operator==(const VaultLibraryEntry&) const = default;
};

using Library = std::vector<VaultLibraryEntry>;

// The entry's JSON object, keys in field order ("last_opened_at" is null when unset).
nlohmann::ordered_json entry_to_json(const VaultLibraryEntry& entry);

// Reads one entry. None when "id", "label" or "path" is missing or any known key has the wrong
// type (null is right only for "last_opened_at"). Unknown keys are skipped.
std::optional<VaultLibraryEntry> entry_from_json(const nlohmann::json& value);

// The comparison key of a path text: expanded, invalid UTF-8 replaced, "\" turned into "/",
// trailing slashes removed (a lone "/" stays). No case folding, nothing else resolved.
std::string normalize_path_key(std::string_view path);

// True when both path texts have the same normalize_path_key.
bool paths_equal(std::string_view a, std::string_view b);

// A fresh 24-character lowercase id: a letter a-z, then 23 characters of 0-9a-z.
std::string new_vault_id();

// The last component of the expanded path, or the trimmed text itself when there is none.
std::string label_from_path(std::string_view path);

// The id of the entry holding `path` (added when missing). A non-blank `label` replaces the
// entry's label. Returns "" and changes nothing for a blank path.
std::string ensure_library_has_path(Library& library, std::string_view path,
                                    std::optional<std::string_view> label = std::nullopt);

// Stamps the entry for `path` (added when missing) as opened now and stores `path` (trimmed) as
// its path. A blank path changes nothing.
void touch_library_vault(Library& library, std::string_view path);

// Makes sure an entry holds the active path, unless it is blank.
void ensure_active_in_library(Library& library, std::string_view active_path);

// Adds the active path, then each non-blank recent path, wherever no entry holds it yet.
void migrate_recent_into_vaults(Library& library, const std::vector<std::string>& recent_paths,
                                std::string_view active_path);

// A copy sorted for the vault switcher: pinned first, then the most recently opened, then by the
// labels' full Unicode lower-case form; ties keep library order.
Library sorted_vaults_for_ui(const Library& library);

// Resolves a user's text to a vault folder: a blank query gives the active path; else an entry
// by id, then by label (ASCII case ignored), then by path; else the query itself when it reads as
// a path. Every answer is expanded. None when nothing applies.
std::optional<std::filesystem::path> resolve_vault_query(std::string_view query, const Library& library,
                                                         std::optional<std::string_view> active_path = std::nullopt);

// True when `folder` holds the marker folder ".ulvo-quillery" (symbolic links followed). False on
// any error, and for a plain file of that name.
bool path_looks_like_vault(const std::filesystem::path& folder);

}  // namespace quillery_core::vault_library
