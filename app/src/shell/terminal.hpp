// Hand-offs of a note's text to the terminal application through its ulvoterm:// URLs.
#pragma once

#include <string>
#include <string_view>

#include "suite.hpp"

namespace ulvo_quillery::terminal {

// Longest text sent to the terminal, in characters (Unicode scalar values).
inline constexpr std::size_t kMaxTextChars = 6000;

// The first 6000 characters of `text`, or all of it when it is no longer. Never splits a character.
std::string truncate_warn(std::string_view text);

// `text` in the form encoding of HTML forms: ASCII letters, digits and "*-._" kept, a blank as "+",
// every other byte as "%" and two uppercase hex digits.
std::string form_encode(std::string_view text);

// "ulvoterm://{action}?text={text}&label={label}", text and label form-encoded, the action as given.
std::string build_ulvoterm_url(std::string_view action, std::string_view text, std::string_view label);

// Send the note text (cut to 6000 characters) and the uncut label to the terminal's AI panel or
// composer. Pass the opener's error on.
void open_terminal_ai_note(std::string_view text, std::string_view label,
                           const suite::UrlOpener& open = [](const std::string& u) { suite::open_url(u); });
void open_terminal_composer(std::string_view text, std::string_view label,
                            const suite::UrlOpener& open = [](const std::string& u) { suite::open_url(u); });

}  // namespace ulvo_quillery::terminal
