#include "settings.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace ulvo_quillery::settings {

namespace fs = std::filesystem;
namespace lib = quillery_core::vault_library;
namespace config = quillery_core::config;
using nlohmann::ordered_json;

namespace {

const char* const kDefaultVault = "~/Ulvo/vaults/default";

std::string trim_copy(std::string_view text) { return std::string(quillery_core::trim_whitespace(text)); }

bool exists_on_disk(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void normalise_library(AppSettings& s) {
    lib::migrate_recent_into_vaults(s.vaults, s.recent_vaults, s.vault_path);
    s.recent_vaults.clear();
    lib::ensure_active_in_library(s.vaults, s.vault_path);
}

// True when the file at `path` exists but would not load: saving over it would lose whatever the
// user had in it.
bool holds_unloadable_settings(const fs::path& path) {
    if (!exists_on_disk(path)) return false;
    auto text = config::read_utf8_file(path);
    return !text || !parse_settings(*text);
}

// The raw bytes of `path`; none when it cannot be read (no file, a folder, no permission).
std::optional<std::string> read_raw(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Keeps the bytes of a settings file that would not load as settings.json.invalid (replacing an
// older copy), so that the save after it cannot lose a hand-edited library or hotkey. The bytes
// are copied, so settings.json stays in place until the new text is renamed over it; an entry
// that cannot be read is moved aside instead.
void keep_unloadable_copy(const fs::path& path) {
    fs::path kept = path;
    kept += ".invalid";
    if (auto bytes = read_raw(path)) {
        try {
            config::write_file_whole(kept, *bytes);
        } catch (const fs::filesystem_error& e) {
            quillery_core::throw_io(e.code());
        }
    } else if (::rename(path.c_str(), kept.c_str()) != 0) {
        quillery_core::throw_io(errno);
    }
    std::cerr << "Warning: " << path.string() << " could not be loaded; its old content was kept as "
              << kept.string() << "\n";
}

}  // namespace

fs::path settings_path() { return config::config_dir() / "settings.json"; }

std::string settings_to_json(const AppSettings& s) {
    ordered_json doc = ordered_json::object();
    doc["vault_path"] = s.vault_path;
    doc["global_hotkey"] = s.global_hotkey;
    doc["minimize_to_tray"] = s.minimize_to_tray;
    ordered_json vaults = ordered_json::array();
    for (const auto& e : s.vaults) vaults.push_back(lib::entry_to_json(e));
    doc["vaults"] = std::move(vaults);
    doc["recent_vaults"] = ordered_json::array();
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<AppSettings> parse_settings(std::string_view text) {
    auto doc = config::parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    AppSettings s;
    for (auto [key, field] : {std::pair{"vault_path", &s.vault_path}, {"global_hotkey", &s.global_hotkey}}) {
        if (auto it = doc->find(key); it != doc->end()) {
            if (!it->is_string()) return std::nullopt;
            *field = it->get<std::string>();
        }
    }
    if (auto it = doc->find("minimize_to_tray"); it != doc->end()) {
        if (!it->is_boolean()) return std::nullopt;
        s.minimize_to_tray = it->get<bool>();
    }
    if (auto it = doc->find("vaults"); it != doc->end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& item : *it) {
            auto entry = lib::entry_from_json(item);
            if (!entry) return std::nullopt;
            s.vaults.push_back(std::move(*entry));
        }
    }
    if (auto it = doc->find("recent_vaults"); it != doc->end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& item : *it) {
            if (!item.is_string()) return std::nullopt;
            s.recent_vaults.push_back(item.get<std::string>());
        }
    }
    return s;
}

AppSettings load_settings() {
    const fs::path path = settings_path();
    if (!exists_on_disk(path)) return AppSettings::defaults();
    AppSettings s;
    if (auto text = config::read_utf8_file(path)) {
        if (auto parsed = parse_settings(*text)) s = std::move(*parsed);
    }
    normalise_library(s);
    return s;
}

void save_settings(const AppSettings& settings) {
    const fs::path path = settings_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) quillery_core::throw_io(ec);

    AppSettings copy = settings;
    copy.recent_vaults.clear();
    normalise_library(copy);
    const std::string text = settings_to_json(copy);

    if (holds_unloadable_settings(path)) keep_unloadable_copy(path);
    try {
        config::write_file_whole(path, text);
    } catch (const fs::filesystem_error& e) {
        quillery_core::throw_io(e.code());
    }
}

void remember_vault(AppSettings& settings, std::string_view path) {
    const std::string trimmed = trim_copy(path);
    if (trimmed.empty()) return;
    lib::touch_library_vault(settings.vaults, trimmed);
    settings.vault_path = trimmed;
    settings.recent_vaults.clear();
}

fs::path resolve_vault_path(std::optional<std::string_view> explicit_path, const AppSettings& settings) {
    std::string text;
    if (explicit_path) text = trim_copy(*explicit_path);
    if (text.empty()) text = trim_copy(settings.vault_path);
    if (text.empty()) text = kDefaultVault;
    return fs::path(expand_home(text));
}

std::string expand_home(std::string_view text) {
    if (text != "~" && !text.starts_with("~/")) return std::string(text);
    const auto home = home_dir();
    if (!home) return std::string(text);
    const std::string home_text = home->string();
    if (!quillery_core::is_valid_utf8(home_text)) return std::string(text);
    // The home folder followed by the rest of the text: "~//x" stays under the home folder
    // instead of becoming the absolute "/x" that joining the two paths would give.
    return home_text + std::string(text.substr(1));
}

}  // namespace ulvo_quillery::settings
