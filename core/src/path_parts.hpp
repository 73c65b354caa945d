// Path components as the vault compares them: "a//b", "a/./b" and "a/b/" all give {a, b}.
#pragma once

#include <filesystem>
#include <vector>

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

}  // namespace quillery_core
