/*
 * Raises each kind of error through its throw_ helper and checks the display text, the variant
 * name and the length of the cause chain, then checks the escaping of the debug form. The texts
 * are compared exactly, so a changed prefix fails here.
 */
#include "quillery_core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace quillery_core;

TEST(QuilleryError, DisplayTextsAndCauses) {
    struct Case {
        void (*raise)();
        const char* display;
        const char* variant;
        bool has_cause;
    };
    const Case cases[] = {
        {[] { throw_io(ENOENT); }, "IO error: No such file or directory (os error 2)", "Io", true},
        {[] { throw_db("no such table: x", 1); }, "database error: no such table: x", "Db", true},
        {[] { throw_yaml("bad indent"); }, "YAML error: bad indent", "Yaml", true},
        {[] { throw_json("EOF while parsing"); }, "JSON error: EOF while parsing", "Json", true},
        {[] { throw_notify("watch failed"); }, "notify error: watch failed", "Notify", true},
        {[] { throw_message("note not found: abc"); }, "note not found: abc", "Message", false},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            FAIL() << "nothing thrown";
        } catch (const QuilleryError& e) {
            EXPECT_STREQ(e.what(), c.display);
            EXPECT_STREQ(e.variant_name(), c.variant);
            auto chain = error_chain(e);
            // The chain counts the error itself, so a wrapped cause makes two links and a plain
            // message one.
            EXPECT_EQ(chain.size(), c.has_cause ? 2u : 1u) << c.display;
        }
    }
}

TEST(QuilleryError, DebugFormQuotesTheCarriedText) {
    EXPECT_EQ(QuilleryError(ErrorKind::Message, "say \"hi\"").debug(), "Message(\"say \\\"hi\\\"\")");
    // One line whatever the text holds.
    EXPECT_EQ(QuilleryError(ErrorKind::Yaml, "a\nb\tc\\d\x01\x1b").debug(), R"(Yaml("a\nb\tc\\d\u{1}\u{1b}"))");
}
