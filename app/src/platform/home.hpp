// The user's home folder.
#pragma once

#include <filesystem>
#include <optional>

namespace ulvo_quillery::home {

// HOME when set and not empty, else the user database's entry for this user; none when neither
// gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace ulvo_quillery::home
