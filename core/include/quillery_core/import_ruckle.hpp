// Import of the ticket product's own notes (its SQLite database) into a vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace quillery_core {

struct Vault;

// Counters and error lines of one ticket-product import.
struct ImportReport {
    uint64_t imported = 0;  // notes created
    uint64_t updated = 0;   // notes replaced by a newer entry
    uint64_t skipped = 0;   // entries not newer than the vault's note, or whose note cannot be read
    uint64_t links = 0;     // link rows written into the vault index
    std::vector<std::string> errors;
};

// Copies the entries of the database's `quillery_entries` table into `vault` as notes with the
// entries' own ids (a newer `updated_at` replaces the vault's note), then upserts the rows of
// `quillery_links` whose source note is live into the vault index. The database is opened
// read-only and never created. Row-level problems become error lines. Throws QuilleryError (Db)
// when the database cannot be opened or its entries cannot be read at all; nothing is written
// then.
ImportReport import_ruckle_db(const std::filesystem::path& db_path, Vault& vault);

// The link phase of import_ruckle_db on an open ticket database.
void import_quillery_links(SQLite::Database& source, Vault& vault, ImportReport& report);

}  // namespace quillery_core
