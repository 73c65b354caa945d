/*
 * Tests the whole life of a note file: new ids and times, splitting front matter from body,
 * reading YAML, writing it back, and replacing the file on disk. Reading and writing are checked
 * against each other, since a note that is read and saved must keep its values, and text in the
 * writer's own layout must come back byte for byte. Failures arrive as `QuilleryError`, whose kind
 * tells structural, YAML and file errors apart. Tests that touch the disk use a temporary
 * directory of their own.
 */
#include "quillery_core/note.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

using namespace quillery_core;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Binary mode keeps line ends as they are, so contents can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes bytes without going through `Note`, so a test can place invalid UTF-8 or broken front
// matter. The stream closes on return, so the text is in the file before the next read.
void write_raw(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the six X characters in the buffer itself, so it needs a writable
        // string and `dir` may only be set afterwards. If it fails, the ASSERT ends the setup and
        // the test body does not run.
        std::string tmpl = (fs::temp_directory_path() / "quillery-note-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Runs `f` and returns the QuilleryError it throws (fails the test when it throws nothing).
template <class F>
QuilleryError error_of(F&& f) {
    try {
        f();
    } catch (const QuilleryError& e) {
        return e;
    }
    // ASSERT and FAIL need a function returning void, so a non-fatal failure is recorded and a
    // dummy error returned. Exceptions of other types pass through and the test framework reports
    // them.
    ADD_FAILURE() << "no error thrown";
    return QuilleryError(ErrorKind::Message, "");
}

// The fraction has three, six or nine digits or is absent, and UTC is written as +00:00, not as Z.
const std::regex rfc3339_utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
const std::regex id_form("[a-z][0-9a-z]{23}");

// The id and time are fixed, so the serialized text can be compared as a whole. Path, tags and
// creation time stay unset; tests add what they need.
Note sample(std::string title = "T") {
    Note n;
    n.frontmatter.id = "a1b2c3d4e5f6g7h8i9j0k1l2";
    n.frontmatter.title = std::move(title);
    n.frontmatter.updated = "2025-03-04T09:15:27+00:00";
    return n;
}

}  // namespace

TEST(NoteIds, FormAndUniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string id = new_id();
        ASSERT_TRUE(std::regex_match(id, id_form)) << id;
        // `insert` reports false for an id seen before, so one repeat ends the test.
        ASSERT_TRUE(seen.insert(id).second) << id;
    }
}

TEST(NoteTimes, FractionInGroupsOfThree) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2025} / 3 / 4} + hours{9} + minutes{15} + seconds{27};
    // The shortest group that loses nothing is used, and zeros inside it stay: 512340000 ns needs
    // six digits and becomes .512340, while one more nanosecond needs nine.
    const std::pair<nanoseconds, std::string> cases[] = {
        {nanoseconds{0}, "2025-03-04T09:15:27+00:00"},
        {nanoseconds{512000000}, "2025-03-04T09:15:27.512+00:00"},
        {nanoseconds{512340000}, "2025-03-04T09:15:27.512340+00:00"},
        {nanoseconds{512340001}, "2025-03-04T09:15:27.512340001+00:00"},
        {nanoseconds{1000}, "2025-03-04T09:15:27.000001+00:00"},
    };
    for (const auto& [frac, want] : cases) {
        // The cast cuts to the system clock's tick. The nine-digit row therefore needs a clock
        // that counts nanoseconds.
        EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(base + frac)), want);
    }
    EXPECT_TRUE(std::regex_match(now_rfc3339(), rfc3339_utc));
}

TEST(NoteNew, FieldsFromTitle) {
    Note n = Note::new_note("Idea #Work #ideas", "body");
    EXPECT_TRUE(std::regex_match(n.frontmatter.id, id_form));
    EXPECT_EQ(n.frontmatter.title, "Idea #Work #ideas");
    EXPECT_EQ(n.frontmatter.tags, (Strings{"Work", "ideas"}));
    EXPECT_TRUE(n.frontmatter.metas.empty());
    EXPECT_EQ(n.frontmatter.workspace_id, std::nullopt);
    ASSERT_TRUE(n.frontmatter.created_at);
    // A new note carries the same timestamp in both fields, so an unedited note can be recognised
    // by their equality.
    EXPECT_EQ(*n.frontmatter.created_at, n.frontmatter.updated);
    EXPECT_TRUE(std::regex_match(n.frontmatter.updated, rfc3339_utc));
    EXPECT_TRUE(n.path.empty());
    EXPECT_EQ(n.body, "body");

    std::string text = n.serialize();
    // The id and times differ on each run, so only the stretch between them is compared.
    EXPECT_NE(text.find("\ntitle: 'Idea #Work #ideas'\ntags:\n- Work\n- ideas\nmetas: {}\n"), std::string::npos) << text;
    // A note without tags is written with its title's hashtags.
    n.frontmatter.tags.clear();
    EXPECT_EQ(n.serialize(), text);
}

TEST(NoteParse, FrontMatterBoundaries) {
    struct Case {
        std::string text;
        bool defaults;  // no or blank front matter
        std::string body;
    };
    const std::string fm = "---\nid: x\ntitle: T\nupdated: u\n---";
    // Blank space before the opening fence is skipped, but without front matter the text stays
    // whole, leading newlines included. After the closing three dashes exactly one newline is
    // consumed: "\n\nBody" leaves "\nBody". Anything else behind the dashes, even a fourth dash or
    // a space, belongs to the body.
    const Case cases[] = {
        {"---\n---\nHello", true, "Hello"},
        {"Hello", true, "Hello"},
        {"--", true, "--"},
        {"  \n---\n  \n---\nB", true, "B"},
        {"\n\nplain", true, "\n\nplain"},
        {fm + "\n\nBody", false, "\nBody"},
        {fm, false, ""},
        {fm + "\n", false, ""},
        {fm + "-\nx", false, "-\nx"},
        {fm + " \r\nx", false, " \r\nx"},
        {"\n \t" + fm + "\nB", false, "B"},
        {"\xEF\xBB\xBF" + fm + "\nB", false, "B"},  // one leading byte order mark is skipped
    };
    for (const auto& c : cases) {
        Note n = Note::parse(c.text, "p.md");
        EXPECT_EQ(n.body, c.body) << c.text;
        EXPECT_EQ(n.path, fs::path("p.md"));
        // Without front matter the parser makes up a new id and takes the current time, so just
        // their form can be checked. Parsing such text twice gives two different ids.
        if (c.defaults) {
            EXPECT_EQ(n.frontmatter.title, "Untitled") << c.text;
            EXPECT_TRUE(std::regex_match(n.frontmatter.id, id_form));
            EXPECT_TRUE(n.frontmatter.created_at.has_value());
            EXPECT_TRUE(std::regex_match(n.frontmatter.updated, rfc3339_utc));
        } else {
            EXPECT_EQ(n.frontmatter.id, "x") << c.text;
            EXPECT_EQ(n.frontmatter.updated, "u");
            // A creation time missing from existing front matter stays missing; it is not filled
            // in from `updated` or the clock.
            EXPECT_EQ(n.frontmatter.created_at, std::nullopt);
        }
    }
}

TEST(NoteParse, ScalarsReadAsWrittenText) {
    // Unquoted scalars keep their spelling: 0123 keeps its zero, and 2024 is a title, not a
    // number. What null means depends on the field: for the optional workspace and creation time
    // it is no value, but inside metas it is the text "null".
    Note n = Note::parse(
        "---\n"
        "id: 0123\n"
        "title: 2024\n"
        "tags: [true, 1.5, 'x y', Work]\n"
        "metas:\n  b: 3\n  a: \"q\"\n  c: null\n  d:\n"
        "workspace_id: ~\n"
        "created_at: null\n"
        "updated: 2025-03-04T09:15:27.512340+00:00\n"
        "---\n",
        "");
    const auto& fm = n.frontmatter;
    EXPECT_EQ(fm.id, "0123");
    EXPECT_EQ(fm.title, "2024");
    EXPECT_EQ(fm.tags, (Strings{"true", "1.5", "x y", "Work"}));
    EXPECT_EQ(fm.metas, (std::map<std::string, std::string>{{"a", "q"}, {"b", "3"}, {"c", "null"}, {"d", ""}}));
    EXPECT_EQ(fm.workspace_id, std::nullopt);
    EXPECT_EQ(fm.created_at, std::nullopt);
    EXPECT_EQ(fm.updated, "2025-03-04T09:15:27.512340+00:00");

    // A key with nothing behind it counts as empty for tags and metas. A quoted empty workspace id
    // is a value, unlike `~` above.
    Note empty = Note::parse("---\nid: i\ntitle: 'Sprint #plan'\ntags:\nmetas:\nupdated: u\nworkspace_id: ''\n---\n", "");
    EXPECT_EQ(empty.frontmatter.tags, Strings{"plan"});  // empty tags take the title's hashtags
    EXPECT_TRUE(empty.frontmatter.metas.empty());
    EXPECT_EQ(empty.frontmatter.workspace_id, "");

    Note listed = Note::parse("---\nid: i\ntitle: 'Sprint #plan'\ntags: []\nupdated: u\n---\n", "");
    EXPECT_EQ(listed.frontmatter.tags, Strings{"plan"});
}

TEST(NoteParse, Errors) {
    struct Case {
        std::string text;
        ErrorKind kind;
        std::string contains;
    };
    // Fence problems are of kind Message, and problems between the fences of kind Yaml. With
    // several fields missing, the first in the order id, title, updated is named. An empty
    // `contains` matches any message, so those rows check just the kind.
    const Case cases[] = {
        {"---", ErrorKind::Message, "unclosed frontmatter"},
        {"---\ntitle: x", ErrorKind::Message, "unclosed frontmatter"},
        {"---\nid: a\ntitle: b\n---", ErrorKind::Yaml, "missing field `updated`"},
        {"---\ntitle: b\nupdated: c\n---", ErrorKind::Yaml, "missing field `id`"},
        {"---\nupdated: c\n---", ErrorKind::Yaml, "missing field `id`"},
        {"---\nid: a\nid: b\ntitle: b\nupdated: c\n---", ErrorKind::Yaml, "duplicate field `id`"},
        {"---\nid: a\ntitle: [b]\nupdated: c\n---", ErrorKind::Yaml, "title"},
        {"---\nid: a\ntitle: b\ntags: x\nupdated: c\n---", ErrorKind::Yaml, "tags"},
        {"---\nid: a\ntitle: b\nmetas: [x]\nupdated: c\n---", ErrorKind::Yaml, "metas"},
        {"---\nid: a\ntitle: b\nmetas:\n  k: [1]\nupdated: c\n---", ErrorKind::Yaml, "metas"},
        {"---\n- a\n- b\n---", ErrorKind::Yaml, "mapping"},
        {"---\njust text\n---", ErrorKind::Yaml, "mapping"},
        {"---\nid: [unclosed\n---", ErrorKind::Yaml, "line"},
        {"---\nid: a\n\tbad: tab\n---", ErrorKind::Yaml, ""},
        {"---\nid: *nothing\n---", ErrorKind::Yaml, ""},
    };
    for (const auto& c : cases) {
        QuilleryError e = error_of([&] { Note::parse(c.text, ""); });
        EXPECT_EQ(e.kind(), c.kind) << c.text << " -> " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.contains), std::string::npos) << c.text << " -> " << e.what();
    }
    // These two compare the full text: a Message error stands bare, while a Yaml error gets a
    // prefix.
    EXPECT_EQ(std::string(error_of([] { Note::parse("---", ""); }).what()), "unclosed frontmatter");
    EXPECT_EQ(std::string(error_of([] { Note::parse("---\nid: a\ntitle: b\n---", ""); }).what()),
              "YAML error: missing field `updated`");
}

// Aliases copy their anchor's value: a small file must not expand without bound.
TEST(NoteParse, AliasExpansionIsBounded) {
    // 2001 references to a 100,000-byte value would grow a file of roughly 108 KB to about 200 MB.
    std::string many_refs;
    for (int i = 0; i < 2000; ++i) many_refs += "*a, ";
    const std::string big = "---\nid: x\ntitle: T\nupdated: u\nbig: &a '" + std::string(100000, 'x') +
                            "'\nrefs: [" + many_refs + "*a]\n---\n";
    QuilleryError e = error_of([&] { Note::parse(big, ""); });
    EXPECT_EQ(std::string(e.what()), "YAML error: too many alias expansions");

    // Nested anchors copy the inner value once per level.
    std::string nested = "---\nid: x\ntitle: T\nupdated: u\ndeep: ";
    // No alias is used here; the anchors alone cause the growth. Forty of them around a 1 MiB text
    // would mean some 40 MiB of stored copies.
    for (int i = 0; i < 40; ++i) nested += "&a" + std::to_string(i) + " [";
    nested += "'" + std::string(1 << 20, 'y') + "'" + std::string(40, ']') + "\n---\n";
    EXPECT_EQ(std::string(error_of([&] { Note::parse(nested, ""); }).what()), "YAML error: too many alias expansions");

    // The limit must not catch ordinary use: one short alias reads normally, and the unknown key
    // keeps the copied value in `extra`.
    Note small = Note::parse("---\nid: x\ntitle: &t T\nupdated: u\nsame: *t\n---\n", "");
    EXPECT_EQ(small.frontmatter.extra.at("same"), YamlValue::string("T"));

    // An alias nests as deep as its anchor: a copy placed deep down must not make a front matter
    // that reads but whose written form no longer does.
    auto nest = [](int levels, const std::string& inner) {
        return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
    };
    const std::string head = "---\nid: x\ntitle: T\nupdated: u\n";
    // The alias puts 150 levels beneath 150 more, 300 in all, although neither line shows more
    // than 150. The case below comes to 199 and must pass.
    const std::string too_deep = head + "a: &a " + nest(150, "x") + "\nb: " + nest(150, "*a") + "\n---\n";
    EXPECT_EQ(std::string(error_of([&] { Note::parse(too_deep, ""); }).what()),
              "YAML error: front matter nested too deeply");
    const std::string deep_enough = head + "a: &a " + nest(100, "x") + "\nb: " + nest(99, "*a") + "\n---\n";
    Note deep = Note::parse(deep_enough, "");
    // The copy is written out in full, so reading it again proves that the accepted depth also
    // holds for the written form.
    EXPECT_EQ(Note::parse(deep.serialize(), "").frontmatter, deep.frontmatter);
}

// Each text value of the table is written as the title, then read back unchanged.
TEST(NoteSerialize, QuotingRules) {
    // Text stays plain when YAML would read the same string back. Single quotes guard text that
    // looks like another type or like syntax, and double quotes carry control characters as
    // escapes. Text with line breaks becomes a block: "|-" for no final newline, "|" for one, "|+"
    // for more. A digit, as in "|2-", gives the indentation when the first line with text starts
    // with spaces. Lines starting with a tab and text of newlines alone fall back to double
    // quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"plain words", "plain words"},
        {"RUK-288", "RUK-288"},
        {"rolling:+7d", "rolling:+7d"},
        {"2025-03-04T09:15:27.512340+00:00", "2025-03-04T09:15:27.512340+00:00"},
        {"Grüße 😀 日本", "Grüße 😀 日本"},
        {"a#b", "a#b"},
        {"-x", "-x"},
        {"key:value", "key:value"},
        {"", "''"},
        {"true", "'true'"},
        {"False", "'False'"},
        {"yes", "'yes'"},
        {"12", "'12'"},
        {"-12", "'-12'"},
        {"1.5", "'1.5'"},
        {"1e3", "'1e3'"},
        {".inf", "'.inf'"},
        {"0x1F", "'0x1F'"},
        {"0123", "'0123'"},
        {"null", "'null'"},
        {"~", "'~'"},
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"#tag", "'#tag'"},
        {"Idea #Work #ideas", "'Idea #Work #ideas'"},
        {",a", "',a'"}, {"[a", "'[a'"}, {"]a", "']a'"}, {"{a", "'{a'"}, {"}a", "'}a'"},
        {"&a", "'&a'"}, {"*a", "'*a'"}, {"!a", "'!a'"}, {"|a", "'|a'"}, {">a", "'>a'"},
        {"%a", "'%a'"}, {"@a", "'@a'"}, {"`a", "'`a'"},
        {"'quoted'", "'''quoted'''"},
        {"\"dq\"", "'\"dq\"'"},
        {"it's", "it's"},
        {"- item", "'- item'"}, {"-", "'-'"}, {"? q", "'? q'"}, {"?", "'?'"}, {": c", "': c'"}, {":", "':'"},
        {"---x", "'---x'"}, {"...x", "'...x'"},
        {"a: b", "'a: b'"}, {"a #b", "'a #b'"}, {"ends:", "'ends:'"},
        {"tab\there", "\"tab\\there\""},
        {"bell\x07", "\"bell\\a\""},
        {"nul" + std::string(1, '\0'), "\"nul\\0\""},
        {"cr\rx", "\"cr\\rx\""},
        {"del\x7f", "\"del\\x7F\""},
        {"nel\u0085", "\"nel\\N\""},
        {"ls\u2028", "\"ls\\L\""},
        {"bom\ufeff", "\"bom\\uFEFF\""},
        {"q\"\\\x01", "\"q\\\"\\\\\\x01\""},
        {"line\nbreak", "|-\n  line\n  break"},
        {"one\n", "|\n  one"},
        {"two\n\n", "|+\n  two\n"},
        {"gap\n\nx", "|-\n  gap\n\n  x"},
        {"\nlead", "|-\n\n  lead"},
        {"  indented\nx", "|2-\n    indented\n  x"},
        {"\n  lead\n", "|2\n\n    lead"},
        {" \n\n", "|2+\n   \n"},
        {"\ttab\nx", "\"\\ttab\\nx\""},
        {"x\n\ttab", "\"x\\n\\ttab\""},
        {"x \n  \ny", "|-\n  x \n    \n  y"},
        {"\n", "\"\\n\""},
        {"\n\n", "\"\\n\\n\""},
        {"x\n\x01", "\"x\\n\\x01\""},
    };
    for (const auto& [title, written] : cases) {
        Note n = sample(title);
        // With no tags set, the writer would take them from hashtags in the title, and the row
        // "Idea #Work #ideas" would get a different tag list.
        n.frontmatter.tags = {"t"};
        std::string text = n.serialize();
        // The newline before `tags:` also ends a block scalar, so the table leaves it out. "one\n"
        // is listed as "|\n  one" and gets its last newline here.
        std::string want = "---\nid: a1b2c3d4e5f6g7h8i9j0k1l2\ntitle: " + written +
                           "\ntags:\n- t\nmetas: {}\nupdated: 2025-03-04T09:15:27+00:00\n---\n";
        EXPECT_EQ(text, want) << "title: [" << title << "]";
        Note back = Note::parse(text, "");
        EXPECT_EQ(back.frontmatter.title, title) << text;
        // Writing what was just read must change nothing, or each save would alter the file a
        // little more.
        EXPECT_EQ(back.serialize(), text);
    }
}

TEST(NoteSerialize, LayoutOfAllKeys) {
    Note n = sample("Ünïcode title");
    n.frontmatter.tags = {"Work", "two words"};
    // Metas are written sorted by key, not in the order given here. The key `n` gets quotes
    // because YAML 1.1 readers take it for a boolean, and "12" because it would read as a number.
    n.frontmatter.metas = {{"zeta", "RUK-288"}, {"due", "rolling:+7d"}, {"n", "12"}};
    n.frontmatter.workspace_id = "ws";
    n.frontmatter.created_at = "2025-01-01T00:00:00.5+00:00";
    // A plain value is written without quotes and so keeps its number or boolean look; a string
    // value is quoted where plain text would be misread. Unknown keys follow the known ones in
    // sorted order, so `zz` comes last although it is set first.
    n.frontmatter.extra["zz"] = YamlValue::plain("12");
    n.frontmatter.extra["color"] = YamlValue::string("blue");
    n.frontmatter.extra["list"] = YamlValue::sequence({YamlValue::string("a"), YamlValue::mapping({{"k", YamlValue::plain("true")}, {"m", YamlValue::string("")}})});
    // Unlike the top level of `extra`, a nested mapping keeps the order of its entries: b, a, e.
    // An empty plain value is written as the bare key.
    n.frontmatter.extra["map"] = YamlValue::mapping({{"b", YamlValue::sequence({YamlValue::plain("1")})}, {"a", YamlValue::mapping({})}, {"e", YamlValue::plain("")}});
    n.body = "Body\n";
    EXPECT_EQ(n.serialize(),
              "---\n"
              "id: a1b2c3d4e5f6g7h8i9j0k1l2\n"
              "title: Ünïcode title\n"
              "tags:\n- Work\n- two words\n"
              "metas:\n  due: rolling:+7d\n  'n': '12'\n  zeta: RUK-288\n"
              "workspace_id: ws\n"
              "created_at: 2025-01-01T00:00:00.5+00:00\n"
              "updated: 2025-03-04T09:15:27+00:00\n"
              "color: blue\n"
              "list:\n- a\n- k: true\n  m: ''\n"
              "map:\n  b:\n  - 1\n  a: {}\n  e:\n"
              "zz: 12\n"
              "---\n"
              "Body\n");
}

// Files as the writer produces them come back byte for byte.
TEST(NoteSerialize, RoundTripIsByteIdentical) {
    // The samples cover places where a byte is easily lost: blank lines at the end of a kept
    // block, a body that itself begins with a fence, and blocks with an indentation digit inside
    // lists, where the digit counts from the parent's indentation.
    const std::string files[] = {
        "---\nid: a1b2c3d4e5f6g7h8i9j0k1l2\ntitle: 'Idea #Work #ideas'\ntags:\n- Work\n- ideas\nmetas: {}\n"
        "created_at: 2025-03-04T09:15:27.512340+00:00\nupdated: 2025-03-04T09:15:27.512340+00:00\n---\n",
        "---\nid: x\ntitle: 'Sprint #plan'\ntags:\n- plan\nmetas:\n  due: rolling:+7d\n  ticket: RUK-288\n"
        "workspace_id: ws1\nupdated: 2025-03-04T09:15:27+00:00\ncolor: blue\nsize: 3\n---\nHello\n\n[[Link]]\n",
        "---\nid: x\ntitle: Untitled\ntags: []\nmetas: {}\nupdated: u\n---\n",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\n---\n\nbody after a blank line",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\nkeep: |+\n  a\n\n---\nB",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\nclip: |\n  a\n---\nB",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\nstrip: |-\n  a\n  b\n---\nB",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\nnested:\n- - a\n  - b\n- k: |-\n    x\n    y\n  l:\n  - 1\n---\n",
        "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\n---\n---\nnot front matter\n---\n",
        "---\nid: x\ntitle: T\ntags:\n- |2-\n   a\n  b\nmetas:\n  k: |2+\n     lead\n\nupdated: u\n"
        "deep:\n  l:\n  - - |2\n       x\n  - m: |2-\n       y\n      z\n---\nB",
    };
    for (const auto& text : files) {
        Note n = Note::parse(text, "");
        EXPECT_EQ(n.serialize(), text);
    }
}

TEST(NoteSerialize, ReadWriteKeepsValuesNotLayout) {
    Note n = Note::parse(
        "---\n# a comment\ntitle: \"T\"\ncolor: blue\nid: x\nBeta: [1, 'two']\nupdated: u\n"
        "alpha: {k: v}\n---\nbody",
        "");
    // Comments, quotes that are not needed and the bracket forms are lost, while missing tags and
    // metas are written as empty. Known keys move to the front. The rest sort by byte, so `Beta`
    // comes before `alpha`.
    EXPECT_EQ(n.serialize(),
              "---\nid: x\ntitle: T\ntags: []\nmetas: {}\nupdated: u\nBeta:\n- 1\n- two\nalpha:\n  k: v\ncolor: blue\n---\nbody");
}

TEST(NoteSerialize, UnrenderableFrontMatter) {
    // The byte 0xFF cannot occur in UTF-8, so the title cannot be rendered. `serialize` still
    // returns text, but with empty front matter, which would lose the id and title if saved.
    // `serialize_checked` throws instead.
    Note n = sample("bad \xff title");
    n.body = "body";
    EXPECT_EQ(n.serialize(), "---\n---\nbody");
    EXPECT_EQ(error_of([&] { n.serialize_checked(); }).kind(), ErrorKind::Yaml);
    Note bad_body = sample("ok");
    // 0xC3 opens a two-byte character whose second byte is absent. An invalid body is reported as
    // Message, an invalid front matter as Yaml.
    bad_body.body = "\xc3";
    EXPECT_EQ(error_of([&] { bad_body.serialize_checked(); }).kind(), ErrorKind::Message);
}

TEST_F(TempDir, WriteAndReadBack) {
    Note n = Note::new_note("Hello #x", "text\n");
    // Neither `a` nor `b` exists yet, so the write has to create the parent directories.
    n.path = dir / "a" / "b" / "note.md";
    n.write();
    EXPECT_EQ(read_file(n.path), n.serialize());
    Note back = Note::read(n.path);
    EXPECT_EQ(back, n);
    // The note is replaced by a new file renamed over it, never rewritten in place: a second
    // name of the old file keeps the old text. No temporary files stay behind.
    fs::create_hard_link(n.path, dir / "old-name");
    const std::string old_text = read_file(n.path);
    n.body = "changed";
    n.write();
    EXPECT_EQ(read_file(dir / "old-name"), old_text);
    EXPECT_EQ(Note::read(n.path).body, "changed");
    size_t files = 0;
    // The second name lies in `dir`, outside the directory counted here, so a count above one
    // would mean a leftover temporary file.
    for (const auto& e : fs::directory_iterator(n.path.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A file name that nearly fills the limit still leaves room for the temporary name.
    n.path = dir / (std::string(250, 'n') + ".md");
    n.write();
    EXPECT_EQ(read_file(n.path), n.serialize());
}

TEST_F(TempDir, OneLeadingByteOrderMarkIsSkippedAndNotWrittenBack) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string head = "---\nid: bom00001\ntitle: Marked\ntags: [a]\nmetas:\n  due: soon\nupdated: "
                             "2025-01-01T00:00:00+00:00\ncolor: blue\n---\n";
    struct Case {
        const char* what;
        std::string text;
        bool front_matter;  // read as this note with its keys
        std::string body;
    };
    // A skipped mark may be followed by blank space before the fence. With two marks, the second
    // stands before the dashes, so no front matter is seen and the whole head becomes body text.
    const std::vector<Case> cases = {
        {"mark before front matter", bom + head + "body\n", true, "body\n"},
        {"mark, blank line, front matter", bom + "\n" + head + "body\n", true, "body\n"},
        {"mark before plain text", bom + "just text\n", false, "just text\n"},
        {"two marks: the second is text", bom + bom + head, false, bom + head},
        {"a mark later on is text", head + bom + "body", true, bom + "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "bom00001.md";
        write_raw(file, c.text);
        Note note = Note::read(file);
        // Reading from disk and parsing the same text must handle the mark alike.
        EXPECT_EQ(Note::parse(c.text, file).body, note.body);
        EXPECT_EQ(note.body, c.body);
        // A note without front matter gets a made-up id of 24 characters, which cannot equal this
        // 8-character one, so the comparison tells whether the keys were read.
        EXPECT_EQ(note.frontmatter.id == "bom00001", c.front_matter);
        if (!c.front_matter) continue;
        EXPECT_EQ(note.frontmatter.title, "Marked");
        EXPECT_EQ(note.frontmatter.tags, Strings{"a"});
        EXPECT_EQ(note.frontmatter.metas.at("due"), "soon");
        EXPECT_EQ(note.frontmatter.extra.count("color"), 1u);
        // The next save writes the note without the mark, its keys as they were.
        note.write();
        const std::string written = read_file(file);
        // Checking from the first byte shows that no mark was written in front of the fence.
        EXPECT_TRUE(written.starts_with("---\nid: bom00001\n")) << written;
        EXPECT_NE(written.find("color: blue\n"), std::string::npos) << written;
        EXPECT_EQ(Note::read(file), note);
    }
}

TEST_F(TempDir, WriteFailuresLeaveTheOldFile) {
    Note unset = sample();
    QuilleryError e = error_of([&] { unset.write(); });
    EXPECT_EQ(e.kind(), ErrorKind::Message);
    EXPECT_EQ(std::string(e.what()), "note path not set");

    fs::path p = dir / "n.md";
    write_raw(p, "old content");
    // The title fails to render, and the untouched file shows that the text is produced before the
    // old content is replaced.
    Note bad = sample("bad \xff");
    bad.path = p;
    EXPECT_EQ(error_of([&] { bad.write(); }).kind(), ErrorKind::Yaml);
    EXPECT_EQ(read_file(p), "old content");

    write_raw(dir / "file", "x");
    Note blocked = sample();
    // No directory can be made where a regular file stands, so the write fails with an Io error.
    blocked.path = dir / "file" / "n.md";  // parent is a file
    EXPECT_EQ(error_of([&] { blocked.write(); }).kind(), ErrorKind::Io);
}

TEST_F(TempDir, ReadErrors) {
    // The message carries the system's own text and error number 2, which is the code for a
    // missing file.
    QuilleryError missing = error_of([&] { Note::read(dir / "missing.md"); });
    EXPECT_EQ(missing.kind(), ErrorKind::Io);
    EXPECT_EQ(std::string(missing.what()), "IO error: No such file or directory (os error 2)");

    // The front matter is complete, but the byte 0xFF makes the file invalid UTF-8. This counts as
    // a read error of kind Io, not as a YAML error.
    write_raw(dir / "bin.md", "---\nid: x\ntitle: \xff\nupdated: u\n---\n");
    QuilleryError invalid = error_of([&] { Note::read(dir / "bin.md"); });
    EXPECT_EQ(invalid.kind(), ErrorKind::Io);
    EXPECT_EQ(std::string(invalid.what()), "IO error: stream did not contain valid UTF-8");

    EXPECT_EQ(error_of([&] { Note::read(dir); }).kind(), ErrorKind::Io);
    // A pipe in a note's place is an error at once, not a reader waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { Note::read(dir / "pipe.md"); }).kind(), ErrorKind::Io);

    write_raw(dir / "open.md", "---\ntitle: x\n");
    // Parse errors pass through `read` as they are, without a file name or the "IO error:" prefix.
    EXPECT_EQ(std::string(error_of([&] { Note::read(dir / "open.md"); }).what()), "unclosed frontmatter");
}

TEST(NoteTags, TermTagAndTouch) {
    Note n = sample();
    // The tag is compared as a whole and without regard to case: "TERM" counts, "terms" does not.
    n.frontmatter.tags = {"x", "TERM"};
    EXPECT_TRUE(n.has_term_tag());
    n.frontmatter.tags = {"terms"};
    EXPECT_FALSE(n.has_term_tag());
    n.touch_updated();
    EXPECT_TRUE(std::regex_match(n.frontmatter.updated, rfc3339_utc));
}
