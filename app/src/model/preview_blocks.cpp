/*
 * Guesses the height of a block not laid out yet from its bytes and newlines alone.
 */
#include "preview_blocks.hpp"

namespace ulvo_quillery::preview_blocks {

float estimate_height(std::string_view text, const Metrics& m) {
    if (quillery_core::trim_whitespace(text).empty()) return m.blank_height;
    // A closing newline starts no further line: "a\nb\n" counts as 2.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end() - (text.back() == '\n' ? 1 : 0), '\n')) + 1;
    const float per_row = std::max(m.width / std::max(m.char_width, 1.0f), 1.0f);
    const float rows = std::max(std::ceil(static_cast<float>(text.size()) / per_row), static_cast<float>(lines));
    return rows * m.row_height + m.gap;
}

}  // namespace ulvo_quillery::preview_blocks
