/*
 * Pins where the MCP settings file lives, how its JSON is read and written, and the lower-level
 * helpers for home expansion, lossy UTF-8 and whole-file replacement. Reading is forgiving: a file
 * that cannot be used as a whole yields the default settings, while a failed write throws. The
 * sync and explicit-write cases go through mcp_config_path(), which follows the environment, so a
 * TempHome is made before anything is written. Expected file contents are compared byte for byte,
 * so a change of indentation or key order fails here.
 */
#include "quillery_core/config.hpp"

#include "temp_home.hpp"

#include <gtest/gtest.h>

using namespace quillery_core::config;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::write_bytes;
namespace fs = std::filesystem;

TEST(ConfigDir, FollowsHomeThenAppdataThenRelative) {
    TempHome home;
    ::setenv("HOME", "/Users/a", 1);
    EXPECT_EQ(config_dir(), fs::path("/Users/a/.config/ulvo-quillery"));
    EXPECT_EQ(mcp_config_path(), fs::path("/Users/a/.config/ulvo-quillery/mcp.json"));
    ::setenv("APPDATA", "C:\\Data", 1);
    ::unsetenv("HOME");
    // The APPDATA branch has no .config level, unlike the HOME branch and the relative fallback.
    EXPECT_EQ(config_dir(), fs::path("C:\\Data") / "ulvo-quillery");
    ::unsetenv("APPDATA");
    EXPECT_EQ(config_dir(), fs::path(".config/ulvo-quillery"));
}

TEST(ExpandUserPath, ReplacesOnlyALeadingTilde) {
    TempHome home;
    ::setenv("HOME", "/home/me", 1);
    // Trimming comes before the tilde test, and it covers Unicode spaces such as U+00A0 and U+3000
    // as well as ASCII ones. A tilde counts only alone or before a slash, so "~user/x" and "/x/~"
    // keep theirs.
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/home/me"},           {"  ~  ", "/home/me"},     {"~/notes/a", "/home/me/notes/a"},
        {"~user/x", "~user/x"},      {"/abs/path", "/abs/path"}, {"rel/path", "rel/path"},
        {" \t/x/~ \n", "/x/~"},      {"", ""},                   {"\u00a0~/v\u3000", "/home/me/v"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_user_path(in), fs::path(out)) << in;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(expand_user_path("~/x"), fs::path("/profile/x"));
    ::unsetenv("USERPROFILE");
    // With neither HOME nor USERPROFILE set there is nothing to put in, so the tilde stays as a
    // literal path part.
    EXPECT_EQ(expand_user_path("~/x"), fs::path("~/x"));
    EXPECT_EQ(expand_user_path("~"), fs::path("~"));
}

TEST(McpConfig, LoadGivesDefaultsForEveryBadFile) {
    TempHome home;
    const fs::path file = home.path() / "mcp.json";
    const McpConfig defaults;
    // An absent key takes its default and an unknown key is ignored, but one bad value rejects the
    // whole object: {"vault_path": 3, "enabled": true} does not come back with enabled true. Null
    // is accepted for vault_path only. Duplicate keys, trailing text, a byte order mark and
    // invalid UTF-8 reject the file too.
    const std::pair<std::string, McpConfig> cases[] = {
        {R"({"enabled": true})", {true, std::nullopt}},
        {R"({"vault_path": "/v", "other": [1]})", {false, "/v"}},
        {R"({"enabled": false, "vault_path": null})", defaults},
        {R"({"enabled": "yes"})", defaults},
        {R"({"vault_path": 3, "enabled": true})", defaults},
        {R"({"enabled": null})", defaults},
        {R"({}x)", defaults},
        {R"({"enabled": true, "enabled": true})", defaults},
        {R"([true])", defaults},
        {"", defaults},
        {"\xEF\xBB\xBF{\"enabled\": true}", defaults},
        {"{\"enabled\": true, \"vault_path\": \"\xc3\x28\"}", defaults},
    };
    for (const auto& [text, expected] : cases) {
        write_bytes(file, text);
        EXPECT_EQ(load_mcp_config_from(file), expected) << text;
    }
    EXPECT_EQ(load_mcp_config_from(home.path() / "missing.json"), defaults);
    EXPECT_EQ(load_mcp_config_from(home.path()), defaults) << "a folder";
}

TEST(McpConfig, SaveWritesPrettyTextWithoutFinalLineFeed) {
    TempHome home;
    const fs::path file = home.path() / "a" / "b" / "mcp.json";
    save_mcp_config_to(file, {});
    EXPECT_EQ(read_bytes(file), "{\n  \"enabled\": false,\n  \"vault_path\": null\n}");
    save_mcp_config_to(file, {true, "/v \"x\""});
    EXPECT_EQ(read_bytes(file), "{\n  \"enabled\": true,\n  \"vault_path\": \"/v \\\"x\\\"\"\n}");
    EXPECT_EQ(load_mcp_config_from(file), (McpConfig{true, "/v \"x\""}));
    // One entry in the folder means the two saves left no temporary file beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    write_bytes(home.path() / "blocker", "file");
    // A regular file stands where the parent folder would go, so the folder cannot be made and the
    // save must throw.
    EXPECT_THROW(save_mcp_config_to(home.path() / "blocker" / "mcp.json", {}), fs::filesystem_error);
}

TEST(McpConfig, SyncOnlyTouchesAnExistingFile) {
    TempHome home;
    sync_mcp_vault_path("/v");
    EXPECT_FALSE(fs::exists(mcp_config_path()));

    write_bytes(mcp_config_path(), R"({"enabled": true, "vault_path": "/old", "extra": 1})");
    sync_mcp_vault_path("  /new  ");
    // Sync rewrites the file from the parsed settings: enabled survives, the path is trimmed and
    // the unknown key "extra" is gone.
    EXPECT_EQ(read_bytes(mcp_config_path()), "{\n  \"enabled\": true,\n  \"vault_path\": \"/new\"\n}");
    sync_mcp_vault_path("   ");
    // A blank path is stored as an empty string, not as null.
    EXPECT_EQ(load_mcp_config(), (McpConfig{true, ""}));
}

TEST(McpConfig, ExplicitWriteCreatesFolderAndKeepsOrSetsEnabled) {
    TempHome home;
    write_mcp_vault_path("  /v  ");
    EXPECT_EQ(read_bytes(mcp_config_path()), "{\n  \"enabled\": false,\n  \"vault_path\": \"/v\"\n}");
    write_mcp_vault_path("/w", true);
    EXPECT_EQ(load_mcp_config(), (McpConfig{true, "/w"}));
    // Without the second argument the stored flag is kept, here the true from the write before; on
    // a first write it is false.
    write_mcp_vault_path("/x");
    EXPECT_EQ(load_mcp_config(), (McpConfig{true, "/x"}));
    write_mcp_vault_path("/y", false);
    EXPECT_EQ(load_mcp_config(), (McpConfig{false, "/y"}));
}

TEST(TextHelpers, Utf8LossyReplacesEachMaximalBadSubpart) {
    // A truncated but so far valid sequence (e2 82, or f0 9f 99) becomes one U+FFFD. Bytes that
    // can never start or continue a valid one count singly: ed allows only 80 to 9f next, so ed a0
    // 80 gives three.
    const std::pair<std::string, std::string> cases[] = {
        {"plain é 🙂", "plain é 🙂"},
        {"a\xff" "b", "a\uFFFD" "b"},
        {"\xe2\x82" "x", "\uFFFD" "x"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xf0\x9f\x99", "\uFFFD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

TEST(WriteFileWhole, ReplacesThroughLinksKeepsModeAndLeavesNothingOnFailure) {
    TempHome home;
    const fs::path dots = home.path() / "dots", cfg = home.path() / "cfg";
    write_bytes(dots / "mcp.json", "old");
    fs::create_directories(cfg);
    fs::create_symlink(dots / "mcp.json", cfg / "mcp.json");
    fs::permissions(dots / "mcp.json", fs::perms(0640));
    save_mcp_config_to(cfg / "mcp.json", {true, "/v"});
    // Replacing the path as given would turn the link into a plain file and leave the target with
    // its old text.
    EXPECT_TRUE(fs::is_symlink(cfg / "mcp.json"));
    EXPECT_EQ(load_mcp_config_from(dots / "mcp.json"), (McpConfig{true, "/v"}));
    EXPECT_EQ(fs::status(dots / "mcp.json").permissions(), fs::perms(0640));

    // A folder in the file's place cannot be replaced: the error comes back, the folder and its
    // content stay, and no temporary file is left beside it.
    write_bytes(home.path() / "busy" / "mcp.json" / "inner", "keep");
    EXPECT_THROW(save_mcp_config_to(home.path() / "busy" / "mcp.json", {}), fs::filesystem_error);
    EXPECT_EQ(read_bytes(home.path() / "busy" / "mcp.json" / "inner"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / "busy"), fs::directory_iterator()), 1);

    // A name that nearly fills the file-name limit still saves: the temporary name stays short.
    const fs::path long_name = home.path() / (std::string(250, 'n') + ".json");
    write_file_whole(long_name, "{}");
    EXPECT_EQ(read_bytes(long_name), "{}");
}
