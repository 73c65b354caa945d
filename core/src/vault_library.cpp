/*
 * Keeps the list of known vaults: turns its entries to and from JSON, adds and stamps them, orders
 * them for display, and finds the folder a typed query means. The list has no state of its own
 * here; callers pass a Library in, and the functions change it in place or return a copy.
 * Additions go through ensure_library_has_path, which compares normalized path keys, so two
 * spellings of one folder share an entry. Entries keep the path as given, merely trimmed; user
 * paths are expanded when compared or resolved.
 */
#include "quillery_core/vault_library.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace quillery_core::vault_library {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

std::string trim_copy(std::string_view text) { return std::string(trim_whitespace(text)); }

// Text for path keys and labels; resolve_vault_query returns the expanded path itself, without
// this lossy conversion.
std::string expanded_text(std::string_view path) { return config::utf8_lossy(config::expand_user_path(path).string()); }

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

// Rejects the whole entry when a required field is missing or a present one has the wrong type.
// Empty strings pass.
std::optional<VaultLibraryEntry> entry_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    VaultLibraryEntry entry;
    for (auto [key, field] : {std::pair{"id", &entry.id}, {"label", &entry.label}, {"path", &entry.path}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    // A missing "pinned" keeps the entry's default; a null one is refused, unlike
    // "last_opened_at", where null means no time, as entry_to_json writes it.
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
    // The length test keeps the root "/" from becoming an empty key. A longer path loses all its
    // trailing slashes: "/srv/notes//" gives "/srv/notes".
    if (key.size() > 1) {
        while (!key.empty() && key.back() == '/') key.pop_back();
    }
    return key;
}

bool paths_equal(std::string_view a, std::string_view b) { return normalize_path_key(a) == normalize_path_key(b); }

std::string new_vault_id() { return new_id(); }

std::string label_from_path(std::string_view path) {
    const std::string expanded = expanded_text(path);
    // The last normal component, as a path library would see it: trailing slashes and "."
    // components are skipped, and a path ending in ".." has none.
    std::string last;
    size_t pos = 0;
    // The last part ends at the end of the text, so pos becomes size + 1 and the loop stops.
    // "/srv/notes/./" yields "", "srv", "notes", "." and "", leaving "notes".
    while (pos <= expanded.size()) {
        size_t next = expanded.find('/', pos);
        if (next == std::string::npos) next = expanded.size();
        std::string part = expanded.substr(pos, next - pos);
        if (!part.empty() && part != ".") last = part;
        pos = next + 1;
    }
    if (!last.empty() && last != "..") return last;
    // Paths without a usable last component, such as "/", are labelled with their own trimmed
    // text.
    return trim_copy(path);
}

// Returns the id of the matching or new entry, or an empty string for a blank path. A match keeps
// its stored path, and its label changes only when a non-blank one is passed.
std::string ensure_library_has_path(Library& library, std::string_view path, std::optional<std::string_view> label) {
    const std::string trimmed = trim_copy(path);
    if (trimmed.empty()) return "";
    const bool has_label = label && !is_blank(*label);
    for (auto& entry : library) {
        if (paths_equal(entry.path, trimmed)) {
            if (has_label) entry.label = trim_copy(*label);
            return entry.id;
        }
    }
    VaultLibraryEntry entry;
    entry.id = new_vault_id();
    entry.label = has_label ? trim_copy(*label) : label_from_path(trimmed);
    entry.path = trimmed;
    library.push_back(entry);
    return entry.id;
}

void touch_library_vault(Library& library, std::string_view path) {
    const std::string trimmed = trim_copy(path);
    if (trimmed.empty()) return;
    const std::string now = now_rfc3339();
    const std::string id = ensure_library_has_path(library, trimmed);
    for (auto& entry : library) {
        if (entry.id == id) {
            entry.last_opened_at = now;
            // Takes over the latest spelling; it has the same key as the old one, so the entry
            // still matches.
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
    // The active path goes first, so if both are new it is appended ahead of the recent ones.
    // Repeats are dropped by ensure_library_has_path.
    if (!is_blank(active_path)) candidates.push_back(trim_copy(active_path));
    for (const auto& p : recent_paths) {
        if (!is_blank(p)) candidates.push_back(trim_copy(p));
    }
    for (const auto& c : candidates) ensure_library_has_path(library, c);
}

// Pinned entries come first, then opened before never opened, then latest time, then label without
// regard to case. Full ties keep library order.
Library sorted_vaults_for_ui(const Library& library) {
    struct Keyed {
        // Points into the caller's library, which stays unchanged until the entries are copied
        // out.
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
        // Times are compared as text, which gives time order only while all are written in the
        // same format and offset.
        if (ta && *ta != *tb) return *ta > *tb;
        return a.lower_label < b.lower_label;
    });
    Library out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.entry);
    return out;
}

// Tries id, then label, then path, and the first match wins, so a label equal to the query beats
// an entry with that path. A blank query means the active vault.
std::optional<fs::path> resolve_vault_query(std::string_view query, const Library& library,
                                            std::optional<std::string_view> active_path) {
    const std::string q = trim_copy(query);
    if (q.empty()) {
        if (active_path && !is_blank(*active_path)) return config::expand_user_path(*active_path);
        return std::nullopt;
    }
    for (const auto& e : library) {
        if (e.id == q) return config::expand_user_path(e.path);
    }
    for (const auto& e : library) {
        if (eq_ignore_ascii_case(e.label, q)) return config::expand_user_path(e.path);
    }
    for (const auto& e : library) {
        if (paths_equal(e.path, q)) return config::expand_user_path(e.path);
    }
    // An unlisted "work" finds nothing, while "work/notes" is returned as an expanded path without
    // checking that it exists.
    const bool reads_as_path = q[0] == '/' || q[0] == '\\' || q[0] == '~' ||
                               q.find_first_of("/\\") != std::string::npos || (q.size() >= 2 && q[1] == ':');
    if (reads_as_path) return config::expand_user_path(q);
    return std::nullopt;
}

bool path_looks_like_vault(const fs::path& folder) {
    struct stat st;
    // stat follows links, so a link to a folder counts; any failure, even denied access, reads as
    // no vault.
    if (::stat(marker_folder(folder).c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

}  // namespace quillery_core::vault_library
