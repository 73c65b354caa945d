/*
 * Checks how settings go to disk and back, and how a vault path is chosen from them. Loading is
 * forgiving: a file that is missing or invalid gives the defaults, and the disk is left alone.
 * Saving is where the disk changes: the library is completed, the exact JSON is written, and an
 * invalid file found in the way is first kept under a second name. The tests work in temporary
 * homes, because the settings path follows the home folder, and several depend on what an earlier
 * save in the same test has left there.
 */
#include "settings.hpp"

#include "quillery_core/error.hpp"
#include "temp_home.hpp"

#include <algorithm>

#include <gtest/gtest.h>

using namespace ulvo_quillery::settings;
using quillery_core::vault_library::VaultLibraryEntry;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::write_bytes;
namespace fs = std::filesystem;

namespace {

// Keeps the library's order, so the comparisons below check order as well as content.
std::vector<std::string> library_paths(const AppSettings& s) {
    std::vector<std::string> out;
    for (const auto& e : s.vaults) out.push_back(e.path);
    return out;
}

}  // namespace

TEST(Settings, MissingInvalidAndValidFiles) {
    TempHome home;
    EXPECT_EQ(settings_path(), home.path() / ".config/ulvo-quillery/settings.json");
    const AppSettings bare = load_settings();
    EXPECT_EQ(bare, AppSettings::defaults());
    EXPECT_EQ(bare.vault_path, "~/Ulvo/vaults/default");
    EXPECT_EQ(bare.global_hotkey, "Ctrl+Shift+A");
    EXPECT_TRUE(bare.minimize_to_tray);
    // With no file at all the library stays empty, whereas the files in the table below that fall
    // back to the defaults list the default vault.
    EXPECT_TRUE(bare.vaults.empty());
    EXPECT_FALSE(fs::exists(settings_path())) << "loading never writes";

    using Paths = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string vault_path;
        bool minimize;
        Paths library;
    };
    const Paths default_only{"~/Ulvo/vaults/default"};
    // One bad field rejects the whole file: with a null vault_path the valid minimize_to_tray
    // false is lost too. Repeated keys, text after the object and bytes that are not UTF-8 are
    // also rejected; unknown keys are ignored. In the last row the library keeps /b, then gains
    // the current /c, then /a from the recent list. The blank entry is dropped, and /b and /c/ are
    // already listed, a trailing slash making no difference.
    const Case cases[] = {
        {"", "~/Ulvo/vaults/default", true, default_only},
        {"null", "~/Ulvo/vaults/default", true, default_only},
        {"{}", "~/Ulvo/vaults/default", true, default_only},
        {R"({"minimize_to_tray": false})", "~/Ulvo/vaults/default", false, default_only},
        {R"({"minimize_to_tray": "false", "vault_path": "/x"})", "~/Ulvo/vaults/default", true, default_only},
        {R"({"vault_path": null, "minimize_to_tray": false})", "~/Ulvo/vaults/default", true, default_only},
        {R"({"vault_path": "/x", "vaults": [{"id": "a", "label": "a"}]})", "~/Ulvo/vaults/default", true, default_only},
        {R"({"vault_path": "/x", "vault_path": "/y"})", "~/Ulvo/vaults/default", true, default_only},
        {R"({"vault_path": "/x"} {})", "~/Ulvo/vaults/default", true, default_only},
        {R"({"recent_vaults": [1]})", "~/Ulvo/vaults/default", true, default_only},
        {"{\"vault_path\": \"/x\xff\"}", "~/Ulvo/vaults/default", true, default_only},
        {R"({"vault_path": "", "unknown": {"a": 1}})", "", true, {}},
        {R"({"vault_path": "/c", "recent_vaults": ["/a", "  ", "/b", "/c/"],
             "vaults": [{"id": "x", "label": "b", "path": "/b", "pinned": true}]})",
         "/c", true, {"/b", "/c", "/a"}},
    };
    for (const auto& c : cases) {
        write_bytes(settings_path(), c.text);
        const AppSettings s = load_settings();
        EXPECT_EQ(s.vault_path, c.vault_path) << c.text;
        EXPECT_EQ(s.minimize_to_tray, c.minimize) << c.text;
        EXPECT_EQ(s.global_hotkey, "Ctrl+Shift+A") << c.text;
        EXPECT_EQ(library_paths(s), c.library) << c.text;
        // Loading moves the recent paths into the library and empties the old list.
        EXPECT_TRUE(s.recent_vaults.empty()) << c.text;
        EXPECT_EQ(read_bytes(settings_path()), c.text) << "loading never writes";
    }
    fs::remove(settings_path());
    // A folder cannot be read as a file, and that too ends in the defaults instead of an error.
    fs::create_directories(settings_path());
    EXPECT_EQ(library_paths(load_settings()), default_only) << "a folder in its place";
}

TEST(Settings, SavedBytesAreExact) {
    TempHome home;
    AppSettings s;
    s.vault_path = "/v";
    s.global_hotkey = "Ctrl+Alt+Q";
    s.minimize_to_tray = false;
    s.vaults = {VaultLibraryEntry{"abc", "Work \"1\"", "~/w", true, "2026-01-02T03:04:05.5+00:00"}};
    s.recent_vaults = {"/r"};
    // Saving adds /v to the library and empties the recent list, but only in what it writes; this
    // copy shows that the caller's settings keep neither change.
    const AppSettings before = s;
    save_settings(s);
    EXPECT_EQ(s, before) << "the caller's copy is not changed";
    const std::string saved = read_bytes(settings_path());
    // The expected text stops where the id of the added entry begins, as that id is made during
    // the save.
    const std::string prefix =
        "{\n"
        "  \"vault_path\": \"/v\",\n"
        "  \"global_hotkey\": \"Ctrl+Alt+Q\",\n"
        "  \"minimize_to_tray\": false,\n"
        "  \"vaults\": [\n"
        "    {\n"
        "      \"id\": \"abc\",\n"
        "      \"label\": \"Work \\\"1\\\"\",\n"
        "      \"path\": \"~/w\",\n"
        "      \"pinned\": true,\n"
        "      \"last_opened_at\": \"2026-01-02T03:04:05.5+00:00\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"";
    // An ASSERT, since the cut below is only meaningful once the text before the id matches.
    ASSERT_EQ(saved.substr(0, prefix.size()), prefix);
    // Skips the generated id, 24 characters long, which the test cannot know in advance.
    const std::string rest = saved.substr(prefix.size() + 24);
    // The label of the added entry is the last part of its path. The file ends at the closing
    // brace, without a newline.
    EXPECT_EQ(rest,
              "\",\n"
              "      \"label\": \"v\",\n"
              "      \"path\": \"/v\",\n"
              "      \"pinned\": false,\n"
              "      \"last_opened_at\": null\n"
              "    }\n"
              "  ],\n"
              "  \"recent_vaults\": []\n"
              "}");

    AppSettings blank;
    // A blank path is saved as typed and adds no library entry.
    blank.vault_path = "  ";
    save_settings(blank);
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"vault_path\": \"  \",\n  \"global_hotkey\": \"Ctrl+Shift+A\",\n  \"minimize_to_tray\": true,\n"
              "  \"vaults\": [],\n  \"recent_vaults\": []\n}");
    EXPECT_EQ(load_settings(), blank);
}

TEST(Settings, SaveKeepsAnInvalidFileOnceAndReportsFolderErrors) {
    TempHome home;
    // The label is a number instead of a string, which makes the whole file invalid.
    const std::string bad = R"({"vault_path": "/mine", "vaults": [{"id": "x", "label": 1, "path": "/p"}]})";
    write_bytes(settings_path(), bad);
    fs::path kept = settings_path();
    kept += ".invalid";
    // An older kept copy is already in the way; the save below replaces it with the newer invalid
    // file.
    write_bytes(kept, "an older copy");

    AppSettings s = load_settings();
    testing::internal::CaptureStderr();
    save_settings(s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("settings.json.invalid"), std::string::npos) << err;
    // A single newline means that the user gets one line, not one for each fault in the file.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_bytes(kept), bad);
    EXPECT_EQ(load_settings().vault_path, "~/Ulvo/vaults/default");

    testing::internal::CaptureStderr();
    // The file on disk is valid after the first save, so this one says nothing and must not put it
    // over the kept copy.
    save_settings(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a valid file is simply replaced";
    EXPECT_EQ(read_bytes(kept), bad);

    // A save never leaves temporary files beside the settings.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settings_path().parent_path())) names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.invalid"}));

    TempHome other;
    // A plain file named .config keeps the settings folder from being created. The save has to
    // throw and leave that file as it is.
    write_bytes(other.path() / ".config", "a file where the folder belongs");
    EXPECT_THROW(save_settings(AppSettings{}), quillery_core::QuilleryError);
    EXPECT_EQ(read_bytes(other.path() / ".config"), "a file where the folder belongs");
}

TEST(Settings, NonUtf8FileIsKeptByteForByte) {
    TempHome home;
    const std::string bytes = "{\"vault_path\": \"/caf\xe9\", \"global_hotkey\": \"Ctrl+Alt+K\"}";
    write_bytes(settings_path(), bytes);
    AppSettings s = load_settings();
    // The hotkey itself is readable, yet it falls back to the default, because one bad byte
    // rejects the whole file.
    EXPECT_EQ(s.global_hotkey, "Ctrl+Shift+A");
    testing::internal::CaptureStderr();
    save_settings(s);
    // Ends the capture begun above and drops the text; what the notice says is checked in the test
    // before.
    testing::internal::GetCapturedStderr();
    fs::path kept = settings_path();
    kept += ".invalid";
    EXPECT_EQ(read_bytes(kept), bytes);
    EXPECT_EQ(load_settings().vault_path, "~/Ulvo/vaults/default");
}

TEST(Settings, RememberVault) {
    TempHome home;
    AppSettings s;
    s.recent_vaults = {"/r"};
    // A blank path changes neither the current vault nor the recent list.
    remember_vault(s, "   ");
    EXPECT_EQ(s.vault_path, "~/Ulvo/vaults/default");
    EXPECT_EQ(s.recent_vaults.size(), 1u);
    // The path is trimmed, becomes the current vault and enters the library with the time it was
    // opened. The recent list is emptied, and /r does not reach the library.
    remember_vault(s, "  /v  ");
    EXPECT_EQ(s.vault_path, "/v");
    EXPECT_TRUE(s.recent_vaults.empty());
    ASSERT_EQ(s.vaults.size(), 1u);
    EXPECT_EQ(s.vaults[0].path, "/v");
    EXPECT_TRUE(s.vaults[0].last_opened_at.has_value());
}

TEST(Settings, ResolveVaultPath) {
    TempHome home;
    ::setenv("HOME", "/home/me", 1);
    AppSettings s;
    s.vault_path = "  ~/x  ";
    // Each row holds the explicit path, the stored one and the result. A blank explicit path
    // counts as none, so "   " with a stored "~" gives /home/me. An empty stored path gives the
    // default vault. Only a "~" that stands alone or before a slash is expanded: "~other/x" and
    // "/a/~/b" stay as they are.
    const std::tuple<std::optional<std::string>, std::string, std::string> cases[] = {
        {std::nullopt, "  ~/x  ", "/home/me/x"},
        {"   ", "~", "/home/me"},
        {" /explicit ", "~", "/explicit"},
        {std::nullopt, "", "/home/me/Ulvo/vaults/default"},
        {std::nullopt, "~other/x", "~other/x"},
        {std::nullopt, "/a/~/b", "/a/~/b"},
        {std::nullopt, "~//etc", "/home/me//etc"},  // stays under the home folder
        {std::nullopt, "rel", "rel"},
    };
    for (const auto& [explicit_path, stored, expected] : cases) {
        s.vault_path = stored;
        // The view points into the table's string, which outlives the call.
        std::optional<std::string_view> e;
        if (explicit_path) e = *explicit_path;
        // For "~//etc" the rest after "~/" is itself absolute. Joining it with fs::path's own
        // operator would drop the home folder and give /etc.
        EXPECT_EQ(resolve_vault_path(e, s), fs::path(expected)) << stored;
    }
    // Without HOME the user database still names a home folder.
    ::unsetenv("HOME");
    s.vault_path = "~/y";
    auto home_folder = home_dir();
    ASSERT_TRUE(home_folder.has_value());
    EXPECT_EQ(resolve_vault_path(std::nullopt, s), *home_folder / "y");
}

TEST(Settings, ResolveVaultPathLeavesTheTildeForAHomeThatIsNotUtf8) {
    TempHome home;
    ::setenv("HOME", "/home/caf\xe9", 1);
    AppSettings s;
    s.vault_path = "~/x";
    EXPECT_EQ(resolve_vault_path(std::nullopt, s), fs::path("~/x"));
}
