// Helpers shared by the parts of the folder import (import_markdown*.cpp); not a public interface.
#pragma once

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillery_core::import_parts {

// The file name of `rel_path` without its last extension ("Report.final.md" -> "Report.final").
inline std::string file_stem(std::string_view rel_path) { return std::filesystem::path(std::string(rel_path)).stem().string(); }

// Paths equal component by component ("a//b" and "a/./b" both equal "a/b").
inline bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) { return a.lexically_normal() == b.lexically_normal(); }

inline bool exists_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The display text of the exception in flight, as an error line shows it.
inline std::string current_error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace quillery_core::import_parts
