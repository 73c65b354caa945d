#include "quillery_core/ids.hpp"

#include "quillery_core/error.hpp"

#include <gtest/gtest.h>

using namespace quillery_core;

TEST(SafeId, AcceptsFileNameComponentsOnly) {
    struct Case {
        std::string id;
        bool vault_ok;    // ids of the vault's own files
        bool outside_ok;  // ids from deep links, hand-off files, import maps, ticket databases
    };
    const Case cases[] = {
        {"a1b2c3d4e5f6g7h8i9j0k1l2", true, true},
        {"RUK-288 notes", true, true},
        {"ünïcode", true, true},
        {"a.b", true, true},
        // ".md" is appended: a leading dot still names a file in the same folder.
        {".hidden", true, false},
        {".draft", true, false},
        {"...", true, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b", false, false},
        {"../etc/passwd", false, false},
        {"./x", false, false},
        {"a\\b", false, false},
        {std::string("a\0b", 3), false, false},
        {"tab\there", false, false},
        {"del\x7f", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_id(c.id), c.vault_ok) << c.id;
        EXPECT_EQ(is_safe_outside_id(c.id), c.outside_ok) << c.id;
        if (c.vault_ok) EXPECT_NO_THROW(require_safe_id(c.id));
        else EXPECT_THROW(require_safe_id(c.id), QuilleryError) << c.id;
        if (c.outside_ok) EXPECT_NO_THROW(require_safe_outside_id(c.id));
        else EXPECT_THROW(require_safe_outside_id(c.id), QuilleryError) << c.id;
    }
}
