// The per-user configuration folder, the agent sidecar's mcp.json, `~` expansion, and the small
// file and JSON helpers that every configuration and hand-off file shares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillery_core/file_write.hpp"

namespace quillery_core::config {

// The content of mcp.json, read by the separate agent sidecar program.
struct McpConfig {
    bool enabled = false;
    std::optional<std::string> vault_path;

    bool operator==(const McpConfig&) const = default;
};

// The configuration folder: $HOME/.config/ulvo-quillery when HOME is set (even empty), else
// $APPDATA/ulvo-quillery, else the relative ".config/ulvo-quillery". Never creates it.
std::filesystem::path config_dir();

// config_dir() / "mcp.json".
std::filesystem::path mcp_config_path();

// Trims the text and replaces a lone "~" or a leading "~/" with the home folder (HOME, else
// USERPROFILE). Anything else, or no home folder known, gives the trimmed text unchanged.
std::filesystem::path expand_user_path(std::string_view text);

// Reads mcp.json at `path`. Never fails: a missing, unreadable or malformed file (wrong types,
// duplicate keys, trailing text) gives the defaults. Unknown keys are ignored.
McpConfig load_mcp_config_from(const std::filesystem::path& path);

// load_mcp_config_from(mcp_config_path()).
McpConfig load_mcp_config();

// Writes `config` to `path` (parents created), pretty-printed, without a final line feed.
// Throws std::filesystem::filesystem_error carrying the operating system's error.
void save_mcp_config_to(const std::filesystem::path& path, const McpConfig& config);

// After a vault switch: when mcp.json exists, stores the trimmed `vault_path` in it and keeps
// "enabled"; when it does not exist, does nothing. Throws std::filesystem::filesystem_error.
void sync_mcp_vault_path(std::string_view vault_path);

// Writes mcp.json (created when missing) with the trimmed `vault_path` and, when given, `enabled`
// (else the stored value). Throws std::filesystem::filesystem_error.
void write_mcp_vault_path(std::string_view vault_path, std::optional<bool> enabled = std::nullopt);

// ---- helpers shared by the configuration, settings and hand-off files ----

// write_file_whole of file_write.hpp with LinkedTarget::Follow (`follow_links`, settings and
// configuration files) or LinkedTarget::Replace (files inside a vault), parents created.
void write_file_whole(const std::filesystem::path& path, std::string_view text, bool follow_links = true);

// The whole content of `path` when it is a regular file (links followed) that can be read and is
// valid UTF-8; none otherwise (missing, a folder, a pipe, unreadable, not UTF-8). Never blocks
// on a pipe.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// read_json_strict of json_read.hpp with the default rules: no byte-order mark, no key named
// twice at any depth, nothing but white space after the value. The result keeps keys in a sorted
// map (readers only look keys up), so a file with very many keys still reads in n log n time;
// writers use ordered_json for their fixed key order.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by one U+FFFD per maximal ill-formed
// subpart (as browsers decode), so "\xE2\x82x" becomes "\uFFFDx".
std::string utf8_lossy(std::string_view text);

}  // namespace quillery_core::config
