#include "quillery_core/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <sodium.h>
#include <unicode/unistr.h>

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

[[noreturn]] void throw_fs(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Writes every byte of `text` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string random_suffix() {
    unsigned char bytes[6];
    randombytes_buf(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

fs::path config_dir() {
    if (auto home = env("HOME")) return fs::path(*home) / ".config" / "ulvo-quillery";
    if (auto appdata = env("APPDATA")) return fs::path(*appdata) / "ulvo-quillery";
    return fs::path(".config") / "ulvo-quillery";
}

fs::path mcp_config_path() { return config_dir() / "mcp.json"; }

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
        if (!it->is_boolean()) return defaults;
        out.enabled = it->get<bool>();
    }
    if (auto it = doc->find("vault_path"); it != doc->end()) {
        if (it->is_string()) {
            out.vault_path = it->get<std::string>();
        } else if (!it->is_null()) {
            return defaults;
        }
    }
    return out;
}

McpConfig load_mcp_config() { return load_mcp_config_from(mcp_config_path()); }

void save_mcp_config_to(const fs::path& path, const McpConfig& config) {
    ordered_json doc = ordered_json::object();
    doc["enabled"] = config.enabled;
    doc["vault_path"] = config.vault_path ? ordered_json(*config.vault_path) : ordered_json(nullptr);
    write_file_whole(path, doc.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

void sync_mcp_vault_path(std::string_view vault_path) {
    const fs::path path = mcp_config_path();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;  // only an explicit write creates the file
    McpConfig config = load_mcp_config_from(path);
    config.vault_path = std::string(trim_whitespace(vault_path));
    save_mcp_config_to(path, config);
}

void write_mcp_vault_path(std::string_view vault_path, std::optional<bool> enabled) {
    const fs::path path = mcp_config_path();
    McpConfig config = load_mcp_config_from(path);
    if (enabled) config.enabled = *enabled;
    config.vault_path = std::string(trim_whitespace(vault_path));
    save_mcp_config_to(path, config);
}

void write_file_whole(const fs::path& path, std::string_view text, bool follow_links) {
    fs::path target = path;
    std::error_code ec;
    // A settings file kept as a link into a dotfiles folder stays a link: write where it points.
    if (follow_links && fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", folder, ec);

    // The temporary name is unique per writer so that two processes never share one; only the
    // start of the file name goes in, so a target whose name nearly fills the limit still saves.
    std::string tmp_name = ".";
    tmp_name += target.filename().string().substr(0, 64);
    tmp_name += ".tmp-" + std::to_string(::getpid()) + "-" + random_suffix();
    const fs::path tmp = folder / tmp_name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_fs("cannot write file", path, errno);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    int err = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw_fs("cannot write file", path, err);
    }
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    // Non-blocking, and only a regular file is read: a pipe left in the file's place must not
    // stall the window that polls for requests.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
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
    if (!ok || !is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<json> parse_json_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark, but our files never carry one and the readers
    // accept nothing before the value but white space.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // One set of seen keys per open object; a repeated key marks the whole text as invalid.
    std::vector<std::unordered_set<std::string>> seen;
    bool duplicate = false;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: seen.emplace_back(); break;
        case json::parse_event_t::object_end:
            if (!seen.empty()) seen.pop_back();
            break;
        case json::parse_event_t::key:
            if (!seen.empty() && parsed.is_string() &&
                !seen.back().insert(parsed.get_ref<const std::string&>()).second) {
                duplicate = true;
            }
            break;
        default: break;
        }
        return true;
    };
    json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (doc.is_discarded() || duplicate) return std::nullopt;
    return doc;
}

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
    return out;
}

}  // namespace quillery_core::config
