// The rules for folder names typed in the sidebar and for folders dropped onto folders. Folder
// paths are "/"-joined below notes/; "" is the vault root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ulvo_quillery::folder_rules {

inline constexpr const char* kSingleNameError = "Enter a single folder name (no slashes).";
inline constexpr const char* kDefaultFolderName = "Untitled Folder";

// A path or the message that refuses the typed name.
struct Refused {
    std::string message;
    bool operator==(const Refused&) const = default;
};
using PathOrRefusal = std::variant<std::string, Refused>;

// `path` lies below `folder` (longer, and `folder` + "/" starts it).
bool is_under(std::string_view path, std::string_view folder);

// The text after the last "/" (all of it without one).
std::string last_segment(std::string_view path);

// The new folder for a name typed in the new-folder row under `parent`: the name normalised
// ("Untitled Folder" when nothing is left), refused when it holds "/".
PathOrRefusal new_folder_path(std::string_view parent, std::string_view typed);

// The folder's new path for a name typed in its rename row: the name normalised, refused when
// empty or holding "/"; the new path keeps `old_path`'s parent.
PathOrRefusal rename_path(std::string_view old_path, std::string_view typed);

// What dropping folder `dragged` onto `target` asks for.
struct MoveFolderPlan {
    enum class Kind { Nothing, IntoItself, Move };
    Kind kind = Kind::Nothing;
    std::string destination;  // Move: the folder's new path
    bool operator==(const MoveFolderPlan&) const = default;
};
MoveFolderPlan plan_move_folder(std::string_view dragged, std::string_view target);

}  // namespace ulvo_quillery::folder_rules
