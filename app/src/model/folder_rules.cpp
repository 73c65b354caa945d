/*
 * Computes folder paths as plain strings for creating, renaming and moving folders. Typed names
 * are normalised first, so the checks for empty names and slashes see the result of that. Nothing
 * here checks whether the resulting path is already taken.
 */
#include "folder_rules.hpp"

#include "quillery_core/vault.hpp"

namespace ulvo_quillery::folder_rules {

bool is_under(std::string_view path, std::string_view folder) {
    // The size test comes first so that the index is in range; the '/' test keeps "workbook" from
    // lying below "work".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string last_segment(std::string_view path) {
    const size_t cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

PathOrRefusal new_folder_path(std::string_view parent, std::string_view typed) {
    std::string name = quillery_core::normalize_folder(typed);
    if (name.empty()) name = kDefaultFolderName;
    if (name.find('/') != std::string::npos) return Refused{kSingleNameError};
    return parent.empty() ? name : std::string(parent) + "/" + name;
}

PathOrRefusal rename_path(std::string_view old_path, std::string_view typed) {
    const std::string name = quillery_core::normalize_folder(typed);
    if (name.empty() || name.find('/') != std::string::npos) return Refused{kSingleNameError};
    const size_t cut = old_path.rfind('/');
    if (cut == std::string_view::npos) return name;
    return std::string(old_path.substr(0, cut)) + "/" + name;
}

MoveFolderPlan plan_move_folder(std::string_view dragged, std::string_view target) {
    const std::string name = last_segment(dragged);
    const std::string destination = target.empty() ? name : std::string(target) + "/" + name;
    // Dropping "a/b" onto its own parent "a" yields "a/b" again, so there is nothing to do.
    if (destination == dragged) return {};
    if (target == dragged || is_under(target, dragged)) return {MoveFolderPlan::Kind::IntoItself, ""};
    return {MoveFolderPlan::Kind::Move, destination};
}

}  // namespace ulvo_quillery::folder_rules
