// Journeys through the palette and the dialogs of the real window on a virtual X server, driven
// by xdotool, with the file dialogs answered by the scripted stand-in.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.hpp"

using namespace quillery_e2e;

namespace {

const char* const kXvfbRun = "/usr/bin/xvfb-run";
const char* const kXdotool = "/usr/bin/xdotool";

std::string note_file(const std::string& id, const std::string& title, const std::string& body) {
    return "---\nid: " + id + "\ntitle: " + title + "\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\n" +
           body + "\n";
}

// Runs `journey` (a shell script) on a fresh X server: $BIN is the program; the script starts the
// window in the background as $APP, drives it with xdotool and ends it. Returns the script's status.
int run_journey(const Sandbox& box, const std::string& journey, const fs::path& dialog_script) {
    const std::string script = "set -u\n"
                               "export LIBGL_ALWAYS_SOFTWARE=1 ULVO_QUILLERY_DIALOG_SCRIPT='" +
                               dialog_script.string() +
                               "'\n"
                               "wait_window() { timeout 30 xdotool search --sync --onlyvisible --name 'Ulvo Quillery' "
                               ">/dev/null; sleep 1.5; }\n"
                               "stop() { kill $APP 2>/dev/null; wait $APP 2>/dev/null; return 0; }\n" +
                               journey;
    const fs::path file = box.root() / "journey.sh";
    write_file(file, script);
    const fs::path err = box.root() / "journey-stderr.txt";
    const int wstatus = wait_for(spawn({kXvfbRun, "-a", "-s", "-screen 0 1280x800x24", "/usr/bin/env",
                                        "BIN=" + std::string(QUILLERY_BINARY), "/usr/bin/timeout", "90", "/bin/sh",
                                        file.string()},
                                       box.work(), box.home(), std::nullopt, err));
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool can_run() { return ::access(kXvfbRun, X_OK) == 0 && ::access(kXdotool, X_OK) == 0; }

}  // namespace

TEST(ActionsWindow, PaletteQueryAndEnterOpenANote) {
    if (!can_run()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    Sandbox box;
    const fs::path vault = box.home() / "v";
    write_file(vault / ".ulvo-quillery" / "meta.json", "{\"vault_version\": 1, \"created_at\": \"2025-01-01T00:00:00Z\", \"last_opened_note_id\": \"n1\"}");
    write_file(vault / "notes" / "n1.md", note_file("n1", "First note", "body one"));
    write_file(vault / "notes" / "n2.md", note_file("n2", "Deploy runbook", "steps to deploy"));
    ASSERT_EQ(box.run({"index-rebuild", "--vault", vault.string()}).status, 0);

    // The palette opens on the query (as a second launch's search does); Enter runs the first row,
    // the note found.
    const int status = run_journey(box,
                                   "\"$BIN\" gui --vault \"$HOME/v\" --search deploy &\nAPP=$!\nwait_window\n"
                                   // A loaded machine draws the first frames late: Enter again
                                   // until the note is open.
                                   "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
                                   "  xdotool key Return; sleep 2\n"
                                   "  grep -q '\"last_opened_note_id\": \"n2\"' \"$HOME/v/.ulvo-quillery/meta.json\" && break\n"
                                   "done\nstop\n",
                                   box.root() / "no-dialogs.txt");
    EXPECT_EQ(status, 0);
    EXPECT_NE(read_file(vault / ".ulvo-quillery" / "meta.json").find("\"last_opened_note_id\": \"n2\""), std::string::npos)
        << read_file(vault / ".ulvo-quillery" / "meta.json");
}
