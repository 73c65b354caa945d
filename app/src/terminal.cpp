#include "terminal.hpp"

namespace ulvo_quillery::terminal {

// Cuts just before the first character over the limit, never inside one: with a limit of 2, "aéb"
// is cut at byte 3 and gives "aé".
std::string truncate_warn(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that does not continue a UTF-8 sequence starts a new character.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (chars == kMaxTextChars) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

// Works byte by byte, so "a é" becomes "a+%C3%A9". The unsigned type keeps c >> 4 within the 16
// hex digits.
std::string form_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The action goes in unencoded.
std::string build_ulvoterm_url(std::string_view action, std::string_view text, std::string_view label) {
    std::string url = "ulvoterm://";
    url.append(action);
    url += "?text=" + form_encode(text) + "&label=" + form_encode(label);
    return url;
}

void open_terminal_ai_note(std::string_view text, std::string_view label, const suite::UrlOpener& open) {
    open(build_ulvoterm_url("ai-note", truncate_warn(text), label));
}

void open_terminal_composer(std::string_view text, std::string_view label, const suite::UrlOpener& open) {
    open(build_ulvoterm_url("composer", truncate_warn(text), label));
}

}  // namespace ulvo_quillery::terminal
