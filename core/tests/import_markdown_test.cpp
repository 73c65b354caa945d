/*
 * Exercises the import of a folder of Markdown notes step by step: hashing text, walking the
 * folder, splitting a note into title, tags and body, spotting encrypted notes, and reading and
 * writing the import map. The walk tests build a real tree in a temporary folder, then check both
 * outputs of walk_collect: the list of sources and the report with its skip count and error lines.
 * The parsing tests hand text straight to collect_source_text and need no files. The map tests go
 * from text to map, from map to exact text, and last through a vault folder on disk.
 */
#include "quillery_core/import_markdown.hpp"

#include "quillery_core/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include "cat.hpp"

using namespace quillery_core;
namespace fs = std::filesystem;

namespace {

// Owns one fresh folder for the length of a test. Keep it as a named local: the folder goes away
// with the object, so paths taken from it must not be used later.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string and not a literal.
        std::string tmpl = (fs::temp_directory_path() / "quillery-import-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates the parent folders first, so a test can name a nested path directly, and replaces what
// the file held. Binary mode keeps bytes such as \r\n or broken UTF-8 as given. The stream is a
// temporary that closes at the end of its statement, so the text is on disk before the caller
// reads it.
void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened comes back as an empty string, not as an error.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A set, because directory iteration has no fixed order. It also folds equal paths into one, so a
// test that cares about repeats must check the size of the list as well.
std::set<std::string> rel_paths(const std::vector<CollectedSource>& list) {
    std::set<std::string> out;
    for (const auto& s : list) out.insert(s.rel_path);
    return out;
}

// Runs f and hands back the QuilleryError it throws, so that a test can check both kind and
// message. An exception of another type passes through and fails the test.
template <typename F>
QuilleryError catch_error(F&& f) {
    try {
        f();
    } catch (const QuilleryError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not return, which lets it stand in a function
    // with a result; the error below only gives the caller something to compare.
    ADD_FAILURE() << "no QuilleryError thrown";
    return QuilleryError(ErrorKind::Message, "");
}

}  // namespace

TEST(ImportHash, Sha256HexKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length keeps the NUL byte, where a plain const char* would end at once. A
    // digest has 32 bytes, hence 64 hex digits for whatever input.
    EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)).size(), 64u);
}

// Walks one tree twice, changing only the bool. With false the .obsidian folder is left out, with
// true its notes are collected; .git, .trash and node_modules are left out both times, while
// .github is an ordinary folder.
TEST(ImportWalk, SkipRulesPerMode) {
    TempDir src;
    for (const char* folder : {".git", ".trash", ".obsidian", "node_modules", ".github"}) {
        put(src.path() / folder / "n.md", "x");
    }
    put(src.path() / "a.md", "a");
    // The extension is matched without regard to case, and the path keeps its own spelling in the
    // result.
    put(src.path() / "B.MD", "b");
    put(src.path() / "e.Md", "e");
    put(src.path() / "c.canvas", "{}");
    put(src.path() / "d.png", "png");
    put(src.path() / ".DS_Store", "");
    // A plain file with this name is neither collected nor counted as an attachment, unlike the
    // node_modules file below, which is counted.
    put(src.path() / ".trash-file-parent" / ".trash", "a file named like the trash folder");
    put(src.path() / "Deep" / "node_modules", "a file, not a folder");
    put(src.path() / "Daily" / "2024-05-01.md", "day");

    ExternalImportReport obsidian;
    std::vector<CollectedSource> found;
    walk_collect(src.path(), src.path(), false, found, obsidian);
    EXPECT_EQ(rel_paths(found),
              (std::set<std::string>{"a.md", "B.MD", "e.Md", ".github/n.md", "Daily/2024-05-01.md"}));
    EXPECT_EQ(obsidian.attachments_skipped, 4u);  // c.canvas, d.png, .DS_Store, Deep/node_modules
    EXPECT_TRUE(obsidian.errors.empty());

    ExternalImportReport markdown;
    // Emptied so that the comparison below sees the second walk alone; the report is a new one for
    // the same reason.
    found.clear();
    walk_collect(src.path(), src.path(), true, found, markdown);
    EXPECT_EQ(rel_paths(found), (std::set<std::string>{"a.md", "B.MD", "e.Md", ".github/n.md", ".obsidian/n.md",
                                                       "Daily/2024-05-01.md"}));
    // Still 4: the .obsidian folder that is now walked holds only a note, so it adds no
    // attachment.
    EXPECT_EQ(markdown.attachments_skipped, 4u);
}

// Linked folders and files are followed, so the walk has to recognise a folder it has already
// entered; without that, the loop link would lead it round without end.
TEST(ImportWalk, FollowsLinksButWalksEachFolderOnce) {
    TempDir src, outside;
    put(src.path() / "Top.md", "top");
    put(src.path() / "Sub" / "Inner.md", "inner");
    put(outside.path() / "Shared.md", "shared");
    fs::create_directory_symlink(src.path(), src.path() / "Sub" / "loop");     // back to the root
    fs::create_directory_symlink(src.path() / "Sub", src.path() / "again");   // a second way in
    // The note lies outside the walked root and is still read, under the path of the link.
    fs::create_symlink(outside.path() / "Shared.md", src.path() / "Shared.md");
    // A link to nothing is passed over quietly: it adds no source, no attachment and no error
    // line.
    fs::create_symlink(src.path() / "missing.md", src.path() / "Dangling.md");

    ExternalImportReport report;
    std::vector<CollectedSource> found;
    walk_collect(src.path(), src.path(), false, found, report);
    // Top, Shared and Inner. If the Sub folder were walked by both of its names, Inner would
    // appear twice and the size would be 4.
    ASSERT_EQ(found.size(), 3u);
    auto paths = rel_paths(found);
    EXPECT_TRUE(paths.count("Top.md"));
    EXPECT_TRUE(paths.count("Shared.md"));
    // Either name of the folder may be met first, depending on directory order, so both results
    // are right.
    EXPECT_TRUE(paths.count("Sub/Inner.md") || paths.count("again/Inner.md"));
    EXPECT_EQ(report.attachments_skipped, 0u);
    EXPECT_TRUE(report.errors.empty());
}

TEST(ImportWalk, BadFilesBecomeErrorLines) {
    TempDir src;
    put(src.path() / "Good.md", "fine");
    // The byte e9 opens a three-byte sequence in UTF-8, but a space follows, so the file is not
    // valid text. It gives one error line, counts as no attachment, and does not stop Good.md from
    // being collected.
    put(src.path() / "Bad.md", "caf\xe9 in latin-1");
    ExternalImportReport report;
    std::vector<CollectedSource> found;
    walk_collect(src.path(), src.path(), false, found, report);
    EXPECT_EQ(rel_paths(found), std::set<std::string>{"Good.md"});
    EXPECT_EQ(report.attachments_skipped, 0u);
    EXPECT_EQ(report.errors, std::vector<std::string>{"Bad.md: stream did not contain valid UTF-8"});

    ExternalImportReport missing;
    found.clear();
    // A folder that cannot be opened is also reported as an error line and not thrown. Its line
    // carries the full path, whereas the bad file above is named relative to the root.
    walk_collect(src.path(), src.path() / "nope", false, found, missing);
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0], (src.path() / "nope").string() + ": No such file or directory (os error 2)");
}

TEST(ImportWalk, BadFileNameBytesBecomeReplacementCharacters) {
    // As the index turns paths into text: one U+FFFD per broken sequence, not one per byte.
    TempDir src;
    // The bytes e2 82 start a three-byte character, and x cannot be its third byte, so the two
    // together form one broken sequence.
    put(src.path() / "Caf\xe2\x82" "x.md", "text");
    ExternalImportReport report;
    std::vector<CollectedSource> found;
    walk_collect(src.path(), src.path(), false, found, report);
    EXPECT_EQ(rel_paths(found), std::set<std::string>{"Caf\uFFFD" "x.md"});
}

TEST(ImportWalk, RecordsDigestOfStoredBytes) {
    TempDir src;
    const std::string text = "---\ntitle: T\n---\nBody";
    put(src.path() / "n.md", text);
    ExternalImportReport report;
    std::vector<CollectedSource> found;
    walk_collect(src.path(), src.path(), false, found, report);
    ASSERT_EQ(found.size(), 1u);
    // The hash covers the whole file, front matter included, so a change to the title alone also
    // changes it, though the body stays the same.
    EXPECT_EQ(found[0].source_hash, sha256_hex(text));
    EXPECT_EQ(found[0].title, "T");
    EXPECT_EQ(found[0].body, "Body");
}

// Pins where the front matter is cut off as well as what is read from it. Blank space may come
// before the opening line, and exactly one newline after the closing dashes is dropped. Only three
// dashes are consumed at the close, so "----\r\nBody" leaves "-\r\nBody". Without a closing line
// the whole text is body.
TEST(ImportCollect, TitlesTagsAndBodies) {
    struct Case {
        std::string text;
        std::optional<std::string> title;
        std::vector<std::string> tags;
        std::string body;
    };
    // A number gives its text as title, but true, null, a list or a value with a custom tag gives
    // none. Tags keep only strings: [a, 1, b, true, [c]] becomes a and b. YAML that is broken,
    // repeats a key or is no mapping loses all its fields, yet is still cut from the body. Keys
    // that are lists or mappings are accepted below the top level only, and must differ there too:
    // [a] twice fails, while [a], a and '[a]' are three keys.
    const Case cases[] = {
        {"---\ntitle: T\n---\nBody", "T", {}, "Body"},
        {"  \n---\ntitle: T\n---\nBody", "T", {}, "Body"},
        {"---\ntitle: 2024\n---\n", "2024", {}, ""},
        {"---\ntitle: '  spaced '\n---\nx", "  spaced ", {}, "x"},
        {"---\ntitle: true\n---\nx", std::nullopt, {}, "x"},
        {"---\ntitle: null\n---\nx", std::nullopt, {}, "x"},
        {"---\ntitle: [x]\n---\nx", std::nullopt, {}, "x"},
        {"---\ntitle: !custom T\n---\nx", std::nullopt, {}, "x"},
        {"---\nother: 1\n---\nx", std::nullopt, {}, "x"},
        {"---\ntags: work\n---\n", std::nullopt, {"work"}, ""},
        {"---\ntags: [a, 1, b, true, [c]]\n---\n", std::nullopt, {"a", "b"}, ""},
        {"---\ntags: {a: 1}\n---\n", std::nullopt, {}, ""},
        {"---\ntitle: T\nno closing line", std::nullopt, {}, "---\ntitle: T\nno closing line"},
        {"---\n[unclosed\n---\nBody", std::nullopt, {}, "Body"},
        {"---\ntitle: A\ntitle: B\n---\nBody", std::nullopt, {}, "Body"},
        // Template placeholders: a mapping whose key is a mapping, below the top level.
        {"---\ntitle: T\ntags: [keep]\ncreated: {{date}}\n---\nbody", "T", {"keep"}, "body"},
        {"---\ntitle: T\ndate: {{date:YYYY-MM-DD}}\nx: {? [a, b] : 1, ? {c: d} : 2}\n---\n", "T", {}, ""},
        {"---\ntitle: T\nx: {? [a] : 1, ? [a] : 2}\n---\n", std::nullopt, {}, ""},
        {"---\ntitle: T\nx: {? [a] : 1, ? a : 2, ? '[a]' : 3}\n---\n", "T", {}, ""},
        {"---\ntitle: T\n? [a]\n: top\n---\n", std::nullopt, {}, ""},
        {"---\n- a list\n---\nBody", std::nullopt, {}, "Body"},
        {"---\ntitle: T\n----\r\nBody", "T", {}, "-\r\nBody"},
        {"---\ntitle: T\n---\n\nBody", "T", {}, "\nBody"},
        {"  plain text", std::nullopt, {}, "  plain text"},
    };
    for (const auto& c : cases) {
        CollectedSource s = collect_source_text("n.md", c.text);
        EXPECT_EQ(s.title, c.title) << c.text;
        EXPECT_EQ(s.tags, c.tags) << c.text;
        EXPECT_EQ(s.body, c.body) << c.text;
        EXPECT_EQ(s.rel_path, "n.md");
        // Holds for every row, also where the front matter was dropped, because the hash is taken
        // from the text as given.
        EXPECT_EQ(s.source_hash, sha256_hex(c.text));
    }
}

TEST(ImportCollect, AliasBombDropsFrontMatter) {
    // Nine levels of ten aliases each would copy a billion values.
    std::string yaml = "---\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level lists the one before it ten times: l0 stands for 10 values, l1 for 100, and l8
    // for 1,000,000,000.
    for (int level = 1; level < 9; ++level) {
        const std::string prev = quillery_test::cat("*l", level - 1);
        yaml += quillery_test::cat("l", level, ": &l", level, " [");
        for (int i = 0; i < 10; ++i) yaml += (i ? ", " : "") + prev;
        yaml += "]\n";
    }
    CollectedSource s = collect_source_text("n.md", yaml + "title: T\n---\nBody");
    // The title line is valid by itself, so its absence shows that the whole front matter was
    // given up, not just the costly keys. The body is still cut out as usual.
    EXPECT_EQ(s.title, std::nullopt);
    EXPECT_EQ(s.body, "Body");

    // Anchors nested in one another, without a single alias: each one holds a copy of all that
    // lies below it, 250 copies of a thousand values from a few kilobytes of text.
    std::string nested = "---\nk: ";
    // Builds "&a0 [&a1 [&a2 [" and so on, 250 lists deep, with the values in the innermost one.
    for (int i = 0; i < 250; ++i) nested += quillery_test::cat("&a", i) + " [";
    for (int i = 0; i < 1000; ++i) nested += "x, ";
    nested += "x";
    // Closes the 250 lists opened above; with one bracket too few the YAML would be dropped for
    // bad syntax and the test would prove nothing about copies.
    nested.append(250, ']');
    nested += "\ntitle: T\n---\nBody";
    CollectedSource deep = collect_source_text("n.md", nested);
    EXPECT_EQ(deep.title, std::nullopt);
    EXPECT_EQ(deep.body, "Body");

    // A few aliases are read as their anchors.
    CollectedSource small = collect_source_text("n.md", "---\nt: &t [a, b]\ntags: *t\ntitle: T\n---\n");
    // Shows that the limit is on size and does not turn aliases away as such.
    EXPECT_EQ(small.tags, (std::vector<std::string>{"a", "b"}));
}

// Two signs count: front matter with encrypted set to a real true or with an encrypted_data key,
// even an empty one, and the word encrypted_data near the start of the text. A quoted 'true' is a
// string and does not count. The word has 14 characters and must lie wholly in the first 200:
// after 186 others it ends at 200 and is found, after 187 it ends at 201 and is not. Case matters.
TEST(ImportCollect, EncryptedProbe) {
    const std::pair<std::string, bool> cases[] = {
        {"---\nencrypted: true\n---\n", true},
        {"---\nencrypted: !secret true\n---\n", true},
        {"---\nencrypted: 'true'\n---\n", false},
        {"---\nencrypted: false\n---\n", false},
        {"---\nencrypted_data:\n---\n", true},
        {"---\n[broken\nencrypted_data: x\n---\n", true},  // dropped front matter: the head probe still sees it
        {std::string(150, 'a') + "encrypted_data", true},
        {std::string(250, 'a') + "encrypted_data", false},
        {std::string(186, 'a') + "encrypted_data", true},
        {std::string(187, 'a') + "encrypted_data", false},
        {"Encrypted_Data", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(collect_source_text("n.md", text).encrypted, expected) << text;
    }
    // The probe counts characters, not bytes.
    std::string accents;
    // Each é takes two bytes, so 186 of them fill 372 bytes; a limit of 200 bytes would miss the
    // word that follows.
    for (int i = 0; i < 186; ++i) accents += "\xc3\xa9";
    EXPECT_TRUE(looks_encrypted(accents + "encrypted_data", nullptr));
    EXPECT_FALSE(looks_encrypted(accents + "\xc3\xa9" + "encrypted_data", nullptr));
}

TEST(ImportMap, ReadRules) {
    EXPECT_TRUE(parse_import_map(R"({"version": 1})").entries.empty());

    // Unknown fields are ignored, even with a repeated key inside them, and a version other than 1
    // is read as it stands. Entries may be left out, as above, but the version may not.
    ImportMapFile full = parse_import_map(
        R"({"version": 7, "other": [1, {"x": 1, "x": 2}], "entries": {"obsidian:a.md": {"id": "n1", "source_hash": "h1", "more": 1}}})");
    EXPECT_EQ(full.version, 7u);
    ASSERT_EQ(full.entries.size(), 1u);
    EXPECT_EQ(full.entries.at("obsidian:a.md").id, "n1");
    EXPECT_EQ(full.entries.at("obsidian:a.md").source_hash, "h1");

    // Repeats are errors for the known fields and for entry keys, so that one of two ids is not
    // silently lost. The messages are compared in full, which makes their wording part of the
    // contract.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"entries": {}})", "JSON error: missing field `version`"},
        {R"({"version": 1, "entries": {"k": {"id": "n1"}}})", "JSON error: missing field `source_hash`"},
        {R"({"version": 1, "version": 1})", "JSON error: duplicate field `version`"},
        {R"({"version": 1, "entries": {"k": {"id": "a", "id": "b", "source_hash": "h"}}})",
         "JSON error: duplicate field `id`"},
        {R"({"version": 1, "entries": {"k": {"id": "a", "source_hash": "h"}, "k": {"id": "b", "source_hash": "h"}}})",
         "JSON error: duplicate entry `k`"},
        {R"([1])", "JSON error: invalid type: sequence, expected struct ImportMapFile"},
        {R"({"version": 1, "entries": {"k": []}})", "JSON error: invalid type: sequence, expected struct ImportMapEntry"},
        {R"({"version": "1"})", "JSON error: invalid type: string \"1\", expected u32"},
        {R"({"version": -1})", "JSON error: invalid value: integer `-1`, expected u32"},
        {R"({"version": 1, "entries": {"k": {"id": 5, "source_hash": "h"}}})",
         "JSON error: invalid type: integer `5`, expected a string"},
    };
    for (const auto& [text, message] : bad) {
        QuilleryError e = catch_error([&] { parse_import_map(text); });
        EXPECT_EQ(e.kind(), ErrorKind::Json) << text;
        EXPECT_EQ(std::string(e.what()), message) << text;
    }
    // Only the kind is checked for JSON that breaks off; its message is left open.
    EXPECT_EQ(catch_error([] { parse_import_map("{\"version\": 1,"); }).kind(), ErrorKind::Json);
}

TEST(ImportMap, ExactFileText) {
    // A new map has version 1, an empty object stays on one line, and no newline ends the file.
    EXPECT_EQ(render_import_map(ImportMapFile{}), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
    ImportMapFile map;
    // Added out of order on purpose. The text lists keys in byte order, so "markdown:" comes
    // before "obsidian:" and a capital A before a small b, and é is written as itself, not as an
    // escape.
    map.entries["obsidian:b.md"] = {"id-b", "hb"};
    map.entries["markdown:Z/é.md"] = {"id-z", "hz"};
    map.entries["obsidian:A.md"] = {"id-a", "ha"};
    EXPECT_EQ(render_import_map(map),
              "{\n"
              "  \"version\": 1,\n"
              "  \"entries\": {\n"
              "    \"markdown:Z/é.md\": {\n"
              "      \"id\": \"id-z\",\n"
              "      \"source_hash\": \"hz\"\n"
              "    },\n"
              "    \"obsidian:A.md\": {\n"
              "      \"id\": \"id-a\",\n"
              "      \"source_hash\": \"ha\"\n"
              "    },\n"
              "    \"obsidian:b.md\": {\n"
              "      \"id\": \"id-b\",\n"
              "      \"source_hash\": \"hb\"\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(ImportMap, LoadAndSaveFiles) {
    TempDir vault;
    // A vault that has no map yet gives an empty one and no error.
    ImportMapFile empty = load_import_map(vault.path());
    EXPECT_EQ(empty.version, 1u);
    EXPECT_TRUE(empty.entries.empty());

    ImportMapFile map;
    map.entries["obsidian:Projects/Plan.md"] = {"abc", "def"};
    save_import_map(vault.path(), map);  // creates the marker folder
    const fs::path file = vault.path() / ".ulvo-quillery" / "import-map.json";
    EXPECT_EQ(slurp(file), render_import_map(map));
    EXPECT_EQ(load_import_map(vault.path()).entries.at("obsidian:Projects/Plan.md").id, "abc");
    // The map is the only item in its folder, so saving leaves no helper file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Bytes that are not UTF-8 count as a read failure (Io), while readable text that is no JSON
    // gives a Json error.
    put(file, "{\"version\": 1, \"entries\": {\"k\": {\"id\": \"\xff\"}}}");
    EXPECT_EQ(catch_error([&] { load_import_map(vault.path()); }).kind(), ErrorKind::Io);
    put(file, "not json");
    EXPECT_EQ(catch_error([&] { load_import_map(vault.path()); }).kind(), ErrorKind::Json);
    EXPECT_EQ(slurp(file), "not json");  // a damaged map is left for the user

    fs::remove(file);
    // A folder in the place of the file must fail in both directions; taking it for an absent map
    // would hide the ids already recorded.
    fs::create_directory(file);
    EXPECT_EQ(catch_error([&] { load_import_map(vault.path()); }).kind(), ErrorKind::Io);
    EXPECT_EQ(catch_error([&] { save_import_map(vault.path(), map); }).kind(), ErrorKind::Io);
}
