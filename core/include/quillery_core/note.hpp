// Notes and the note file format: a markdown file that begins with a YAML front matter block.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillery_core/file_write.hpp"

namespace quillery_core {

// How a scalar was written in the file. A Plain scalar whose text reads as null, a boolean or a
// number (such as 12, true, ~) is written back plain exactly as read; every other scalar is a
// text and is written with the quoting rules of the note format.
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// A YAML value of a front matter key the system does not interpret: a scalar with its text as
// written (quotes removed, escapes resolved), a list, or a map with text keys in written order.
struct YamlValue {
    enum class Kind { Scalar, Sequence, Mapping };
    Kind kind = Kind::Scalar;
    std::string text;                                       // Scalar only
    ScalarStyle style = ScalarStyle::Plain;                 // Scalar only
    std::vector<YamlValue> items;                           // Sequence only
    std::vector<std::pair<std::string, YamlValue>> entries;  // Mapping only

    // Declared here, defined out of line: an inline default constructor makes clang check the
    // recursive pair type above while YamlValue is still incomplete.
    YamlValue();
    YamlValue(const YamlValue&);
    YamlValue(YamlValue&&) noexcept;
    YamlValue& operator=(const YamlValue&);
    YamlValue& operator=(YamlValue&&) noexcept;
    ~YamlValue();

    // A text scalar (always written as text, quoted where needed).
    static YamlValue string(std::string text);
    // A plain scalar taken as written (null, boolean or number when it reads as one).
    static YamlValue plain(std::string text);
    static YamlValue sequence(std::vector<YamlValue> items);
    static YamlValue mapping(std::vector<std::pair<std::string, YamlValue>> entries);

    // True for a plain scalar that reads as YAML null: empty, "~", "null", "Null", "NULL".
    bool is_null() const;

    // True for a scalar that is a text: every scalar except a plain one that reads as null, a
    // boolean or a number (those are written back exactly as read).
    bool is_text() const;

    // Equal values: same shape, same texts, and the same text-or-not reading of each scalar
    // (how a text was quoted in the file does not matter).
    bool operator==(const YamlValue& other) const;
};

// The front matter of a note, fields in the order they are written.
struct NoteFrontmatter {
    std::string id;
    std::string title;
    std::vector<std::string> tags;
    std::map<std::string, std::string> metas;  // sorted by key, byte order
    std::optional<std::string> workspace_id;
    std::optional<std::string> created_at;     // RFC 3339
    std::string updated;                       // RFC 3339
    std::map<std::string, YamlValue> extra;    // every other top-level key, sorted by key

    bool operator==(const NoteFrontmatter&) const = default;
};

struct Note {
    std::filesystem::path path;  // empty until read from or placed at a file
    NoteFrontmatter frontmatter;
    std::string body;            // the markdown after the front matter, exactly as stored

    // A new note: new id, the title unchanged, tags from the title's hashtags, no metas,
    // created_at and updated both now (one clock reading), empty path. Never fails.
    static Note new_note(std::string_view title, std::string_view body);

    // Parses the text of a note file; `path` becomes the note's path. Text without front matter
    // (or with a blank one) gets defaults: new id, title "Untitled", times now. Throws
    // QuilleryError: Message "unclosed frontmatter", or Yaml for invalid YAML, a missing or
    // duplicate key, or a value of the wrong shape.
    static Note parse(std::string_view text, std::filesystem::path path);

    // Reads and parses the file at `path`. Throws QuilleryError: Io when the file cannot be read
    // or is not UTF-8, otherwise as parse().
    static Note read(const std::filesystem::path& path);

    // The file text: "---\n", the front matter YAML, "---\n", the body. Never fails: when the
    // front matter cannot be rendered (text that is not UTF-8) the YAML part is empty; write()
    // refuses such a note instead.
    std::string serialize() const;

    // The file text as serialize() gives it, but throws QuilleryError (Yaml) when the front
    // matter cannot be rendered and (Message) when the body is not UTF-8, instead of producing
    // a file that loses the front matter or cannot be read back.
    std::string serialize_checked() const;

    // Writes the file whole at `path` (parent folders created, temporary file in the same folder
    // renamed over the target). Throws QuilleryError: Message "note path not set" for an empty
    // path, as serialize_checked() for unrenderable content, Io for file failures. On failure
    // the previous file is left unchanged. Returns the stamp of the file as written
    // (WholeFileWriter::written). `seen`: the file must still be as the caller saw it right
    // before it is replaced, else TargetChanged (a save never replaces a write it has not seen).
    std::optional<FileStamp> write(const SeenTarget* seen = nullptr) const;

    // True when some tag is "term" ignoring ASCII case (tags_include_term).
    bool has_term_tag() const;

    // Sets `updated` to the current time (now_rfc3339()).
    void touch_updated();

    bool operator==(const Note&) const = default;
};


// Reads a whole file as UTF-8 text. Throws QuilleryError: Io with the OS error when it cannot be
// read, Io "stream did not contain valid UTF-8" when it is not UTF-8.
std::string read_text_file(const std::filesystem::path& path);

// A time as RFC 3339 text in UTC: offset written "+00:00", fractional seconds printed only as far
// as they are non-zero in groups of three digits (none, 3, 6 or 9).
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// The current time from the system clock as format_rfc3339 writes it.
std::string now_rfc3339();

// Reads a front matter YAML text (the lines between the "---" markers). Throws QuilleryError
// (Yaml) as Note::parse does.
NoteFrontmatter parse_frontmatter_yaml(std::string_view yaml);

}  // namespace quillery_core
