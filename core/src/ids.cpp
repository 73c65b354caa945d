#include "quillery_core/ids.hpp"

#include "quillery_core/error.hpp"

namespace quillery_core {

bool is_safe_id(std::string_view id) {
    if (id.empty() || id.front() == '.') return false;
    for (unsigned char c : id) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

void require_safe_id(std::string_view id) {
    if (is_safe_id(id)) return;
    std::string shown;
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    throw_message("unsafe note id \"" + shown + "\": an id must be a single file name (no path separator, no leading dot, no control character)");
}

}  // namespace quillery_core
