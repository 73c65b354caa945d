// Note files that begin with a byte order mark read as the same file without it: the same error
// or the same note (ids and times made up for a file without front matter aside), and the note
// saves without the mark.
#include "quillery_core/error.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace quillery_core;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The note `text` reads as, or the kind of error it gives.
struct Read {
    std::optional<Note> note;
    std::string error;
};
Read read(std::string_view text) {
    Read r;
    try {
        r.note = Note::parse(text, "fuzz.md");
    } catch (const QuilleryError& e) {
        r.error = e.what();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!is_valid_utf8(input)) return 0;  // Note::read refuses such files before parsing
    if (input.starts_with(kUtf8Bom)) return 0;  // a second mark is the text's own
    const Read plain = read(input);
    const Read marked = read(std::string(kUtf8Bom) + std::string(input));
    check(plain.note.has_value() == marked.note.has_value());
    if (!plain.note) {
        check(plain.error == marked.error);
        return 0;
    }
    const Note& a = *plain.note;
    const Note& b = *marked.note;
    check(a.body == b.body);
    check(a.frontmatter.title == b.frontmatter.title);
    check(a.frontmatter.tags == b.frontmatter.tags);
    check(a.frontmatter.metas == b.frontmatter.metas);
    check(a.frontmatter.extra == b.frontmatter.extra);
    // Saved, it has no mark, and reads back as itself.
    std::string saved;
    try {
        saved = b.serialize_checked();
    } catch (const QuilleryError&) {
        std::abort();  // a note read from valid UTF-8 always saves
    }
    check(!saved.starts_with(kUtf8Bom));
    const Note back = Note::parse(saved, "fuzz.md");
    check(back.body == b.body && back.frontmatter == b.frontmatter);
    return 0;
}
