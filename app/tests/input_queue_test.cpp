// The keyboard queue between the window system and the toolkit: no press lost, typing in order,
// typing held while the focus is on its way, in the window of the widget that waits for it.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "headless.hpp"
#include "input_queue.hpp"
#include "keys.hpp"
#include "viewport.hpp"
#include "window_fakes.hpp"
#include "cat.hpp"

using namespace ulvo_quillery;
using input_queue::Event;

namespace {

// One frame's batch written compactly: "+k" press, "-k" release (GLFW codes), "'c" a character,
// "^b" / "vb" mouse button b down / up.
std::string describe(const std::vector<Event>& batch) {
    std::string out;
    for (const Event& e : batch) {
        if (!out.empty()) out += ' ';
        if (e.kind == Event::Kind::Char)
            out += '\'' + std::string(1, static_cast<char>(e.codepoint));
        else if (e.kind == Event::Kind::Button)
            out += quillery_test::cat(e.action == 1 ? "^" : "v", e.key);
        else
            out += quillery_test::cat(e.action == 1 ? "+" : e.action == 0 ? "-" : "~", e.key);
    }
    return out;
}

// A frame taken while the events after it have not arrived yet.
const Event kFrame{Event::Kind::Key, -1, 0, 0, 0, 0};

std::vector<std::string> frames_of(const std::vector<Event>& events) {
    input_queue::InputQueue q;
    std::vector<std::string> out;
    for (const Event& e : events) {
        if (e.key == kFrame.key) out.push_back(describe(q.take_frame()));
        else q.push(e);
    }
    while (!q.empty()) out.push_back(describe(q.take_frame()));
    return out;
}

constexpr int A = GLFW_KEY_A, ENTER = GLFW_KEY_ENTER, CTRL = GLFW_KEY_LEFT_CONTROL, K = GLFW_KEY_K,
              BS = GLFW_KEY_BACKSPACE, SHIFT = GLFW_KEY_LEFT_SHIFT;

}  // namespace

TEST(InputQueue, FramesKeepEveryPressAndTheOrderOfKeysAndText) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> frames;
    };
    const std::string enter = std::to_string(ENTER), ctrl = std::to_string(CTRL), k = std::to_string(K),
                      bs = std::to_string(BS);
    const std::vector<Case> cases = {
        {"zero-length tap", {Event::press(ENTER), Event::release(ENTER)}, {"+" + enter, "-" + enter}},
        {"shortcut sent at once", {Event::press(CTRL), Event::press(K), Event::release(K), Event::release(CTRL)},
         {"+" + ctrl + " +" + k, "-" + k + " -" + ctrl}},
        {"text then a key: one frame each",
         {Event::text('a'), Event::text('b'), Event::press(ENTER), Event::release(ENTER), Event::text('c')},
         {"'a 'b", "+" + enter, "-" + enter + " 'c"}},
        {"a key then text",
         {Event::press(BS), Event::text('x'), Event::release(BS)},
         {"+" + bs, "'x -" + bs}},
        {"two keys: one press a frame",
         {Event::press(BS), Event::press(ENTER), Event::release(BS), Event::release(ENTER)},
         {"+" + bs, "+" + enter + " -" + bs, "-" + enter}},
        {"typing keys ride along with their text",
         {Event::press(A), Event::text('a'), Event::release(A), Event::press(K), Event::text('k'), Event::release(K),
          Event::press(BS)},
         {quillery_test::cat("+", A) + " 'a", quillery_test::cat("-", A) + " +" + k + " 'k", "-" + k + " +" + bs}},
        {"the same key twice", {Event::press(A), Event::release(A), Event::press(A)},
         {quillery_test::cat("+", A), quillery_test::cat("-", A), quillery_test::cat("+", A)}},
        // Ctrl went down a frame early; S and Ctrl's release (before S's) arrived together.
        {"a modifier let go with its key's press",
         {Event::press(CTRL), kFrame, Event::press(K), Event::release(CTRL), Event::release(K)},
         {"+" + ctrl, "+" + k, "-" + ctrl + " -" + k}},
        {"a modifier pressed after text", {Event::text('a'), Event::press(SHIFT), Event::press(A), Event::text('A')},
         {"'a", quillery_test::cat("+", SHIFT, " +", A, " 'A")}},
        {"a click in its place among the typing",
         {Event::text('a'), Event::text('b'), Event::button(0, true), Event::button(0, false), Event::text('c')},
         {"'a 'b", "^0", "v0", "'c"}},
        {"a modifier held for a click", {Event::press(CTRL), Event::button(0, true), Event::button(0, false), Event::release(CTRL)},
         {"+" + ctrl + " ^0", "v0", "-" + ctrl}},
        {"repeats ride along", {Event::press(BS), Event{Event::Kind::Key, BS, 0, 2, 0, 0}, Event::release(BS)},
         {"+" + bs + " ~" + bs, "-" + bs}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_of(c.events), c.frames) << c.name;
}

TEST(InputQueue, TypingIsHeldWhileTheFocusIsOnItsWayButNeverForMoreThanTheLimit) {
    input_queue::InputQueue q;
    q.push(Event::text('a'));
    q.hold_typing();
    EXPECT_TRUE(q.take_frame(q.take_hold(0.0)).empty());
    // No request: the typing goes out.
    EXPECT_EQ(describe(q.take_frame(q.take_hold(0.1))), "'a");
    // A request renewed every frame holds for a second, then lets go.
    q.push(Event::text('b'));
    double t = 1.0;
    int held = 0;
    while (true) {
        q.hold_typing();
        if (!q.take_frame(q.take_hold(t)).empty()) break;
        held++;
        t += 0.1;
        ASSERT_LT(held, 100);
    }
    EXPECT_EQ(held, 10);
}

// A widget knows only its context: its hold reaches the queue of its own window, through the
// viewport attached to that context, and no other window's.
TEST(InputQueue, AWidgetsHoldReachesItsOwnWindowsQueueThroughItsContext) {
    headless::Host host, other;
    quillery_test::NullViewport view, other_view;
    viewport::attach(host.context(), &view);
    viewport::attach(other.context(), &other_view);
    std::string typed, other_typed;
    auto read = [](std::string& into) {
        return [&into] {
            for (ImWchar c : ImGui::GetIO().InputQueueCharacters) into += static_cast<char>(c);
        };
    };
    host.frame([] { keys::hold_typing(); });
    host.type("a");
    other.type("b");
    other.frame(read(other_typed));
    host.frame(read(typed));
    EXPECT_EQ(other_typed, "b");
    EXPECT_EQ(typed, "");
    host.frame(read(typed));
    EXPECT_EQ(typed, "a");
    // Between frames the host's queue is out of reach: holds come from the frame's widgets.
    EXPECT_EQ(viewport::input_queue_of(host.context()), nullptr);
    viewport::attach(host.context(), nullptr);
    viewport::attach(other.context(), nullptr);
}

TEST(Keys, ATakenKeyIsGoneForTheRestOfTheFrameAndWhileItIsHeld) {
    headless::Host host;
    std::vector<std::string> seen;
    auto body = [&](const char* who_takes) {
        return [&, who_takes] {
            const bool first = keys::pressed(ImGuiKey_Enter);
            if (first && std::string(who_takes) == "first") keys::consume_enter();
            const bool second = keys::enter_pressed() || ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Enter));
            seen.push_back(std::string(first ? "1" : "-") + (second ? "2" : "-"));
        };
    };
    host.key(ENTER, true);
    host.frame(body("first"));
    host.frame(body("first"));  // still held: nobody sees it down
    host.key(ENTER, false);
    host.frame(body("first"));
    host.key(ENTER, true);
    host.frame(body("none"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1-", "--", "--", "12"}));
}

TEST(InputQueue, AReleaseTheWindowNeverHeardGoesInWhereTheKeyWouldOtherwiseStayDown) {
    struct Case {
        const char* name;
        bool down_taken;  // Ctrl's state as of the events already taken
        std::vector<Event> waiting;
        std::vector<std::string> frames;
    };
    const std::string ctrl = std::to_string(CTRL), k = std::to_string(K);
    const std::vector<Case> cases{
        // Ctrl went down before a key grab took its release: the letters after are plain typing.
        {"held before, nothing of it waiting", true, {Event::press(K), Event::text('k'), Event::release(K)},
         {"-" + ctrl + " +" + k + " 'k", "-" + k}},
        // A new Ctrl+K typed since, whose release lets go of Ctrl: nothing added, the chord stays.
        {"pressed and released again", true,
         {Event::press(CTRL), Event::press(K), Event::release(K), Event::release(CTRL)},
         {"+" + ctrl + " +" + k, "-" + k + " -" + ctrl}},
        // Pressed since, its release missed: the release goes right after the press, as early as it
        // can have been (the keys waiting after the press may have come after the grab that took it).
        {"pressed, release missed", false, {Event::press(CTRL), Event::press(K), Event::release(K)},
         {"+" + ctrl, "-" + ctrl + " +" + k, "-" + k}},
        {"up already", false, {Event::press(K), Event::release(K)}, {"+" + k, "-" + k}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input_queue::InputQueue q;
        for (const Event& e : c.waiting) q.push(e);
        q.release_if_down(CTRL, c.down_taken);
        std::vector<std::string> frames;
        while (!q.empty()) frames.push_back(describe(q.take_frame()));
        EXPECT_EQ(frames, c.frames);
    }
}
