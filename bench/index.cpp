// Index rebuild of generated vaults (1k and 10k notes) next to a baseline that bulk-inserts the
// same rows into the same schema in one transaction through the raw SQLite API, and the save of
// one note in the 10k vault.
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vault_gen.hpp"

namespace {

using quillery_core::Note;
using quillery_core::Vault;

// One generated vault, indexed once, kept for the whole run.
struct BenchVault {
    // Declared first and so destroyed last: the vault is closed before its folder goes away.
    quillery_bench::TempDir dir;
    std::vector<Note> notes;
    std::unique_ptr<Vault> vault;

    // The files have to exist before the vault is opened and indexed; the baseline later reads its
    // rows from the index filled here.
    explicit BenchVault(size_t count) {
        notes = quillery_bench::generate_vault(dir.path(), {count});
        vault = std::make_unique<Vault>(Vault::open(dir.path()));
        vault->rebuild_index();
    }
};

// A new map entry holds a null pointer, which marks a size not generated yet. Later calls with the
// same count get the same vault, so changes made by one benchmark are seen by the next.
BenchVault& bench_vault(size_t count) {
    static std::map<size_t, std::unique_ptr<BenchVault>> vaults;
    auto& slot = vaults[count];
    if (!slot) slot = std::make_unique<BenchVault>(count);
    return *slot;
}

// Three codes count as success because prepare and exec return SQLITE_OK while a step returns
// SQLITE_ROW or SQLITE_DONE. Anything else ends the process, so no timing comes from a failed
// statement.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The rows the rebuild wrote, read back as text (NULL kept as a null pointer flag).
struct Rows {
    int columns = 0;
    std::vector<std::vector<std::optional<std::string>>> values;
};

Rows read_rows(sqlite3* db, const char* sql) {
    Rows rows;
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    rows.columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        for (int c = 0; c < rows.columns; ++c) {
            // NULL is tested first because sqlite3_column_text gives a null pointer for it, from
            // which no string can be built. Other values are copied, since SQLite's buffer is only
            // valid until the next step.
            if (sqlite3_column_type(st, c) == SQLITE_NULL) row.push_back(std::nullopt);
            else row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
        }
        rows.values.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

// One prepared statement serves all rows, so the SQL is parsed once per call. `int_column` is the
// zero-based column to bind as an integer; the default of -1 matches none, leaving every non-null
// value bound as text.
void insert_rows(sqlite3* db, const char* sql, const Rows& rows, int int_column = -1) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    for (const auto& row : rows.values) {
        for (int c = 0; c < rows.columns; ++c) {
            // SQLite numbers parameters from 1, hence c + 1. SQLITE_STATIC makes it use the string
            // without copying, which holds because `rows` outlives the statement.
            if (!row[c]) sqlite3_bind_null(st, c + 1);
            else if (c == int_column) sqlite3_bind_int(st, c + 1, std::atoi(row[c]->c_str()));
            else sqlite3_bind_text(st, c + 1, row[c]->data(), static_cast<int>(row[c]->size()), SQLITE_STATIC);
        }
        check(sqlite3_step(st), db);
        // A reset is needed before the next row can be bound. It keeps old bindings, but every
        // parameter is bound again for each row, NULLs included.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

void BM_Rebuild(benchmark::State& state) {
    auto& bv = bench_vault(static_cast<size_t>(state.range(0)));
    for (auto _ : state) bv.vault->rebuild_index();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// range(1) == 1: every iteration starts from the filled index and clears it first, as a rebuild
// does; 0: every iteration starts from an empty schema (clearing not timed).
void BM_BaselineBulkInsert(benchmark::State& state) {
    auto& bv = bench_vault(static_cast<size_t>(state.range(0)));
    // The handle belongs to the vault's connection, so it is only read from here and not closed.
    sqlite3* src = bv.vault->conn.getHandle();
    // All rows are read into memory before the loop, so the baseline's time holds no reading or
    // parsing of notes.
    Rows files = read_rows(src, "SELECT id, path, title, tags_json, metas_json, workspace_id, updated_at, deleted_at "
                                "FROM note_files");
    Rows fts = read_rows(src, "SELECT note_id, title, body FROM notes_fts");
    Rows links = read_rows(src, "SELECT id, source_id, target_id, target_title, link_type, unresolved FROM links");

    quillery_bench::TempDir dir;
    sqlite3* db = nullptr;
    check(sqlite3_open((dir.path() / "baseline.db").c_str(), &db), db);
    check(sqlite3_exec(db, quillery_core::index::PRAGMAS_SQL, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, quillery_core::index::SCHEMA_SQL, nullptr, nullptr, nullptr), db);
    const bool clear_in_loop = state.range(1) == 1;
    auto insert_all = [&] {
        insert_rows(db,
                    "INSERT INTO note_files (id, path, title, tags_json, metas_json, workspace_id, updated_at, "
                    "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    files);
        insert_rows(db, "INSERT INTO notes_fts (note_id, title, body) VALUES (?1, ?2, ?3)", fts);
        // The 5 is the zero-based position of `unresolved`, which is bound as an integer.
        insert_rows(db,
                    "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    links, 5);
    };
    auto fill = [&] {
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        insert_all();
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    };
    if (clear_in_loop) fill();  // the first iteration clears a full index too
    for (auto _ : state) {
        if (!clear_in_loop) {
            state.PauseTiming();
            // Empties what the previous iteration inserted; on the first one the tables are
            // already empty.
            check(sqlite3_exec(db, "DELETE FROM notes_fts; DELETE FROM links; DELETE FROM note_files;", nullptr,
                               nullptr, nullptr),
                  db);
            state.ResumeTiming();
        }
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        // Clearing happens inside the transaction here, so deletes and inserts share one commit
        // and both are timed.
        if (clear_in_loop) {
            check(sqlite3_exec(db, "DELETE FROM notes_fts; DELETE FROM links; DELETE FROM note_files;", nullptr,
                               nullptr, nullptr),
                  db);
        }
        insert_all();
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // Both helpers finalize their statements, which sqlite3_close requires, and the file is closed
    // before `dir` is destroyed.
    sqlite3_close(db);
    // Items are notes, not rows: link and full-text rows add to the time but not to the count,
    // which keeps the rate comparable with BM_Rebuild.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One save without a title change: stamp, write the file whole, re-index.
void BM_WriteNote(benchmark::State& state) {
    auto& bv = bench_vault(static_cast<size_t>(state.range(0)));
    // Takes the note in the middle of the generated list, index 5000 of 10000, and reads it
    // through the vault before timing starts.
    Note note = bv.vault->read_note(bv.notes[bv.notes.size() / 2].frontmatter.id);
    size_t n = 0;
    for (auto _ : state) {
        // Adding a digit makes every save carry a changed body.
        note.body += std::to_string(n++ % 10);
        bv.vault->write_note(note);
    }
}

}  // namespace

BENCHMARK(BM_Rebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The pairs are note count and clearing mode, so each size runs both with and without the timed
// clearing.
BENCHMARK(BM_BaselineBulkInsert)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);
// Each repetition times a single save, so the reported aggregates describe the spread over 200
// separate saves. The function starts afresh each time, with `n` back at 0.
BENCHMARK(BM_WriteNote)->Arg(10000)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

