// The index's rows as text, to hold the index a window or a command left against a rebuild's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/vault.hpp"
#include "vault_fixture.hpp"

namespace quillery_test {

// The index's live rows as text, to be compared with a rebuild's. A file without front matter
// gets a new id and time at every read, so they show as "*".
inline std::vector<std::string> index_rows(const quillery_core::Vault& vault) {
    std::map<std::string, std::string> shown;  // id -> as shown
    std::vector<std::string> rows;
    SQLite::Statement notes(vault.conn,
                            "SELECT id, path, title, tags_json, metas_json, updated_at FROM note_files WHERE "
                            "deleted_at IS NULL");
    while (notes.executeStep()) {
        const std::string id = notes.getColumn(0).getString(), path = notes.getColumn(1).getString();
        std::error_code ec;
        const bool made_up = !std::filesystem::is_regular_file(vault.root / path, ec) ||
                             !read_bytes(vault.root / path).starts_with("---");
        shown[id] = made_up ? "*" : id;
        // Its `updated` is made up at each read, too.
        rows.push_back("note " + shown[id] + " " + path + " " + notes.getColumn(2).getString() + " " +
                       notes.getColumn(3).getString() + notes.getColumn(4).getString() + " " +
                       (made_up ? "*" : notes.getColumn(5).getString()));
    }
    auto name = [&](const std::string& id) { return shown.count(id) ? shown[id] : "dead:" + id; };
    SQLite::Statement fts(vault.conn, "SELECT note_id, title, body FROM notes_fts");
    while (fts.executeStep())
        rows.push_back("fts " + name(fts.getColumn(0).getString()) + " " + fts.getColumn(1).getString() + " " +
                       fts.getColumn(2).getString());
    SQLite::Statement links(vault.conn,
                            "SELECT source_id, COALESCE(target_id, ''), COALESCE(target_title, ''), unresolved "
                            "FROM links JOIN note_files ON note_files.id = links.source_id AND deleted_at IS NULL");
    while (links.executeStep())
        rows.push_back("link " + name(links.getColumn(0).getString()) + " " + links.getColumn(1).getString() + " " +
                       links.getColumn(2).getString() + " " + links.getColumn(3).getString());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The index as it is equals the index a rebuild makes of the same files.
inline void expect_index_as_rebuilt(quillery_core::Vault& vault) {
    const std::vector<std::string> kept = index_rows(vault);
    try {
        vault.rebuild_index();
    } catch (const quillery_core::QuilleryError&) {
        // A file that is no note (the rows that leave one) is passed over, as by the watcher.
    }
    EXPECT_EQ(kept, index_rows(vault));
}

}  // namespace quillery_test
