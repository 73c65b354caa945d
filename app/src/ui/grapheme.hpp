// User-perceived characters (grapheme clusters) of a UTF-8 text, for moving the caret and deleting:
// an accented letter written with a combining accent, an emoji with its skin tone, a family joined
// by zero-width joiners, a flag or a CR LF line end are each one step.
//
// Positions are byte offsets; any bytes are taken (one that is not UTF-8 is a character of its
// own) and every result lies within the text. Only the neighbourhood of a position is looked at
// (clusters never cross a line feed, and the search stops at the nearest point where two plain
// characters meet, at most 1 KB away), so a step costs the same in a note of any size; only a run
// of flags is counted back to its start, as flags pair up from there.
#pragma once

#include <cstddef>
#include <string_view>

namespace ulvo_quillery::grapheme {

// Whether a cluster starts (or the text ends) at byte `b`.
bool is_boundary(std::string_view text, std::size_t b);
// The nearest boundary after `b` (the end when there is none), and before it (0 when none).
std::size_t next_boundary(std::string_view text, std::size_t b);
std::size_t prev_boundary(std::string_view text, std::size_t b);
// `b` itself when it is a boundary, else the boundary before / after it.
std::size_t floor_boundary(std::string_view text, std::size_t b);
std::size_t ceil_boundary(std::string_view text, std::size_t b);

// Where Backspace at byte `b` (a boundary) starts removing: the start of the cluster
// before it, except that a letter's last combining mark goes alone (as text editors do). Emoji
// sequences always go whole, so no lone modifier, joiner or half flag is left.
std::size_t backspace_start(std::string_view text, std::size_t b);

}  // namespace ulvo_quillery::grapheme
