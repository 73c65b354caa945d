/*
 * Locates, reads and writes a small JSON settings file holding an on/off flag and a vault path,
 * and offers the path and text helpers this needs. Loading runs from whole-file read through UTF-8
 * check and strict parse to field checks, and falls back to defaults instead of reporting an
 * error. The two updaters load, change and save in turn without holding a lock, and no state is
 * kept between calls.
 */
#include "quillery_core/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <unicode/unistr.h>

#include "quillery_core/file_write.hpp"
#include "quillery_core/json_read.hpp"
#include "quillery_core/text.hpp"

namespace quillery_core::config {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

fs::path config_dir() {
    if (auto home = env("HOME")) return fs::path(*home) / ".config" / "ulvo-quillery";
    if (auto appdata = env("APPDATA")) return fs::path(*appdata) / "ulvo-quillery";
    return fs::path(".config") / "ulvo-quillery";
}

fs::path mcp_config_path() { return config_dir() / "mcp.json"; }

// Only a lone "~" or a leading "~/" is expanded: with HOME=/home/ann, " ~/notes " gives
// /home/ann/notes, while "~bob/notes" stays as it is. With neither variable set, the trimmed text
// is returned.
fs::path expand_user_path(std::string_view text) {
    const std::string t(trim_whitespace(text));
    std::optional<std::string> home = env("HOME");
    if (!home) home = env("USERPROFILE");
    if (home) {
        if (t == "~") return fs::path(*home);
        if (t.size() >= 2 && t[0] == '~' && t[1] == '/') return fs::path(*home) / t.substr(2);
    }
    return fs::path(t);
}

McpConfig load_mcp_config_from(const fs::path& path) {
    McpConfig defaults;
    auto text = read_utf8_file(path);
    if (!text) return defaults;
    auto doc = parse_json_strict(*text);
    if (!doc || !doc->is_object()) return defaults;
    McpConfig out;
    if (auto it = doc->find("enabled"); it != doc->end()) {
        // One field of the wrong type discards the whole file, so a usable vault_path beside
        // "enabled": 1 is dropped too.
        if (!it->is_boolean()) return defaults;
        out.enabled = it->get<bool>();
    }
    if (auto it = doc->find("vault_path"); it != doc->end()) {
        if (it->is_string()) {
            out.vault_path = it->get<std::string>();
        } else if (!it->is_null()) {
            // Returns `defaults`, not `out`, which may already carry the file's `enabled`. A null
            // path is accepted and leaves the field unset.
            return defaults;
        }
    }
    return out;
}

McpConfig load_mcp_config() { return load_mcp_config_from(mcp_config_path()); }

void save_mcp_config_to(const fs::path& path, const McpConfig& config) {
    // Built afresh from the two fields, so other keys in an existing file do not survive a save.
    ordered_json doc = ordered_json::object();
    doc["enabled"] = config.enabled;
    doc["vault_path"] = config.vault_path ? ordered_json(*config.vault_path) : ordered_json(nullptr);
    // The replace handler turns invalid UTF-8 in the path into U+FFFD; the default handler would
    // throw.
    write_file_whole(path, doc.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

void sync_mcp_vault_path(std::string_view vault_path) {
    const fs::path path = mcp_config_path();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;  // only an explicit write creates the file
    McpConfig config = load_mcp_config_from(path);
    // A blank argument is stored as an empty string, not as null.
    config.vault_path = std::string(trim_whitespace(vault_path));
    save_mcp_config_to(path, config);
}

void write_mcp_vault_path(std::string_view vault_path, std::optional<bool> enabled) {
    const fs::path path = mcp_config_path();
    McpConfig config = load_mcp_config_from(path);
    // Without a value for `enabled`, the loaded setting is kept.
    if (enabled) config.enabled = *enabled;
    config.vault_path = std::string(trim_whitespace(vault_path));
    save_mcp_config_to(path, config);
}

void write_file_whole(const fs::path& path, std::string_view text, bool follow_links) {
    quillery_core::write_file_whole(
        path, text, follow_links ? LinkedTarget::Follow : LinkedTarget::Replace);
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    // Non-blocking, and only a regular file is read: a pipe left in the file's place must not
    // stall the window that polls for requests.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // Checked on the open descriptor, so the file tested is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // Validated only once complete, since a multi-byte character may straddle two 16384-byte
    // reads.
    if (!ok || !is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<json> parse_json_strict(std::string_view text) { return read_json_strict<json>(text); }

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    // The trip through UTF-16 replaces malformed bytes: "a", 0xFF, "b" becomes "a", U+FFFD, "b".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
    return out;
}

}  // namespace quillery_core::config
