// Note files on arbitrary bytes. Two modes, chosen by the first byte:
//  - parse the rest as a note file: only QuilleryError may come out, and a note read from valid
//    UTF-8 serializes to a text that reads back as the same note and serializes identically;
//  - build a note from the rest (fields separated by 0xFF, which UTF-8 never holds) and check that
//    its serialized text reads back as the same note: this drives the writer's quoting rules.
#include "quillery_core/error.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quillery_core;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// serialize() fills empty tags from the title; parse() does the same on read.
void expect_same_after_round_trip(const Note& n) {
    const std::string text = n.serialize_checked();
    check(text == n.serialize());
    const Note back = Note::parse(text, n.path);
    NoteFrontmatter want = n.frontmatter;
    if (want.tags.empty()) want.tags = back.frontmatter.tags;
    check(back.frontmatter == want);
    check(back.body == n.body);
    check(back.serialize() == text);
}

void parse_mode(std::string_view input) {
    Note n;
    try {
        n = Note::parse(input, "fuzz.md");
    } catch (const QuilleryError&) {
        return;
    }
    if (!is_valid_utf8(input)) return;  // Note::read refuses such files before parsing
    expect_same_after_round_trip(n);
}

std::vector<std::string> split_fields(std::string_view input) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        size_t sep = input.find('\xff', pos);
        out.emplace_back(input.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
        if (sep == std::string_view::npos) break;
        pos = sep + 1;
    }
    return out;
}

bool is_known_key(std::string_view k) {
    return k == "id" || k == "title" || k == "tags" || k == "metas" || k == "workspace_id" ||
           k == "created_at" || k == "updated";
}

void build_mode(std::string_view input) {
    auto f = split_fields(input);
    for (const auto& field : f) {
        if (!is_valid_utf8(field)) return;
    }
    auto take = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    Note n;
    n.path = "fuzz.md";
    n.frontmatter.id = take(0);
    n.frontmatter.title = take(1);
    n.body = take(2);
    n.frontmatter.updated = take(3);
    if (f.size() > 4 && !f[4].empty()) n.frontmatter.workspace_id = f[4];
    if (f.size() > 5 && !f[5].empty()) n.frontmatter.created_at = f[5];
    // The rest in groups of three: a tag, a meta entry, and an extra key whose value takes
    // several shapes (a text, a plain scalar, a list and a nested map).
    for (size_t i = 6; i < f.size(); i += 3) {
        n.frontmatter.tags.push_back(f[i]);
        std::string value = take(i + 2);
        n.frontmatter.metas[take(i + 1)] = value;
        std::string key = take(i + 1) + take(i + 2);
        if (is_known_key(key)) continue;
        switch (i / 3 % 4) {
        case 0: n.frontmatter.extra[key] = YamlValue::string(value); break;
        case 1: n.frontmatter.extra[key] = YamlValue::plain(value); break;
        case 2:
            n.frontmatter.extra[key] = YamlValue::sequence(
                {YamlValue::string(value), YamlValue::sequence({YamlValue::string(key), YamlValue::plain(value)})});
            break;
        default:
            if (value == key + "x") break;  // the map below would hold one key twice
            n.frontmatter.extra[key] = YamlValue::mapping(
                {{value, YamlValue::string(key)},
                 {key + "x", YamlValue::mapping({{key, YamlValue::sequence({YamlValue::string(value)})}})}});
            break;
        }
    }
    try {
        expect_same_after_round_trip(n);
    } catch (const QuilleryError&) {
        std::abort();  // a note of valid UTF-8 texts must always serialize and read back
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        build_mode(input);
    } else {
        parse_mode(input);
    }
    return 0;
}
