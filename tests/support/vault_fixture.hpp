// A temporary vault for the vault and index tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"
#include "temp_home.hpp"

namespace quillery_test {

// A note file's text with the given front matter fields and body.
inline std::string note_text(const std::string& id, const std::string& title, const std::string& body,
                             const std::string& updated = "2025-01-01T00:00:00+00:00") {
    return "---\nid: " + id + "\ntitle: " + title + "\ntags: []\nmetas: {}\nupdated: " + updated + "\n---\n" + body;
}

// The display text of the QuilleryError that `fn` throws, or "<no error>".
template <typename Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const quillery_core::QuilleryError& e) {
        return e.what();
    }
    return "<no error>";
}

// The first column of the first row of `sql` on the vault's index, as a number.
inline int64_t count(const quillery_core::Vault& v, const std::string& sql) {
    SQLite::Statement st(v.conn, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

struct TempVault {
    TempHome home;
    std::filesystem::path root = home.path() / "vault";
    quillery_core::Vault vault = quillery_core::Vault::create(root);

    // Writes a note file at notes/<rel> (without indexing it).
    std::filesystem::path put(const std::string& rel, const std::string& text) {
        auto path = root / "notes" / rel;
        write_bytes(path, text);
        return path;
    }
    // Writes and indexes a note through the vault.
    quillery_core::Note add(const std::string& id, const std::string& title, const std::string& body,
                            const std::string& folder = "") {
        quillery_core::Note note;
        note.frontmatter.id = id;
        note.frontmatter.title = title;
        note.body = body;
        note.path = vault.note_path_in_folder(folder, id);
        vault.write_note(note);
        return note;
    }
    std::string file(const std::string& rel) const { return read_bytes(root / "notes" / rel); }
    bool has(const std::string& rel) const { return std::filesystem::exists(root / "notes" / rel); }
};

}  // namespace quillery_test
