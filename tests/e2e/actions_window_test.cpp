// Journeys through the palette and the dialogs of the real window on a virtual X server, driven
// by xdotool, with the file dialogs answered by the scripted stand-in.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

std::string note_file(const std::string& id, const std::string& title, const std::string& body) {
    return "---\nid: " + id + "\ntitle: " + title + "\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\n" +
           body + "\n";
}

}  // namespace

TEST(ActionsWindow, PaletteQueryAndEnterOpenANote) {
    if (!can_drive_window()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    // Enter held as a person holds it, and as a zero-length tap.
    for (const char* send : {"press", "tap"}) {
        SCOPED_TRACE(send);
        Sandbox box;
        const fs::path vault = box.home() / "v";
        write_file(vault / ".ulvo-quillery" / "meta.json",
                   "{\"vault_version\": 1, \"created_at\": \"2025-01-01T00:00:00Z\", \"last_opened_note_id\": \"n1\"}");
        write_file(vault / "notes" / "n1.md", note_file("n1", "First note", "body one"));
        write_file(vault / "notes" / "n2.md", note_file("n2", "Deploy runbook", "steps to deploy"));
        ASSERT_EQ(box.run({"index-rebuild", "--vault", vault.string()}).status, 0);

        // The palette opens on the query (as a second launch's search does); once its first row, the
        // note found, shows selected (#1A1224 at 700, 262), Enter runs it.
        const int status = run_journey(
            box,
            "\"$BIN\" gui --vault \"$HOME/v\" --search deploy &\nAPP=$!\n"
            "wait_window || { echo 'no window'; stop; exit 2; }\n"
            "wait_until pixel_is 700 262 '#1A1224' || { echo 'no palette row'; stop; exit 3; }\n" +
                std::string(send) +
                " Return\n"
                "wait_until grep -q '\"last_opened_note_id\": \"n2\"' \"$HOME/v/.ulvo-quillery/meta.json\" ||"
                " { echo 'Enter opened no note'; stop; exit 4; }\n"
                "stop\n",
            {"ULVO_QUILLERY_DIALOG_SCRIPT=" + (box.root() / "no-dialogs.txt").string()});
        EXPECT_EQ(status, 0) << read_file(box.root() / "journey-out.txt");
        EXPECT_NE(read_file(vault / ".ulvo-quillery" / "meta.json").find("\"last_opened_note_id\": \"n2\""),
                  std::string::npos)
            << read_file(vault / ".ulvo-quillery" / "meta.json");
    }
}
