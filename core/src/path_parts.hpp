// Path components as the vault compares them ("a//b", "a/./b" and "a/b/" all give {a, b}), and
// the identity of a real file or folder, by which the folder walks tell links apart.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <set>
#include <utility>
#include <string_view>
#include <vector>

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"

namespace quillery_core {

// The components of `p` without empty ones and without "." past the first (a leading "." is a
// component of its own, so a relative path never equals an absolute one).
inline std::vector<std::filesystem::path> path_components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    bool first = true;
    for (const auto& part : p) {
        if ((part == "." && !first) || part.empty()) continue;
        out.push_back(part);
        first = false;
    }
    return out;
}

// The root-relative path text of a note file as the index stores it: components joined by "/",
// "." and empty components dropped, invalid UTF-8 replaced; a path outside the root as it is.
inline std::string index_path_text(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = path_components(root);
    auto p = path_components(path);
    std::string text;
    if (r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin())) {
        for (size_t i = r.size(); i < p.size(); ++i) {
            if (!text.empty() && text.back() != '/') text += '/';
            text += p[i].string();
        }
    } else {
        text = path.string();
    }
    text = config::utf8_lossy(text);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Device and inode of what `path` leads to (symbolic links followed).
using FileKey = std::pair<dev_t, ino_t>;

// None when the path leads nowhere.
inline std::optional<FileKey> file_key(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

// True the first time a real folder is met, false when it was met before or cannot be reached:
// a link back up the tree, or two links to one folder, cannot make a walk repeat itself or loop.
inline bool first_visit(const std::filesystem::path& folder, std::set<FileKey>& visited) {
    auto key = file_key(folder);
    return key && visited.insert(*key).second;
}

// A NUL would end the path early at the system call and name another folder.
inline void refuse_nul_in_folder(std::string_view folder) {
    if (folder.find('\0') != std::string_view::npos) throw_message("invalid folder name: it contains a NUL character");
}

// Calls `each` with every entry of `folder`. A folder that cannot be listed, or a listing that
// fails part-way, throws its I/O error.
template <class Each>
void for_each_entry(const std::filesystem::path& folder, Each&& each) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) throw_io(ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) throw_io(ec);
        each(*it);
    }
    if (ec) throw_io(ec);
}

}  // namespace quillery_core
