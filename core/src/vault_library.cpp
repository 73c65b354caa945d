#include "quillery_core/vault_library.hpp"

#include "quillery_core/config.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillery_core::vault_library {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

bool is_blank(std::string_view text) { return config::trim(text).empty(); }

std::string expanded_text(std::string_view path) { return config::utf8_lossy(config::expand_user_path(path).string()); }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string now_rfc3339() {
    const auto now = std::chrono::system_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
    long frac = static_cast<long>(ns % 1000000000);
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac != 0) {
        char digits[16];
        if (frac % 1000000 == 0) std::snprintf(digits, sizeof digits, ".%03ld", frac / 1000000);
        else if (frac % 1000 == 0) std::snprintf(digits, sizeof digits, ".%06ld", frac / 1000);
        else std::snprintf(digits, sizeof digits, ".%09ld", frac);
        out += digits;
    }
    return out + "+00:00";
}

}  // namespace

ordered_json entry_to_json(const VaultLibraryEntry& entry) {
    ordered_json obj = ordered_json::object();
    obj["id"] = entry.id;
    obj["label"] = entry.label;
    obj["path"] = entry.path;
    obj["pinned"] = entry.pinned;
    obj["last_opened_at"] = entry.last_opened_at ? ordered_json(*entry.last_opened_at) : ordered_json(nullptr);
    return obj;
}

std::optional<VaultLibraryEntry> entry_from_json(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    VaultLibraryEntry entry;
    for (auto [key, field] : {std::pair{"id", &entry.id}, {"label", &entry.label}, {"path", &entry.path}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    if (auto it = value.find("pinned"); it != value.end()) {
        if (!it->is_boolean()) return std::nullopt;
        entry.pinned = it->get<bool>();
    }
    if (auto it = value.find("last_opened_at"); it != value.end()) {
        if (it->is_string()) entry.last_opened_at = it->get<std::string>();
        else if (!it->is_null()) return std::nullopt;
    }
    return entry;
}

std::string normalize_path_key(std::string_view path) {
    std::string key = expanded_text(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    if (key.size() > 1) {
        while (!key.empty() && key.back() == '/') key.pop_back();
    }
    return key;
}

bool paths_equal(std::string_view a, std::string_view b) { return normalize_path_key(a) == normalize_path_key(b); }

std::string new_vault_id() {
    // Hash the time, fresh random bytes, a per-process counter and a host fingerprint, so that two
    // ids made in the same instant on different machines or threads still differ.
    static std::atomic<uint64_t> counter{0};
    if (sodium_init() < 0) std::abort();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(&ns), sizeof ns);
    unsigned char entropy[24];
    randombytes_buf(entropy, sizeof entropy);
    crypto_hash_sha256_update(&st, entropy, sizeof entropy);
    const uint64_t count = counter.fetch_add(1);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(&count), sizeof count);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string fingerprint = std::string(host) + ":" + std::to_string(::getpid());
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(fingerprint.data()), fingerprint.size());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256_final(&st, digest.data());

    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id(1, static_cast<char>('a' + randombytes_uniform(26)));
    // Base-36 digits of the digest read as one big number.
    for (int n = 0; n < 23; ++n) {
        unsigned rem = 0;
        for (auto& byte : digest) {
            unsigned cur = (rem << 8) | byte;
            byte = static_cast<unsigned char>(cur / 36);
            rem = cur % 36;
        }
        id += alphabet[rem];
    }
    return id;
}

std::string label_from_path(std::string_view path) {
    const std::string expanded = expanded_text(path);
    // The last normal component, as a path library would see it: trailing slashes and "."
    // components are skipped, and a path ending in ".." has none.
    std::string last;
    size_t pos = 0;
    while (pos <= expanded.size()) {
        size_t next = expanded.find('/', pos);
        if (next == std::string::npos) next = expanded.size();
        std::string part = expanded.substr(pos, next - pos);
        if (!part.empty() && part != ".") last = part;
        pos = next + 1;
    }
    if (!last.empty() && last != "..") return last;
    return config::trim(path);
}

std::string ensure_library_has_path(Library& library, std::string_view path, std::optional<std::string_view> label) {
    const std::string trimmed = config::trim(path);
    if (trimmed.empty()) return "";
    const bool has_label = label && !is_blank(*label);
    for (auto& entry : library) {
        if (paths_equal(entry.path, trimmed)) {
            if (has_label) entry.label = config::trim(*label);
            return entry.id;
        }
    }
    VaultLibraryEntry entry;
    entry.id = new_vault_id();
    entry.label = has_label ? config::trim(*label) : label_from_path(trimmed);
    entry.path = trimmed;
    library.push_back(entry);
    return entry.id;
}

void touch_library_vault(Library& library, std::string_view path) {
    const std::string trimmed = config::trim(path);
    if (trimmed.empty()) return;
    const std::string now = now_rfc3339();
    const std::string id = ensure_library_has_path(library, trimmed);
    for (auto& entry : library) {
        if (entry.id == id) {
            entry.last_opened_at = now;
            entry.path = trimmed;
            return;
        }
    }
}

void ensure_active_in_library(Library& library, std::string_view active_path) {
    if (is_blank(active_path)) return;
    ensure_library_has_path(library, active_path);
}

void migrate_recent_into_vaults(Library& library, const std::vector<std::string>& recent_paths,
                                std::string_view active_path) {
    std::vector<std::string> candidates;
    if (!is_blank(active_path)) candidates.push_back(config::trim(active_path));
    for (const auto& p : recent_paths) {
        if (!is_blank(p)) candidates.push_back(config::trim(p));
    }
    for (const auto& c : candidates) ensure_library_has_path(library, c);
}

Library sorted_vaults_for_ui(const Library& library) {
    struct Keyed {
        const VaultLibraryEntry* entry;
        std::string lower_label;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(library.size());
    for (const auto& e : library) keyed.push_back({&e, unicode_lower(e.label)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry->pinned != b.entry->pinned) return a.entry->pinned;
        const auto& ta = a.entry->last_opened_at;
        const auto& tb = b.entry->last_opened_at;
        if (ta.has_value() != tb.has_value()) return ta.has_value();
        if (ta && *ta != *tb) return *ta > *tb;
        return a.lower_label < b.lower_label;
    });
    Library out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.entry);
    return out;
}

std::optional<fs::path> resolve_vault_query(std::string_view query, const Library& library,
                                            std::optional<std::string_view> active_path) {
    const std::string q = config::trim(query);
    if (q.empty()) {
        if (active_path && !is_blank(*active_path)) return config::expand_user_path(*active_path);
        return std::nullopt;
    }
    for (const auto& e : library) {
        if (e.id == q) return config::expand_user_path(e.path);
    }
    for (const auto& e : library) {
        if (ascii_iequal(e.label, q)) return config::expand_user_path(e.path);
    }
    for (const auto& e : library) {
        if (paths_equal(e.path, q)) return config::expand_user_path(e.path);
    }
    const bool reads_as_path = q[0] == '/' || q[0] == '\\' || q[0] == '~' ||
                               q.find_first_of("/\\") != std::string::npos || (q.size() >= 2 && q[1] == ':');
    if (reads_as_path) return config::expand_user_path(q);
    return std::nullopt;
}

bool path_looks_like_vault(const fs::path& folder) {
    struct stat st;
    if (::stat((folder / ".ulvo-quillery").c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

}  // namespace quillery_core::vault_library
