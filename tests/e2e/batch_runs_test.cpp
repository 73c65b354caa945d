// The commands that write many notes at once (the folder imports, `links hygiene --fix`): a
// locked index stops them before their first note, and what a stopped one left in notes/ is gone
// after the next command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <SQLiteCpp/Database.h>

#include "harness.hpp"

#include "quillery_core/file_write.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"

using quillery_core::Note;
using quillery_core::Vault;
using quillery_e2e::read_file;
using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
namespace fs = std::filesystem;

namespace {

// Two mangled notes and a clean one; the vault is closed afterwards.
void make_mangled_vault(const fs::path& root) {
    Vault vault = Vault::create(root);
    for (const auto& [title, body] : std::vector<std::pair<std::string, std::string>>{
             {"Alpha", "target\n"}, {"Twice", "See [[[[Alpha]]]] and [[[Beta]]]\n"}, {"Once", "[[ [Alpha] ]]\n"}}) {
        Note note = Note::new_note(title, body);
        vault.write_note(note);
    }
}

// A source folder of a few linked notes under ~/src.
void make_source(const Sandbox& box, const std::string& edit = "") {
    for (int i = 0; i < 6; ++i) {
        quillery_e2e::write_file(box.home() / "src" / ("Area" + std::to_string(i % 2)) / ("N" + std::to_string(i) + ".md"),
                                 "---\ntitle: Note " + std::to_string(i) + "\n---\nLinks to [[Note " +
                                     std::to_string((i + 1) % 6) + "]]." + edit + "\n");
    }
}

// Every file under notes/ (hidden ones included) with its bytes.
std::vector<std::string> notes_snapshot(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root / "notes"))
        if (e.is_regular_file()) files.push_back(e.path().string() + ":" + read_file(e.path()));
    std::sort(files.begin(), files.end());
    return files;
}

size_t batch_temp_files(const fs::path& root) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "notes"))
        n += quillery_core::is_batch_temp_file_name(e.path().filename().string()) ? 1 : 0;
    return n;
}

const std::vector<std::string> kImport = {"import-obsidian", "--src", "~/src", "--vault", "~/v"};
const std::vector<std::string> kHygiene = {"links", "hygiene", "--vault", "~/v", "--fix"};

// The test's own bound on each run: far above the index's busy wait, scaled for a slow machine.
std::chrono::milliseconds bound() {
    return std::chrono::milliseconds(static_cast<long long>(10'000 * quillery_test::wait_scale()));
}

}  // namespace

TEST(BatchRuns, ALockedIndexEndsTheRunBeforeItWritesANote) {
    struct Vaults {
        const char* what;
        std::function<void(const Sandbox&)> make;  // the vault at ~/v, closed, and the source
        std::vector<std::string> args;
    };
    const Vaults vaults[] = {
        {"import into a new vault",
         [](const Sandbox& box) {
             make_source(box);
             ASSERT_EQ(box.run({"init", "~/v"}).status, 0);
         },
         kImport},
        {"import into an existing vault",
         [](const Sandbox& box) {
             make_source(box);
             ASSERT_EQ(box.run(kImport).status, 0);
             make_source(box, " Edited.");  // every note would be written again
         },
         kImport},
        {"links hygiene --fix", [](const Sandbox& box) { make_mangled_vault(box.home() / "v"); }, kHygiene},
    };
    // Another connection's exclusive transaction: in the first row readers still read, in the
    // second (exclusive locking) they wait as well.
    const std::pair<const char*, const char*> holders[] = {
        {"exclusive transaction", "BEGIN EXCLUSIVE; UPDATE app_state SET value = value;"},
        {"exclusive locking", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE app_state SET value = value;"},
    };
    for (const auto& [holder_what, holder_sql] : holders) {
        std::optional<std::string> other_error;  // what index-rebuild says beside the same lock
        for (const Vaults& v : vaults) {
            SCOPED_TRACE(std::string(v.what) + " / " + holder_what);
            Sandbox box;
            v.make(box);
            const fs::path root = box.home() / "v";
            const std::vector<std::string> before = notes_snapshot(root);
            const std::string map_before = read_file(root / ".ulvo-quillery" / "import-map.json");

            SQLite::Database holder((root / ".ulvo-quillery" / "index.db").string(), SQLite::OPEN_READWRITE);
            holder.exec(holder_sql);
            const RunResult r = box.run_within(v.args, bound());
            ASSERT_NE(r.status, -1) << "still running after the bound";
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r.err;
            if (!other_error) {
                const RunResult rebuild = box.run_within({"index-rebuild", "--vault", "~/v"}, bound());
                EXPECT_EQ(rebuild.status, 1);
                other_error = rebuild.err;
            }
            EXPECT_EQ(r.err, *other_error);
            EXPECT_EQ(notes_snapshot(root), before);
            EXPECT_EQ(read_file(root / ".ulvo-quillery" / "import-map.json"), map_before);
        }
    }
}

TEST(BatchRuns, WhatAStoppedBatchLeftIsGoneAfterTheNextCommand) {
    struct Run {
        const char* what;
        std::function<void(const Sandbox&)> make;
        std::vector<std::string> args;
    };
    const Run runs[] = {
        {"import",
         [](const Sandbox& box) {
             make_source(box);
             ASSERT_EQ(box.run(kImport).status, 0);
             make_source(box, " Edited.");
         },
         kImport},
        {"links hygiene --fix", [](const Sandbox& box) { make_mangled_vault(box.home() / "v"); }, kHygiene},
    };
    const std::vector<std::string> next_commands[] = {{}, {"search", "Alpha", "--vault", "~/v"}};
    for (const Run& run : runs) {
        for (const auto& next_args : next_commands) {
            const std::vector<std::string>& next = next_args.empty() ? run.args : next_args;
            SCOPED_TRACE(std::string(run.what) + " / then " + next[0]);
            Sandbox box;
            run.make(box);
            const fs::path root = box.home() / "v";
            // A save under way beside it: its file is younger than a minute and must stay.
            const fs::path saving = root / "notes" / quillery_core::note_temp_file_name("saving.md");
            quillery_e2e::write_file(saving, "half a note");

            const RunResult killed = box.run_within(run.args, quillery_test::wait_limit(),
                                                    {"ULVO_QUILLERY_KILL_AFTER_STAGING=1"});
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            ASSERT_GT(batch_temp_files(root), 0u) << "stopped after its temporary files were written";

            const RunResult after = box.run_within(next, quillery_test::wait_limit());
            EXPECT_EQ(after.status, 0) << after.err;
            EXPECT_EQ(batch_temp_files(root), 0u);
            EXPECT_TRUE(fs::exists(saving));
        }
    }
}
