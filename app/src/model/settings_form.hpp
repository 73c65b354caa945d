// The Settings window's pure helpers: shortened paths, the agent-client snippet and the MCP
// status line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulvo_quillery::settings_form {

// `text` when it has at most `n` characters (code points), else "…" and its last n - 1
// characters; "…" alone for n <= 1.
std::string truncate_path(std::string_view text, std::size_t n);

// The agent client's mcpServers configuration naming `sidecar_path` as the command, eight lines
// each ending in a line feed. The path is written as a JSON string, so any path gives valid JSON
// (bytes that are not UTF-8 become U+FFFD).
std::string cursor_mcp_snippet(std::string_view sidecar_path);

// What the MCP status line says about the facts the window gathered.
struct McpFacts {
    bool enabled = false;
    bool config_exists = false;
    bool paths_differ = false;  // the GUI's and mcp.json's vault paths, both expanded
    bool sidecar_exists = false;
};
std::string mcp_status_line(const McpFacts& facts);

}  // namespace ulvo_quillery::settings_form
