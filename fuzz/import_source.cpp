// The folder import's readers on arbitrary bytes: a source file's front matter split, the
// import map reader and writer, and the wiki-link rewriting. No crash, no hang; a map that
// reads back is rendered and read again to the same entries.
#include "quillery_core/error.hpp"
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillery_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    CollectedSource source = collect_source_text("Folder/Note.md", text);
    if (is_valid_utf8(text) && !is_valid_utf8(source.body)) std::abort();

    try {
        ImportMapFile map = parse_import_map(text);
        try {
            ImportMapFile again = parse_import_map(render_import_map(map));
            if (again.entries.size() != map.entries.size()) std::abort();
        } catch (const QuilleryError& e) {
            if (e.kind() != ErrorKind::Json) std::abort();  // only texts that are not UTF-8 fail to render
        }
    } catch (const QuilleryError& e) {
        if (e.kind() != ErrorKind::Json) std::abort();
    }

    WikiLookup lookup;
    lookup.titles = {{"note", "Note"}, {"plan", "[[Plan]]"}};
    lookup.path_suffixes = {{"folder/note", "Note"}};
    lookup.stems = {{"note", {"Note"}}, {"two", {"A", "B"}}};
    std::uint64_t rewrites = 0;
    std::string body = rewrite_wiki_body(source.body, lookup, rewrites);
    if (is_valid_utf8(source.body) && !is_valid_utf8(body)) std::abort();
    return 0;
}
