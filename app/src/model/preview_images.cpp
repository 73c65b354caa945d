#include "preview_images.hpp"

#include <algorithm>
#include <system_error>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::preview_images {

namespace fs = std::filesystem;

Size display_size(int width, int height, float available) {
    const float w = static_cast<float>(std::max(width, 0));
    const float h = static_cast<float>(std::max(height, 0));
    const float room = std::max(std::min(available, kMaxImageWidth), 0.0f);
    const float scale = std::min(room / std::max(w, 1.0f), 1.0f);
    return Size{w * scale, h * scale};
}

namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> resolve_image_path(const fs::path& vault_root, std::string_view url) {
    if (url.empty()) return std::nullopt;
    const fs::path named(std::u8string(url.begin(), url.end()));
    if (named.is_absolute()) {
        // Joining an absolute path to a folder gives the path again: nothing else to try.
        if (regular_file(named)) return named;
        return std::nullopt;
    }
    for (const fs::path& candidate : {vault_root / named, vault_root / "notes" / named})
        if (regular_file(candidate)) return candidate;
    return std::nullopt;
}

std::string path_key(const fs::path& path) {
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) quillery_core::append_utf8(out, quillery_core::decode_utf8(raw, i));
    return out;
}

}  // namespace ulvo_quillery::preview_images
