// Every JSON file the program reads, against the same bad inputs: each reader must refuse a
// leading byte-order mark, a key repeated inside a nested object, and text after the value.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/ipc.hpp"
#include "quillery_core/updater.hpp"
#include "quillery_core/vault.hpp"
#include "settings.hpp"
#include "temp_home.hpp"
#include "vault_ui_state.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::write_bytes;

namespace {

// Turns a throwing reader into a yes or no. Only a QuilleryError counts as a refusal: another
// exception type passes through and fails the test, so a reader cannot pass by letting a foreign
// exception out.
bool refused(const std::function<void()>& read) {
    try {
        read();
        return false;
    } catch (const QuilleryError&) {
        return true;
    }
}

// One row of the table. The readers report refusal in different ways (an empty optional, a throw,
// a default config), and `accepts` reduces them to one bool, true when the text was taken.
struct FileReader {
    const char* file;
    std::string valid;          // accepted
    std::string nested_repeat;  // `valid` but for one key given twice inside a nested object
    std::function<bool(const std::string&)> accepts;
};

}  // namespace

TEST(JsonFiles, EveryReaderRefusesTheSameBadInputs) {
    // Declared before the vault, so it is destroyed after it: the vault's folder lies inside this
    // home.
    quillery_test::TempHome home;
    const fs::path file = home.path() / "file.json";
    Vault vault = Vault::create(home.path() / "vault");
    // Older than the 2.0.0 the manifest row offers, whose platform key "p" is also the one asked
    // for.
    const auto running = updater::parse_version("1.0.0");
    // This loader's refusal is read from its result: a config equal to the default one. The valid
    // row must therefore set something that differs from the defaults, or accepting it would look
    // like refusing it.
    const auto no_defaults = [](const config::McpConfig& c) { return c != config::McpConfig{}; };

    // The lambdas hold `file`, `vault`, `running` and `no_defaults` by reference, so the table
    // must not outlive this test body.
    const std::vector<FileReader> readers = {
        {"settings.json", R"({"vault_path": "/v", "vaults": [{"id": "a", "label": "A", "path": "/v"}]})",
         R"({"vault_path": "/v", "vaults": [{"id": "a", "label": "A", "path": "/v", "x": 1, "x": 2}]})",
         [](const std::string& t) { return ulvo_quillery::settings::parse_settings(t).has_value(); }},
        {"mcp.json", R"({"enabled": true, "vault_path": "/v", "more": {}})",
         R"({"enabled": true, "vault_path": "/v", "more": {"x": 1, "x": 2}})",
         [&](const std::string& t) {
             write_bytes(file, t);
             return no_defaults(config::load_mcp_config_from(file));
         }},
        {"meta.json", R"({"vault_version": 1, "created_at": "c", "more": {}})",
         R"({"vault_version": 1, "created_at": "c", "more": {"x": 1, "x": 2}})",
         [&](const std::string& t) {
             // Replaces the vault's own meta file, then asks the same Vault object again. This
             // relies on meta() reading the disk at each call; a cached value would make bad text
             // look accepted.
             write_bytes(vault.meta_path(), t);
             return !refused([&] { vault.meta(); });
         }},
        {"ui-state.json", R"({"graph_lenses": [{"name": "a"}]})", R"({"graph_lenses": [{"name": "a", "x": 1, "x": 2}]})",
         [](const std::string& t) { return ulvo_quillery::vault_ui_state::parse_ui_state(t).has_value(); }},
        {"import-map.json", R"({"version": 1, "entries": {"k": {"id": "a", "source_hash": "h"}}})",
         R"({"version": 1, "entries": {"k": {"id": "a", "source_hash": "h", "x": 1, "x": 2}}})",
         [](const std::string& t) { return !refused([&] { parse_import_map(t); }); }},
        {"pending_handoff.json", R"({"vault_path": "/v", "action": {"action": "summon"}})",
         R"({"vault_path": "/v", "action": {"action": "summon", "x": 1, "x": 2}})",
         [](const std::string& t) { return ipc::parse_handoff(t).has_value(); }},
        {"pending_action.json", R"({"action": "search", "query": "q", "more": {}})",
         R"({"action": "search", "query": "q", "more": {"x": 1, "x": 2}})",
         [](const std::string& t) { return ipc::parse_action(t).has_value(); }},
        {"update manifest", R"({"version": "2.0.0", "platforms": {"p": {"url": "u", "signature": "s"}}})",
         R"({"version": "2.0.0", "platforms": {"p": {"url": "u", "signature": "s", "x": 1, "x": 2}}})",
         [&](const std::string& t) { return !refused([&] { updater::update_from_manifest(t, running, "p"); }); }},
    };

    for (const FileReader& r : readers) {
        // Without this check a reader that refuses everything would pass all the bad cases below.
        EXPECT_TRUE(r.accepts(r.valid)) << r.file;
        EXPECT_TRUE(r.accepts(" \n" + r.valid + "\n\t ")) << r.file << ": white space around the value";
        // Except for the nested repeat, each is the accepted text plus a few bytes, so those bytes
        // alone can cause the refusal. The added {} is valid JSON by itself: it catches a reader
        // that stops after the first value.
        const std::pair<const char*, std::string> bad[] = {
            {"byte-order mark", "\xEF\xBB\xBF" + r.valid},
            {"key repeated in a nested object", r.nested_repeat},
            {"trailing text", r.valid + " x"},
            {"a second value", r.valid + " {}"},
        };
        for (const auto& [what, text] : bad) EXPECT_FALSE(r.accepts(text)) << r.file << ": " << what;
    }
}
