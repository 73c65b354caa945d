/*
 * Exercises the vault library, a list of entries that the caller owns and passes to free functions
 * which find, add, stamp, sort and resolve vaults. Finding goes by a key derived from the stored
 * path, so differently spelled paths can lead to one entry. Tests whose paths begin with a tilde
 * set HOME to /Users/me first, because the expected strings depend on its expansion. New ids are
 * not known beforehand, so a test keeps the returned id and compares later results with it.
 */
#include "quillery_core/vault_library.hpp"

#include "quillery_core/config.hpp"
#include "temp_home.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

using namespace quillery_core::vault_library;
using quillery_test::TempHome;
using quillery_test::write_bytes;
namespace fs = std::filesystem;

namespace {

VaultLibraryEntry entry(std::string id, std::string label, std::string path, bool pinned = false,
                        std::optional<std::string> opened = std::nullopt) {
    return {std::move(id), std::move(label), std::move(path), pinned, std::move(opened)};
}

std::vector<std::string> labels(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& e : lib) out.push_back(e.label);
    return out;
}

std::vector<std::string> paths(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& e : lib) out.push_back(e.path);
    return out;
}

}  // namespace

TEST(VaultLibrary, PathKeys) {
    TempHome home;
    ::setenv("HOME", "/Users/me", 1);
    // A single "/" stays as it is, but "//" gives an empty key. "C:\v\" gets forward slashes and
    // loses the last one. The dot in "/a/./b" stays, so a key is a text form and not a resolved
    // path, and a byte that is not UTF-8 becomes U+FFFD.
    const std::pair<std::string, std::string> keys[] = {
        {"/a/", "/a"}, {"/", "/"}, {"//", ""}, {" /a//  ", "/a"}, {"C:\\v\\", "C:/v"},
        {"~/v", "/Users/me/v"}, {"~", "/Users/me"}, {"/a/./b", "/a/./b"}, {"/x\xff", "/x\uFFFD"},
    };
    for (const auto& [in, key] : keys) EXPECT_EQ(normalize_path_key(in), key) << in;
    EXPECT_TRUE(paths_equal("~/v", "/Users/me/v/"));
    EXPECT_FALSE(paths_equal("/A", "/a"));
}

TEST(VaultLibrary, NewIdsHaveTheNoteIdForm) {
    std::set<std::string> seen;
    const std::regex form("[a-z][0-9a-z]{23}");
    for (int i = 0; i < 200; ++i) {
        std::string id = new_vault_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(VaultLibrary, LabelFromPath) {
    TempHome home;
    ::setenv("HOME", "/Users/me", 1);
    // The tilde is expanded before the last name is taken, hence "me" for "~". "/a/.." has no
    // usable last name and comes back whole, trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"~/Vaults/work/", "work"}, {"/", "/"}, {"   ", ""}, {"/a/b", "b"}, {"notes", "notes"},
        {"  /a/..  ", "/a/.."},     {"~", "me"},
    };
    for (const auto& [in, label] : cases) EXPECT_EQ(label_from_path(in), label) << in;
}

TEST(VaultLibrary, EnsureFindsOrAddsByPathKey) {
    TempHome home;
    ::setenv("HOME", "/Users/me", 1);
    Library lib;
    EXPECT_EQ(ensure_library_has_path(lib, "   "), "");
    EXPECT_TRUE(lib.empty());

    const std::string v = ensure_library_has_path(lib, " /v ");
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_EQ(lib[0], entry(v, "v", "/v"));
    // "/v/" has the same key as the stored "/v", so the id comes back and no second entry is made.
    // A blank label then changes nothing, whereas "  Work  " replaces the label after trimming.
    EXPECT_EQ(ensure_library_has_path(lib, "/v/"), v);
    EXPECT_EQ(ensure_library_has_path(lib, "/v", "   "), v);
    EXPECT_EQ(lib[0].label, "v");
    EXPECT_EQ(ensure_library_has_path(lib, "/v", "  Work  "), v);
    EXPECT_EQ(lib[0].label, "Work");
    EXPECT_EQ(lib[0].path, "/v");

    const std::string upper = ensure_library_has_path(lib, "/V");
    EXPECT_NE(upper, v);
    // For a new entry a blank label counts as none, and the label is taken from the path: "n" for
    // "/n".
    const std::string n = ensure_library_has_path(lib, "/n", " ");
    EXPECT_EQ(n, lib.back().id);
    EXPECT_EQ(labels(lib), (std::vector<std::string>{"Work", "V", "n"}));
}

TEST(VaultLibrary, TouchStampsAndKeepsTheLastForm) {
    TempHome home;
    ::setenv("HOME", "/Users/me", 1);
    Library lib{entry("id1", "v", "/Users/me/v")};
    touch_library_vault(lib, "   ");
    EXPECT_FALSE(lib[0].last_opened_at);
    // The stored path and " ~/v " share a key once the tilde is expanded. The entry is therefore
    // stamped in place, and its path takes the trimmed spelling of this call.
    touch_library_vault(lib, " ~/v ");
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_EQ(lib[0].path, "~/v");
    ASSERT_TRUE(lib[0].last_opened_at);
    EXPECT_TRUE(std::regex_match(*lib[0].last_opened_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}){1,3})?\+00:00)")))
        << *lib[0].last_opened_at;
    touch_library_vault(lib, "/w");
    EXPECT_EQ(paths(lib), (std::vector<std::string>{"~/v", "/w"}));
    EXPECT_TRUE(lib[1].last_opened_at);
}

TEST(VaultLibrary, MigrateRecentAddsActiveThenRecentOnce) {
    Library lib{entry("id1", "b", "/b/")};
    // The active path goes in before the recent ones, so "/c" precedes "/a". The blank is skipped,
    // "/b" matches "/b/" by key, and the second " /a " finds the entry just added.
    migrate_recent_into_vaults(lib, {"/a", "  ", "/b", " /a "}, " /c ");
    EXPECT_EQ(paths(lib), (std::vector<std::string>{"/b/", "/c", "/a"}));
    ensure_active_in_library(lib, "  ");
    ensure_active_in_library(lib, "/c/");
    ensure_active_in_library(lib, "/d");
    EXPECT_EQ(paths(lib), (std::vector<std::string>{"/b/", "/c", "/a", "/d"}));
}

TEST(VaultLibrary, SortForSwitcher) {
    const Library lib{
        entry("1", "zed", "/1", false, "2026-01-01T10:00:00+00:00"),
        entry("2", "Beta", "/2"),
        entry("3", "pinned-never", "/3", true),
        entry("4", "beta", "/4"),
        entry("5", "alpha", "/5"),
        entry("6", "newer", "/6", false, "2026-01-01T10:01:00+00:00"),
        entry("7", "Éclair", "/7"),
        entry("8", "ébène", "/8"),
        entry("9", "ÉCLAIR", "/9"),
        entry("10", "al", "/10"),
        entry("11", "ΣΑΣ", "/11"),
        entry("12", "σας", "/12"),
    };
    std::vector<std::string> ids;
    // The pinned vault comes first even though it was never opened, then the opened ones from
    // newest to oldest (6, 1), then the rest by label. Equal labels such as "Beta" and "beta" keep
    // library order.
    for (const auto& e : sorted_vaults_for_ui(lib)) ids.push_back(e.id);
    // Full lower-casing: É sorts as é (after every ASCII letter), final sigma folds to ς.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "6", "1", "10", "5", "2", "4", "8", "7", "9", "11", "12"}));
}

TEST(VaultLibrary, ResolveQuery) {
    TempHome home;
    ::setenv("HOME", "/Users/me", 1);
    const Library lib{
        entry("aaaaaaaaaaaaaaaaaaaaaaaa", "work", "~/Vaults/work"),
        entry("work", "other", "/srv/other/"),
        entry("id3", "Home Notes", "/data/home"),
    };
    using P = std::optional<fs::path>;
    // Columns are query, active path and result. A blank query takes the active path. A match
    // gives the stored path with its tilde expanded, so "/data/home/" yields "/data/home". An
    // unmatched query is used as a path when it looks like one: "./notes" does, "notes" does not.
    const std::tuple<std::string, std::optional<std::string>, P> cases[] = {
        {"  ", "~/v", fs::path("/Users/me/v")},
        {"", std::nullopt, std::nullopt},
        {" ", "  ", std::nullopt},
        {"aaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt, fs::path("/Users/me/Vaults/work")},
        {"work", std::nullopt, fs::path("/srv/other/")},  // the id wins over the earlier label
        {"OTHER", std::nullopt, fs::path("/srv/other/")},
        {" home notes ", std::nullopt, fs::path("/data/home")},
        {"/Users/me/Vaults/work/", std::nullopt, fs::path("/Users/me/Vaults/work")},
        {"/data/home/", std::nullopt, fs::path("/data/home")},
        {"~/Vaults/work/", std::nullopt, fs::path("/Users/me/Vaults/work")},
        {"~/elsewhere", std::nullopt, fs::path("/Users/me/elsewhere")},
        {"~other/v", std::nullopt, fs::path("~other/v")},
        {"notes", std::nullopt, std::nullopt},
        {"./notes", std::nullopt, fs::path("./notes")},
        {"~", std::nullopt, fs::path("/Users/me")},
        {"D:", std::nullopt, fs::path("D:")},
        {"a\\b", std::nullopt, fs::path("a\\b")},
        {"/", std::nullopt, fs::path("/")},
        {"x", std::nullopt, std::nullopt},
    };
    for (const auto& [query, active, expected] : cases) {
        std::optional<std::string_view> a;
        if (active) a = *active;
        EXPECT_EQ(resolve_vault_query(query, lib, a), expected) << query;
    }
    // Neither label equals "Work" letter for letter, so the earlier entry decides.
    Library labelled{entry("x1", "WORK", "/first"), entry("x2", "work", "/second")};
    EXPECT_EQ(resolve_vault_query("Work", labelled), fs::path("/first"));
}

TEST(VaultLibrary, LooksLikeVaultNeedsMarkerFolder) {
    TempHome home;
    const fs::path v = home.path() / "v", f = home.path() / "f", l = home.path() / "l";
    fs::create_directories(v / ".ulvo-quillery");
    // The right name but the wrong kind. This check is stricter than Vault::open, which gets past
    // a plain file as the marker and fails later at the database.
    write_bytes(f / ".ulvo-quillery", "not a folder");
    fs::create_directory_symlink(v, l);
    EXPECT_TRUE(path_looks_like_vault(v));
    EXPECT_TRUE(path_looks_like_vault(l));
    EXPECT_FALSE(path_looks_like_vault(f));
    EXPECT_FALSE(path_looks_like_vault(home.path() / "missing"));
}

TEST(VaultLibrary, EntryJson) {
    const auto e = entry("id", "L", "~/p", true, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(entry_to_json(e).dump(),
              R"({"id":"id","label":"L","path":"~/p","pinned":true,"last_opened_at":"2026-01-01T00:00:00+00:00"})");
    EXPECT_EQ(entry_to_json(entry("i", "l", "p")).dump(),
              R"({"id":"i","label":"l","path":"p","pinned":false,"last_opened_at":null})");
    // Unknown keys and key order do not matter, and pinned may be missing. A null is accepted for
    // last_opened_at but not for pinned, and a wrong type refuses the whole entry instead of
    // falling back to a default.
    const std::pair<std::string, std::optional<VaultLibraryEntry>> cases[] = {
        {R"({"path":"p","label":"l","id":"i","x":1})", entry("i", "l", "p")},
        {R"({"id":"i","label":"l","path":"p","last_opened_at":null,"pinned":false})", entry("i", "l", "p")},
        {R"({"id":"i","label":"l"})", std::nullopt},
        {R"({"id":"i","label":3,"path":"p"})", std::nullopt},
        {R"({"id":"i","label":"l","path":"p","pinned":null})", std::nullopt},
        {R"({"id":"i","label":"l","path":"p","last_opened_at":5})", std::nullopt},
        {R"("i")", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(entry_from_json(nlohmann::json::parse(text)), expected) << text;
}
