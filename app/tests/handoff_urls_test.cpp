/*
 * Pins the exact links built for the ulvoruckle and ulvoterm schemes and the way a link is handed
 * to the launcher. The two schemes encode differently: the first uses percent encoding, the second
 * form encoding. The opening functions take a UrlOpener, so a recording lambda replaces the
 * desktop. Only the last test starts real processes, with a small script in its own temporary
 * folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "quillery_core/error.hpp"
#include "suite.hpp"
#include "terminal.hpp"

using namespace ulvo_quillery;
namespace fs = std::filesystem;

namespace {

// Gives the text of a QuilleryError, or a marker when nothing was thrown, so a missing error shows
// up as a plain mismatch. Other exception types pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const quillery_core::QuilleryError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(RuckleUrls, PercentEncodeEveryByteButTheUnreservedOnes) {
    // Encoding goes byte by byte over UTF-8: "é" is the two bytes C3 A9 and becomes %C3%A9. A
    // space is %20 here, never "+".
    const std::pair<std::string, std::string> ids[] = {
        {"abc-1", "abc-1"},
        {"a~b.c_d-E9", "a~b.c_d-E9"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"50%+x&y=z?#", "50%25%2Bx%26y%3Dz%3F%23"},
        {"é", "%C3%A9"},
        {"日本", "%E6%97%A5%E6%9C%AC"},
        {"\xF0\x9F\x98\x80 ~1", "%F0%9F%98%80%20~1"},
        {"line\nfeed", "line%0Afeed"},
    };
    for (const auto& [id, encoded] : ids) {
        EXPECT_EQ(suite::build_ruckle_attach_url(id), "ulvoruckle://attach-note?note_id=" + encoded) << id;
        // Ticket keys get the same treatment: a key is outside input like any id.
        EXPECT_EQ(suite::build_ruckle_open_url(id), "ulvoruckle://open?ticket_id=" + encoded) << id;
    }
    EXPECT_EQ(suite::build_ruckle_open_url("RUK-288"), "ulvoruckle://open?ticket_id=RUK-288");
    // The "&" and "=" inside the key must be encoded, or the receiver would read a second
    // parameter, note_id.
    EXPECT_EQ(suite::build_ruckle_open_url("RUK-288&note_id=x"), "ulvoruckle://open?ticket_id=RUK-288%26note_id%3Dx");

    std::vector<std::string> opened;
    suite::UrlOpener record = [&](const std::string& url) { opened.push_back(url); };
    suite::open_ruckle_attach_note("my note", record);
    suite::open_ruckle_ticket("RUK 1", record);
    EXPECT_EQ(opened, (std::vector<std::string>{"ulvoruckle://attach-note?note_id=my%20note", "ulvoruckle://open?ticket_id=RUK%201"}));
}

TEST(TerminalUrls, FormEncodeTextAndLabel) {
    // Form encoding differs from the ids above: a space becomes "+", so a real plus must be %2B;
    // "*" stays as it is, while "~" becomes %7E. Empty values keep their parameter names.
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"ai-note", "a b&c", "My note", "ulvoterm://ai-note?text=a+b%26c&label=My+note"},
        {"composer", "", "", "ulvoterm://composer?text=&label="},
        {"ai-note", "line\nnext", "x", "ulvoterm://ai-note?text=line%0Anext&label=x"},
        {"ai-note", "*-._~+=/?", "a~b", "ulvoterm://ai-note?text=*-._%7E%2B%3D%2F%3F&label=a%7Eb"},
        {"composer", "café 日本", "ünï", "ulvoterm://composer?text=caf%C3%A9+%E6%97%A5%E6%9C%AC&label=%C3%BCn%C3%AF"},
    };
    for (const auto& [action, text, label, url] : cases) EXPECT_EQ(terminal::build_ulvoterm_url(action, text, label), url);
}

TEST(TerminalUrls, TextIsCutAtSixThousandCharactersNotBytes) {
    const std::string e = "é", emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    EXPECT_EQ(terminal::truncate_warn(repeat("a", 6000)), repeat("a", 6000));
    EXPECT_EQ(terminal::truncate_warn(repeat("a", 6001)), repeat("a", 6000));
    EXPECT_EQ(terminal::truncate_warn(repeat(e, 6000)), repeat(e, 6000));
    EXPECT_EQ(terminal::truncate_warn(repeat(e, 6001)), repeat(e, 6000));
    // 5999 letters and the emoji are 6000 characters but 6003 bytes. Counting bytes would split
    // the emoji; counting characters keeps it whole and drops only the "b".
    EXPECT_EQ(terminal::truncate_warn(repeat("a", 5999) + emoji + "b"), repeat("a", 5999) + emoji);
    EXPECT_EQ(terminal::truncate_warn(""), "");

    std::vector<std::string> opened;
    suite::UrlOpener record = [&](const std::string& url) { opened.push_back(url); };
    const std::string long_label = repeat("L", 7000);
    terminal::open_terminal_ai_note(repeat("a", 6001), long_label, record);
    terminal::open_terminal_composer("x y", "t", record);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "ulvoterm://ai-note?text=" + repeat("a", 6000) + "&label=" + long_label);  // the label is never cut
    EXPECT_EQ(opened[1], "ulvoterm://composer?text=x+y&label=t");
}

TEST(OpenUrl, RunsTheLauncherWithoutAShellAndReportsItsFailure) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("open-url-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path log = dir / "args", marker = dir / "marker";
    fs::path launcher = dir / "fake-open";
    {
        std::ofstream s(launcher);
        // The script records its argument count and first argument, so "1|" followed by the link
        // proves that it arrived as one piece.
        s << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << log.string() << "'\n";
    }
    fs::permissions(launcher, fs::perms(0755));

    // Shell syntax in the URL stays one literal argument.
    const std::string url = "ulvoterm://ai-note?text=$(touch " + marker.string() + ");x&label='a b'";
    suite::open_url(url, launcher.string());
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1|" + url);
    EXPECT_FALSE(fs::exists(marker));

    // Two kinds of failure: "false" starts but exits with 1, so the message shows the command and
    // its status; a launcher that does not exist never starts, so the system's own error is
    // reported.
    EXPECT_EQ(message_of([] { suite::open_url("ulvoterm://x", "false"); }), "Launcher \"false\" \"ulvoterm://x\" failed with exit status: 1");
    EXPECT_EQ(message_of([&] { suite::open_url("u", (dir / "no-such-launcher").string()); }), "No such file or directory (os error 2)");
    fs::remove_all(dir);
}

}  // namespace
