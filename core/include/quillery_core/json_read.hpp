// Strict JSON reading, shared by every JSON file the program reads (settings.json, mcp.json,
// meta.json, ui-state.json, the import map, the hand-off files, the update manifest): one value
// with nothing but white space around it, no leading byte-order mark unless a file allows one,
// and no key named twice in one object unless a file allows it there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillery_core {

// The way from the top-level value to an object: one step per enclosing value, the key for an
// object member and none for an array element. The top-level object's path is empty.
using JsonPath = std::vector<std::optional<std::string>>;

struct JsonRules {
    bool allow_byte_order_mark = false;
    // The objects whose members may name a key more than once (the later member replaces the
    // earlier one); unset: none may.
    std::function<bool(const JsonPath&)> repeats_allowed;
};

// Why a text was refused.
struct JsonRefusal {
    enum class Kind { Syntax, ByteOrderMark, RepeatedKey };
    Kind kind = Kind::Syntax;
    // The reason as shown to the user: the parser's message ("parse error at line 1, column 3:
    // ..."), "unexpected byte order mark at line 1, column 1" or "duplicate field `key`".
    std::string text;
    JsonPath path;    // RepeatedKey: the object that names the key twice
    std::string key;  // RepeatedKey: the key
};

// Parses `text` by `rules`: the document, or none with the reason in `refusal` (when given).
// Refuses a syntax error, text after the value, a leading byte-order mark and a repeated key
// (first one met wins). Json is nlohmann::json (keys sorted: fast look-ups in large objects) or
// nlohmann::ordered_json (keys in file order).
template <class Json>
std::optional<Json> read_json_strict(std::string_view text, const JsonRules& rules = {},
                                     JsonRefusal* refusal = nullptr);

extern template std::optional<nlohmann::json> read_json_strict(std::string_view, const JsonRules&, JsonRefusal*);
extern template std::optional<nlohmann::ordered_json> read_json_strict(std::string_view, const JsonRules&,
                                                                       JsonRefusal*);

// The parser's message without the library's "[json.exception.parse_error.101] " tag.
std::string json_error_text(const std::exception& e);

}  // namespace quillery_core
