#include "terminal.hpp"

#include "quillery_core/text.hpp"

namespace ulvo_quillery::terminal {

std::string truncate_warn(std::string_view text) {
    return std::string(text.substr(0, quillery_core::byte_offset_of_char(text, kMaxTextChars)));
}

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
            // A literal "+" lands here too and becomes "%2B", which keeps it apart from a blank:
            // "a +b" gives "a+%2Bb".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string build_ulvoterm_url(std::string_view action, std::string_view text, std::string_view label) {
    std::string url = "ulvoterm://";
    // The action goes in unencoded, so it must already be valid in a URL.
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
