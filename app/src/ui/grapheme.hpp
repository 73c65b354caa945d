// User-perceived characters (grapheme clusters) of a UTF-8 text, for moving the caret and deleting:
// an accented letter written with a combining accent, an emoji with its skin tone, a family joined
// by zero-width joiners or a flag are each one step.
//
// Positions are byte offsets. Only the neighbourhood of a position is looked at (clusters never
// cross a line feed, and the search stops at the nearest point where two plain characters meet),
// so a step costs the same in a note of any size.
#pragma once

#include <cstddef>
#include <string_view>

namespace ulvo_quillery::grapheme {

// Whether a cluster starts (or the text ends) at byte `b`.
bool is_boundary(std::string_view text, std::size_t b);
// The nearest boundary after `b` (`b` < size), and before it (`b` > 0).
std::size_t next_boundary(std::string_view text, std::size_t b);
std::size_t prev_boundary(std::string_view text, std::size_t b);
// `b` itself when it is a boundary, else the boundary before / after it.
std::size_t floor_boundary(std::string_view text, std::size_t b);
std::size_t ceil_boundary(std::string_view text, std::size_t b);

// Where Backspace at byte `b` (`b` > 0, a boundary) starts removing: the start of the cluster
// before it, except that a letter's last combining mark goes alone (as text editors do). Emoji
// sequences always go whole, so no lone modifier, joiner or half flag is left.
std::size_t backspace_start(std::string_view text, std::size_t b);

}  // namespace ulvo_quillery::grapheme
