/*
 * Builds the texts the Settings window shows, each from its arguments alone, with no file access:
 * the facts behind the status line have to be gathered by the caller.
 */
#include "settings_form.hpp"

#include <nlohmann/json.hpp>

namespace ulvo_quillery::settings_form {

namespace {

// Byte offsets of the code points of `text` (continuation bytes are not starts).
bool is_start(unsigned char c) { return (c & 0xC0) != 0x80; }

}  // namespace

std::string truncate_path(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if (is_start(c)) count++;
    if (count <= n) return std::string(text);
    if (n <= 1) return "…";
    // Keep the last n - 1 code points.
    std::size_t keep = n - 1;
    // Walks back byte by byte and counts a character only at its first byte, so the cut never
    // splits one: "abcdef" with n = 4 keeps 3 and gives "…def".
    std::size_t at = text.size();
    while (at > 0 && keep > 0) {
        at--;
        if (is_start(static_cast<unsigned char>(text[at]))) keep--;
    }
    return "…" + std::string(text.substr(at));
}

std::string cursor_mcp_snippet(std::string_view sidecar_path) {
    // dump adds the surrounding quotes itself, so the template below has none; the replace handler
    // keeps it from throwing on invalid UTF-8.
    const std::string command =
        nlohmann::json(std::string(sidecar_path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"ulvo-quillery\": {\n"
           "      \"command\": " +
           command +
           ",\n"
           "      \"args\": []\n"
           "    }\n"
           "  }\n"
           "}\n";
}

std::string mcp_status_line(const McpFacts& facts) {
    if (!facts.enabled && !facts.config_exists) return "Disabled (mcp.json not created yet — Save or Sync to create)";
    if (!facts.enabled) return "Disabled";
    // The order sets which problem is named: differing paths hide a missing sidecar.
    if (facts.paths_differ) return "Enabled — MCP vault differs from GUI vault (Sync recommended)";
    if (!facts.sidecar_exists)
        return "Enabled — sidecar binary not found (build/install ulvo-quillery-mcp beside Quillery)";
    return "Enabled — ready";
}

}  // namespace ulvo_quillery::settings_form
