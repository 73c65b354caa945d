// Where a preview image comes from and how big it is drawn: the pure half of the preview's images.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ulvo_quillery::preview_images {

// Widest an image is ever drawn, in points.
inline constexpr float kMaxImageWidth = 480;

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

// The size an image of `width` x `height` pixels is drawn at in a column `available` points wide:
// scaled down to fit min(available, 480), never enlarged.
Size display_size(int width, int height, float available);

// The file an image reference names: the url itself when it is an absolute path of a regular
// file, else the vault root joined with the url, else the root's "notes" folder joined with it,
// the first that is a regular file. The url is used as written (no decoding; a web address never
// resolves). None when nothing resolves. Never fails.
std::optional<std::filesystem::path> resolve_image_path(const std::filesystem::path& vault_root, std::string_view url);

// The cache key of a resolved path: its text as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_key(const std::filesystem::path& path);

}  // namespace ulvo_quillery::preview_images
