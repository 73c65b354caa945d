#include "quillery_core/ids.hpp"

#include "quillery_core/error.hpp"

#include <gtest/gtest.h>

using namespace quillery_core;

TEST(SafeId, AcceptsFileNameComponentsOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"a1b2c3d4e5f6g7h8i9j0k1l2", true},
        {"RUK-288 notes", true},
        {"ünïcode", true},
        {"a.b", true},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"a/b", false},
        {"../etc/passwd", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"tab\there", false},
        {"del\x7f", false},
    };
    for (const auto& [id, ok] : cases) {
        EXPECT_EQ(is_safe_id(id), ok) << id;
        if (ok) {
            EXPECT_NO_THROW(require_safe_id(id));
        } else {
            EXPECT_THROW(require_safe_id(id), QuilleryError) << id;
        }
    }
}
