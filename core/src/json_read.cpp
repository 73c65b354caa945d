/*
 * Parses JSON text and refuses two things the parser would let through: a key repeated within one
 * object, and a leading byte-order mark, unless the rules allow them. A parse callback keeps a
 * stack with one level per open object or array and throws Repeated to break off at a second use
 * of a key. Each refusal returns nullopt and, if the caller passed a JsonRefusal, fills in its
 * kind and text.
 */
#include "quillery_core/json_read.hpp"

#include <cassert>
#include <unordered_set>

namespace quillery_core {

namespace {

// Leaves the parser through its callback, which has no other way to say why it stops.
struct Repeated {
    JsonPath path;
    std::string key;
};

}  // namespace

// Drops the library's bracketed tag: "[json.exception.parse_error.101] parse error at..." becomes
// "parse error at...". Text without such a tag is returned whole.
std::string json_error_text(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text[0] == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

template <class Json>
std::optional<Json> read_json_strict(std::string_view text, const JsonRules& rules, JsonRefusal* refusal) {
    auto refuse = [&](JsonRefusal::Kind kind, std::string why) -> std::optional<Json> {
        if (refusal) {
            refusal->kind = kind;
            refusal->text = std::move(why);
        }
        return std::nullopt;
    };
    // The parser skips a byte-order mark by itself; it is no part of JSON, so only a file that
    // allows one gets past here with it.
    if (!rules.allow_byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
        return refuse(JsonRefusal::Kind::ByteOrderMark, "unexpected byte order mark at line 1, column 1");

    struct Level {
        bool object = false;
        bool repeats_allowed = false;
        std::optional<std::string> last_key;  // the member being read; none inside an array
        std::unordered_set<std::string> seen;
    };
    // Innermost level last. In {"a":[{"b":1,"b":2}]} the second "b" is met with three levels open,
    // whose last keys are "a", none and "b".
    std::vector<Level> levels;
    auto path_of_open = [&] {
        JsonPath path;
        path.reserve(levels.size());
        for (const Level& level : levels) path.push_back(level.last_key);
        return path;
    };
    auto callback = [&](int, typename Json::parse_event_t event, Json& parsed) {
        using Event = typename Json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start: {
            Level level;
            level.object = event == Event::object_start;
            // Asked before the push, so the path leads to the object now opening; for the root it
            // is empty.
            if (level.object && rules.repeats_allowed) level.repeats_allowed = rules.repeats_allowed(path_of_open());
            levels.push_back(std::move(level));
            break;
        }
        case Event::object_end:
        case Event::array_end:
            assert(!levels.empty() && "a close without an open");
            levels.pop_back();
            break;
        case Event::key: {
            assert(!levels.empty() && levels.back().object && "a key outside an object");
            Level& level = levels.back();
            const std::string& key = parsed.template get_ref<const std::string&>();
            level.last_key = key;
            if (!level.seen.insert(key).second && !level.repeats_allowed) {
                // Removing the object's own level makes the path lead to that object, in the same
                // form the rules were asked with; the key travels separately.
                levels.pop_back();
                throw Repeated{path_of_open(), key};
            }
            break;
        }
        default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const Repeated& r) {
        if (refusal) {
            refusal->path = r.path;
            refusal->key = r.key;
        }
        return refuse(JsonRefusal::Kind::RepeatedKey, "duplicate field `" + r.key + "`");
    } catch (const nlohmann::json::exception& e) {
        return refuse(JsonRefusal::Kind::Syntax, json_error_text(e));
    }
}

// The template body is visible only here, so each further Json type needs its own instantiation.
template std::optional<nlohmann::json> read_json_strict(std::string_view, const JsonRules&, JsonRefusal*);
template std::optional<nlohmann::ordered_json> read_json_strict(std::string_view, const JsonRules&, JsonRefusal*);

}  // namespace quillery_core
