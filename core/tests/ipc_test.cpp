/*
 * Pins down how a one-shot request travels: as compact JSON text, then as a file that the next
 * take reads and removes. The string tests compare the written text byte for byte, so a change in
 * key order or spacing fails them, and they list which inputs the parsers refuse. The file tests
 * do the same round trip on disk, through a vault's marker folder or the handoff file in the
 * config folder. Each file test builds its TempHome first, because the paths it checks lie under
 * that home.
 */
#include "quillery_core/ipc.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "temp_home.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace quillery_core::ipc;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::write_bytes;
namespace fs = std::filesystem;

TEST(IpcJson, WritesCompactTextInKeyOrder) {
    // Quotes, backslashes and newlines are escaped, while é and the emoji stay as raw UTF-8. An
    // empty query keeps its key.
    const std::pair<PendingAction, std::string> actions[] = {
        {PendingAction::summon(), R"({"action":"summon"})"},
        {PendingAction::open("abc"), R"({"action":"open","id":"abc"})"},
        {PendingAction::search("a \"b\" \\ \n é 🙂"), "{\"action\":\"search\",\"query\":\"a \\\"b\\\" \\\\ \\n é 🙂\"}"},
        {PendingAction::search(""), R"({"action":"search","query":""})"},
    };
    for (const auto& [action, text] : actions) EXPECT_EQ(action_to_json(action), text);
    // The braces and colon make 3, "action" and "summon" with their quotes 8 each: 19 in all. A
    // trailing newline would make it 20.
    EXPECT_EQ(action_to_json(PendingAction::summon()).size(), 19u);
    // The third member, the working folder, is left unset here. Its key is then left out of the
    // text, not written as null.
    EXPECT_EQ(handoff_to_json({"/v w", PendingAction::open("x")}),
              R"({"vault_path":"/v w","action":{"action":"open","id":"x"}})");
}

TEST(IpcJson, ReadsActionsStrictly) {
    const std::pair<std::string, std::optional<PendingAction>> cases[] = {
        {R"({"action":"summon"})", PendingAction::summon()},
        {" \n{ \"action\" : \"summon\" , \"extra\": [1, {\"x\": null}] }\n\t", PendingAction::summon()},
        {R"({"id":"abc","action":"open"})", PendingAction::open("abc")},
        {R"({"action":"search","query":""})", PendingAction::search("")},
        {R"({"action":"search","query":"a\u00e9"})", PendingAction::search("aé")},
        {R"({"action":"Open","id":"abc"})", std::nullopt},
        {R"({"action":"open"})", std::nullopt},
        {R"({"action":"open","id":7})", std::nullopt},
        {R"({"action":"open","id":null})", std::nullopt},
        {R"({"action":"search"})", std::nullopt},
        {R"({"action":"jump"})", std::nullopt},
        {R"({"action":null})", std::nullopt},
        {R"({"id":"abc"})", std::nullopt},
        {R"({"action":"summon","action":"summon"})", std::nullopt},
        {R"({"action":"summon","x":{"a":1,"a":2}})", std::nullopt},
        {R"({"action":"summon"}x)", std::nullopt},
        {R"({"action":"summon"}{})", std::nullopt},
        {R"({"action":"summon",})", std::nullopt},
        {R"(["action","summon"])", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
        {"\xEF\xBB\xBF{\"action\":\"summon\"}", std::nullopt},
        // Ids from outside become file names later: only one plain component passes.
        {R"({"action":"open","id":""})", std::nullopt},
        {R"({"action":"open","id":"../../etc/passwd"})", std::nullopt},
        {R"({"action":"open","id":"a/b"})", std::nullopt},
        {R"({"action":"open","id":".hidden"})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_action(text), expected) << text;
}

TEST(IpcJson, ReadsHandoffsStrictly) {
    // An empty vault_path is accepted, but a missing or null one is not. The nested action obeys
    // the same rules as a standalone one, so the id "a/b" invalidates the whole handoff.
    const std::pair<std::string, std::optional<PendingHandoff>> cases[] = {
        {R"({"vault_path":"/v","action":{"action":"summon"}})", PendingHandoff{"/v", PendingAction::summon()}},
        {R"({"action":{"action":"search","query":"q"},"vault_path":"","more":1})",
         PendingHandoff{"", PendingAction::search("q")}},
        {R"({"action":{"action":"summon"}})", std::nullopt},
        {R"({"vault_path":"/v"})", std::nullopt},
        {R"({"vault_path":null,"action":{"action":"summon"}})", std::nullopt},
        {R"({"vault_path":"/v","action":"summon"})", std::nullopt},
        {R"({"vault_path":"/v","action":{"action":"open","id":"a/b"}})", std::nullopt},
        {R"({"vault_path":"/v","vault_path":"/w","action":{"action":"summon"}})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_handoff(text), expected) << text;
    PendingHandoff h{"/a \"b\" ü", PendingAction::open("id1")};
    EXPECT_EQ(parse_handoff(handoff_to_json(h)), h);
}

TEST(IpcFiles, PendingActionIsTakenOnce) {
    TempHome home;
    const fs::path vault = home.path() / "vault";
    EXPECT_EQ(take_pending(vault), std::nullopt);
    EXPECT_FALSE(fs::exists(vault)) << "taking from nothing creates nothing";

    // The vault folder does not exist yet, so the write has to create it. The second write
    // replaces the first: there is one slot and no queue, and "first" is never delivered.
    write_pending(vault, PendingAction::open("first"));
    write_pending(vault, PendingAction::summon());
    const fs::path file = vault / ".ulvo-quillery" / "pending_action.json";
    EXPECT_EQ(pending_action_path(vault), file);
    EXPECT_EQ(read_bytes(file), R"({"action":"summon"})");
    EXPECT_EQ(take_pending(vault), PendingAction::summon());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(take_pending(vault), std::nullopt);
    // Only the target remains in the marker folder: no temporary files are left behind.
    EXPECT_TRUE(fs::is_empty(vault / ".ulvo-quillery"));
}

TEST(IpcFiles, InvalidOrTornFileIsConsumedButNonUtf8Stays) {
    TempHome home;
    const fs::path vault = home.path() / "vault";
    const fs::path file = pending_action_path(vault);
    // Cut off in mid-string, complete but with a mistyped id, and empty: each gives no action, yet
    // the file goes, so a bad request is not met again on every later take.
    for (const std::string& torn : {std::string(R"({"action":"op)"), std::string(R"({"action":"open","id":3})"), std::string()}) {
        write_bytes(file, torn);
        EXPECT_EQ(take_pending(vault), std::nullopt) << torn;
        EXPECT_FALSE(fs::exists(file)) << torn;
    }
    // A pipe in the file's place is no request, and taking it neither blocks nor removes it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A plain blocking open for reading would wait here for a writer that never comes, so a
    // regression shows up as a hang and not as a failed check.
    EXPECT_EQ(take_pending(vault), std::nullopt);
    EXPECT_TRUE(fs::is_fifo(file));
    // The pipe must go first: opening it for writing would wait for a reader.
    fs::remove(file);

    // The JSON is well formed apart from the byte 0xff, which never occurs in UTF-8, so the
    // encoding alone decides this case.
    write_bytes(file, "{\"action\":\"search\",\"query\":\"\xff\"}");
    EXPECT_EQ(take_pending(vault), std::nullopt);
    EXPECT_EQ(take_pending(vault), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
}

TEST(IpcFiles, ALinkPlantedInTheVaultIsReplacedNotWrittenThrough) {
    // A vault can come from someone else: its one-shot file may be a link to a file of ours
    // that no take removes (it is not UTF-8). Writing the request must not overwrite that file.
    TempHome home;
    const fs::path vault = home.path() / "vault";
    const fs::path victim = home.path() / "precious.bin";
    write_bytes(victim, "\xff\xfe keep me");
    // create_symlink makes no parent folders, so the marker folder has to exist before the link.
    fs::create_directories(vault / ".ulvo-quillery");
    fs::create_symlink(victim, pending_action_path(vault));
    EXPECT_EQ(take_pending(vault), std::nullopt);

    write_pending(vault, PendingAction::summon());
    EXPECT_EQ(read_bytes(victim), "\xff\xfe keep me");
    // With the target's bytes unchanged, this shows that the write replaced the directory entry
    // itself. The take below then reads a regular file.
    EXPECT_FALSE(fs::is_symlink(pending_action_path(vault)));
    EXPECT_EQ(take_pending(vault), PendingAction::summon());
}

TEST(IpcFiles, HandoffLivesInConfigFolder) {
    TempHome home;
    EXPECT_EQ(handoff_path(), home.path() / ".config" / "ulvo-quillery" / "pending_handoff.json");
    EXPECT_EQ(take_handoff(), std::nullopt);
    // The tilde is stored and returned as given; neither side expands it.
    PendingHandoff h{"~/vaults/work", PendingAction::search("a b")};
    write_handoff(h);
    EXPECT_EQ(read_bytes(handoff_path()),
              R"({"vault_path":"~/vaults/work","action":{"action":"search","query":"a b"}})");
    EXPECT_EQ(take_handoff(), h);
    EXPECT_FALSE(fs::exists(handoff_path()));
    EXPECT_EQ(take_handoff(), std::nullopt);
}

TEST(IpcFiles, AWindowTakesOnlyItsOwnFoldersHandoffs) {
    TempHome home;
    PendingHandoff theirs{"/v", PendingAction::open("n1"), "/work/b"};
    write_handoff(theirs);
    EXPECT_EQ(read_bytes(handoff_path()),
              R"({"vault_path":"/v","action":{"action":"open","id":"n1"},"working_folder":"/work/b"})");
    // Another folder's window leaves it for the window it was meant for.
    EXPECT_EQ(take_handoff_for("/work/a"), std::nullopt);
    EXPECT_TRUE(fs::exists(handoff_path()));
    EXPECT_EQ(take_handoff_for("/work/b"), theirs);
    EXPECT_FALSE(fs::exists(handoff_path()));

    // A record without a folder (an earlier version wrote it) goes to whichever window looks.
    write_bytes(handoff_path(), R"({"vault_path":"/v","action":{"action":"summon"}})");
    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro's arguments at the inner commas.
    EXPECT_EQ(take_handoff_for("/work/a"), (PendingHandoff{"/v", PendingAction::summon(), std::nullopt}));
    // An invalid one is consumed as before; a folder that is no text makes the record invalid.
    write_bytes(handoff_path(), R"({"vault_path":"/v","action":{"action":"summon"},"working_folder":7})");
    EXPECT_EQ(take_handoff_for("/work/a"), std::nullopt);
    EXPECT_FALSE(fs::exists(handoff_path()));

    // The folder is stored as JSON text, so the current path is put through the lossy UTF-8
    // conversion before comparing.
    EXPECT_EQ(working_folder(), quillery_core::config::utf8_lossy(fs::current_path().string()));
}

TEST(IpcFiles, WriteFailureIsAnIoError) {
    TempHome home;
    // A regular file holding the folder's name makes the write fail whatever rights the user
    // running the test has.
    write_bytes(home.path() / "vault" / ".ulvo-quillery", "a file, not a folder");
    try {
        write_pending(home.path() / "vault", PendingAction::summon());
        FAIL() << "expected an error";
    } catch (const quillery_core::QuilleryError& e) {
        EXPECT_EQ(e.kind(), quillery_core::ErrorKind::Io);
    }
}
