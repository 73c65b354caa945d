/*
 * Checks the saved UI state of a vault from three sides: the exact bytes written, what the reader
 * takes or refuses, and the edits made to the state in memory. Most file tests plant or save text
 * in a private temporary vault, load it again and compare whole states. The reader works all or
 * nothing: one bad member makes the parse fail, and loading then gives the default state. Sets and
 * maps fix the order of folders on disk, while lenses stay in list order. The last tests cover how
 * a save treats the folder around the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "vault_ui_state.hpp"

using namespace ulvo_quillery::vault_ui_state;
namespace fs = std::filesystem;

namespace {

// The folder name joins the process id and the running test's name, so parallel test processes
// stay apart. It can only be made inside a running test, because current_test_info() is null
// elsewhere, and two of them in one test would share a folder.
struct TempVault {
    fs::path root;
    TempVault() {
        root = fs::temp_directory_path() / ("quillery-uistate-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run may have left a folder under the same process id and test name; its old
        // state file would change what the first load sees.
        fs::remove_all(root);
        // An output stream creates a file but not its parent folder, so write() depends on this
        // one being there.
        fs::create_directories(root / ".ulvo-quillery");
    }
    ~TempVault() { fs::remove_all(root); }
    // Binary mode keeps the bytes exactly as given, which lets a test plant text that is not
    // UTF-8.
    void write(const std::string& text) const { std::ofstream(ui_state_path(root), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(ui_state_path(root), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST(VaultUiState, EmptyStateIsSixLinesWithoutFinalLineFeed) {
    TempVault v;
    // No state file exists yet, and that counts as the default state, not as an error.
    EXPECT_EQ(load_vault_ui_state(v.root), VaultUiState{});
    EXPECT_FALSE(fs::exists(ui_state_path(v.root))) << "loading must not create the file";
    // An object without any members is valid too: each missing key takes its default.
    v.write("{}");
    VaultUiState state = load_vault_ui_state(v.root);
    EXPECT_EQ(state, VaultUiState{});
    save_vault_ui_state(v.root, state);
    // Empty lists and maps stay on one line, an unset default lens is written as null, and nothing
    // follows the closing brace.
    EXPECT_EQ(v.read(),
              "{\n"
              "  \"open_folders\": [],\n"
              "  \"graph_lenses\": [],\n"
              "  \"default_graph_lens\": null,\n"
              "  \"folder_default_templates\": {}\n"
              "}");
}

TEST(VaultUiState, FullStateBytesAndRoundTrip) {
    TempVault v;
    VaultUiState state;
    // The set sorts by byte value, so the file lists "Zeta" first: 'Z' is 0x5A and 'a' is 0x61.
    // The order given here is deliberately different.
    state.open_folders = {"b", "a", "Zeta", "alpha"};
    state.graph_lenses.push_back({"Work", "tag:x \"q\"", true, ClusterMode::Folder});
    // Covers two kinds of character in one name: the letter outside ASCII is written as it is,
    // while the tab becomes the two characters \t.
    state.graph_lenses.push_back({"Ä\tb", "", false, ClusterMode::Off});
    state.default_graph_lens = "Work";
    // Given in reverse order; the map puts "Inbox" before "Projects/Deep" in the file. The lenses
    // above sit in a vector and keep the order in which they were added.
    state.folder_default_templates = {{"Projects/Deep", "vault:meeting"}, {"Inbox", "runbook"}};
    save_vault_ui_state(v.root, state);
    EXPECT_EQ(v.read(),
              "{\n"
              "  \"open_folders\": [\n"
              "    \"Zeta\",\n"
              "    \"a\",\n"
              "    \"alpha\",\n"
              "    \"b\"\n"
              "  ],\n"
              "  \"graph_lenses\": [\n"
              "    {\n"
              "      \"name\": \"Work\",\n"
              "      \"filter_query\": \"tag:x \\\"q\\\"\",\n"
              "      \"hide_isolates\": true,\n"
              "      \"cluster_mode\": \"folder\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"Ä\\tb\",\n"
              "      \"filter_query\": \"\",\n"
              "      \"hide_isolates\": false,\n"
              "      \"cluster_mode\": \"off\"\n"
              "    }\n"
              "  ],\n"
              "  \"default_graph_lens\": \"Work\",\n"
              "  \"folder_default_templates\": {\n"
              "    \"Inbox\": \"runbook\",\n"
              "    \"Projects/Deep\": \"vault:meeting\"\n"
              "  }\n"
              "}");
    // Compares whole states, so a field that was written but not read back would show here.
    EXPECT_EQ(load_vault_ui_state(v.root), state);
}

TEST(VaultUiState, ControlCharactersUseJsonEscapes) {
    VaultUiState state;
    // The length of 9 counts a, 0x01, the four short control escapes, the backslash, the slash and
    // 0x1F.
    state.open_folders = {std::string("a\x01\b\f\n\r\\/\x1f", 9)};
    std::string text = ui_state_to_json(state);
    EXPECT_NE(text.find(R"("a\u0001\b\f\n\r\\/\u001f")"), std::string::npos) << text;
}

TEST(VaultUiState, ReaderAcceptsLooseFilesAndRefusesBadOnesWhole) {
    // Accepted: order, layout, unknown keys, duplicate folders, a lens with only a name.
    auto ok = parse_ui_state(
        R"({"extra": 1, "open_folders": ["b", "a", "b"], "graph_lenses": [{"name": "W", "x": null}],
            "default_graph_lens": null, "folder_default_templates": {"f": "runbook"}}  )");
    ASSERT_TRUE(ok);
    // Three entries become two, since the set drops the second "b".
    EXPECT_EQ(ok->open_folders, (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(ok->graph_lenses.size(), 1u);
    // Only the name is required of a lens; the other three fields fall back to an empty query,
    // false and Off.
    EXPECT_EQ(ok->graph_lenses[0], (GraphLens{"W", "", false, ClusterMode::Off}));
    EXPECT_FALSE(ok->default_graph_lens);
    EXPECT_EQ(parse_ui_state(R"({"graph_lenses": [{"name": "g", "cluster_mode": "folder"}]})")->graph_lenses[0].cluster_mode,
              ClusterMode::Folder);

    // Each text breaks a single rule: a missing name, a mode in the wrong case, a repeated key, a
    // wrong value type, text after the object, or a top level that is no complete object. Null is
    // refused for the folder list, though the default lens accepts it.
    const char* bad[] = {
        R"({"graph_lenses": [{"filter_query": "x"}], "open_folders": ["kept?"]})",  // lens without a name
        R"({"graph_lenses": [{"name": "g", "cluster_mode": "Folder"}]})",
        R"({"open_folders": [], "open_folders": []})",
        R"({"graph_lenses": [{"name": "g", "name": "h"}]})",
        R"({"open_folders": null})",
        R"({"open_folders": [1]})",
        R"({"graph_lenses": [{"name": "g", "hide_isolates": 0}]})",
        R"({"default_graph_lens": 3})",
        R"({"folder_default_templates": {"f": null}})",
        R"({} x)",
        R"([])",
        R"({)",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_ui_state(text)) << text;

    TempVault v;
    // This text also holds a well-formed folder list. Loading must not keep "kept?" from it,
    // because a refused file gives the plain default state.
    v.write(bad[0]);
    EXPECT_EQ(load_vault_ui_state(v.root), VaultUiState{});
    // The byte 0xFF occurs nowhere in UTF-8, so the JSON around it cannot save the file.
    v.write("{\"open_folders\": [\"\xff\"]}");  // not UTF-8
    EXPECT_EQ(load_vault_ui_state(v.root), VaultUiState{});
}

TEST(VaultUiState, RepeatedFolderInTheDefaultsMapKeepsTheLaterMember) {
    // Only the folder-default map takes a repeated key; everywhere else a repeat spoils the file.
    auto ok = parse_ui_state(R"({"folder_default_templates": {"f": "runbook", "g": "x", "f": "vault:daily"}})");
    ASSERT_TRUE(ok);
    // "f" comes twice with "g" between, and ends as "vault:daily", the value that stands last in
    // the text.
    EXPECT_EQ(ok->folder_default_templates, (std::map<std::string, std::string>{{"f", "vault:daily"}, {"g", "x"}}));
    // The third text repeats a key inside a member the reader does not know, so unknown members
    // are still checked before they are ignored.
    const char* bad[] = {
        R"({"folder_default_templates": {}, "folder_default_templates": {}})",
        R"({"graph_lenses": [{"name": "g", "filter_query": "a", "filter_query": "b"}]})",
        R"({"folder_default_templates": {"f": "x"}, "other": {"k": 1, "k": 2}})",
        "\xEF\xBB\xBF{}",  // a byte-order mark is not JSON
    };
    for (const char* text : bad) EXPECT_FALSE(parse_ui_state(text)) << text;
}

TEST(VaultUiState, UnknownTopLevelKeyIsDroppedOnSave) {
    TempVault v;
    v.write(R"({"open_folders": ["x"], "future": true})");
    // Loading keeps only the known fields, so saving the result straight away rewrites the file
    // without "future".
    save_vault_ui_state(v.root, load_vault_ui_state(v.root));
    EXPECT_EQ(v.read().find("future"), std::string::npos);
    EXPECT_EQ(load_vault_ui_state(v.root).open_folders, std::set<std::string>{"x"});
}

TEST(VaultUiState, LensUpsertAndRemoveFoldOnlyAsciiCase) {
    VaultUiState state;
    state.graph_lenses = {{"alpha", "", false, ClusterMode::Off}, {"work", "old", false, ClusterMode::Off}};
    // "Work" matches the stored "work", so the lens is replaced and the count stays at two. The
    // new spelling of the name is taken over as well.
    state.upsert_graph_lens({"Work", "new", true, ClusterMode::Tag});
    ASSERT_EQ(state.graph_lenses.size(), 2u);
    EXPECT_EQ(state.graph_lenses[0].name, "alpha");
    EXPECT_EQ(state.graph_lenses[1], (GraphLens{"Work", "new", true, ClusterMode::Tag}));

    // The two letters differ in their UTF-8 bytes and are not matched, so both are added: 2 + 2 =
    // 4.
    state.upsert_graph_lens({"Ä", "", false, ClusterMode::Off});
    state.upsert_graph_lens({"ä", "", false, ClusterMode::Off});
    EXPECT_EQ(state.graph_lenses.size(), 4u) << "non-ASCII letters are not folded";

    // Adding directly goes round the upsert's name check, so "Work" and "work" now stand side by
    // side. Removing "WORK" takes both, from five lenses to three.
    state.graph_lenses.push_back({"work", "", false, ClusterMode::Off});
    state.default_graph_lens = "work";
    state.remove_graph_lens("WORK");
    ASSERT_EQ(state.graph_lenses.size(), 3u);
    EXPECT_EQ(state.graph_lenses[0].name, "alpha");
    EXPECT_EQ(state.graph_lenses[1].name, "Ä");
    // Removing a lens leaves the default name alone, so the default can name a lens that is no
    // longer in the list.
    EXPECT_EQ(state.default_graph_lens, "work");
}

TEST(VaultUiState, FolderDefaultTemplate) {
    VaultUiState state;
    state.set_folder_default_template(" a ", "runbook");
    // The folder name is used as it stands; its spaces are part of the key.
    EXPECT_EQ(state.folder_default_templates.at(" a "), "runbook");
    // Three values clear a folder's default: the word "blank", an empty string and no value.
    // Clearing removes the entry instead of storing the value.
    for (std::optional<std::string> clear : {std::optional<std::string>("blank"), std::optional<std::string>(""),
                                              std::optional<std::string>()}) {
        state.set_folder_default_template(" a ", "runbook");
        state.set_folder_default_template(" a ", clear);
        EXPECT_TRUE(state.folder_default_templates.empty());
    }
    // The word is compared with its case, so "Blank" is stored like an ordinary template name.
    state.set_folder_default_template("a", "Blank");
    EXPECT_EQ(state.folder_default_templates.at("a"), "Blank");
}

TEST(VaultUiState, SaveRecreatesMarkerFolderAndLeavesNoTemporaryFile) {
    TempVault v;
    fs::remove_all(v.root / ".ulvo-quillery");
    VaultUiState state;
    state.open_folders = {"x"};
    save_vault_ui_state(v.root, state);
    EXPECT_EQ(load_vault_ui_state(v.root), state);
    // The state file is the single entry expected; a temporary file left by the save would make it
    // two.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(v.root / ".ulvo-quillery")) entries++;
    EXPECT_EQ(entries, 1u);
}

TEST(VaultUiState, FailedSaveKeepsThePreviousFile) {
    // Root may write into a folder without write permission, so the save below would succeed and
    // the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempVault v;
    VaultUiState first;
    first.open_folders = {"first"};
    save_vault_ui_state(v.root, first);
    // Without write permission no entry can be added to or renamed in the folder, though the old
    // file can still be read. The file itself stays writable, so overwriting it in place would not
    // fail here.
    fs::permissions(v.root / ".ulvo-quillery", fs::perms::owner_read | fs::perms::owner_exec);
    VaultUiState second;
    second.open_folders = {"second"};
    EXPECT_THROW(save_vault_ui_state(v.root, second), fs::filesystem_error);
    // Permission comes back before the fixture goes, since its destructor could not delete the
    // folder's contents otherwise.
    fs::permissions(v.root / ".ulvo-quillery", fs::perms::owner_all);
    EXPECT_EQ(load_vault_ui_state(v.root), first);
}
