// A question's hold on the input, on bare toolkit contexts: in the question's own context the
// pointer reaches only the question's window (no click, scroll or hover behind it), another
// context takes no input at all, and what was pressed during the hold stays without effect until
// it is let go.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

#include "headless.hpp"
#include "input_hold.hpp"

using namespace ulvo_quillery;

namespace {

// A scrolling window with a button, and the question's window beside it.
struct Scene {
    int behind_clicks = 0;
    int answers = 0;
    bool behind_hovered = false;
    float scroll = 0;
    int typed = 0;  // characters that reached the frame
    bool a_down = false;

    void operator()() {
        input_hold::join();
        typed += ImGui::GetIO().InputQueueCharacters.Size;
        a_down = ImGui::IsKeyDown(GLFW_KEY_A);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("behind");
        if (ImGui::Button("Behind", ImVec2(500, 40))) behind_clicks++;
        behind_hovered = ImGui::IsItemHovered();
        for (int i = 0; i < 100; i++) ImGui::Text("row %d", i);
        scroll = ImGui::GetScrollY();
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(700, 100));
        ImGui::Begin("Question###question");
        if (ImGui::Button("Answer")) answers++;
        ImGui::End();
    }
};

}  // namespace

TEST(InputHold, ThePointerReachesOnlyTheQuestionAndOtherWindowsTakeNoInput) {
    headless::Host main;
    headless::Host other;
    Scene in_main, in_other;
    auto run_main = [&] { main.frame([&] { in_main(); }); };
    auto run_other = [&] { other.frame([&] { in_other(); }); };
    run_main();
    run_main();
    run_other();
    run_other();
    const std::optional<headless::Item> behind = main.item("Behind", "behind");
    const std::optional<headless::Item> answer = main.item("Answer", "Question###question");
    ASSERT_TRUE(behind && answer);

    input_hold::hold(main.context(), {"###question"});
    ASSERT_TRUE(input_hold::holding());
    // Behind the question: no hover, no click, no scroll.
    main.click(behind->centre(), run_main);
    EXPECT_EQ(in_main.behind_clicks, 0);
    main.mouse_move(behind->centre());
    run_main();
    EXPECT_FALSE(in_main.behind_hovered);
    main.mouse_move(behind->centre());
    main.io().MouseWheel = -3;
    run_main();
    EXPECT_EQ(in_main.scroll, 0);
    // The question answers the pointer; its context's keys are the question's to route.
    main.click(answer->centre(), run_main);
    EXPECT_EQ(in_main.answers, 1);
    main.type("ab");
    run_main();
    EXPECT_EQ(in_main.typed, 2);

    // Another context: nothing reaches it, and A pressed now stays up past the hold's end.
    other.click(behind->centre(), run_other);
    EXPECT_EQ(in_other.behind_clicks, 0);
    other.type("ab");
    other.key(GLFW_KEY_A, true);
    run_other();
    run_other();
    EXPECT_EQ(in_other.typed, 0);
    EXPECT_FALSE(in_other.a_down);
    input_hold::release();
    run_other();
    EXPECT_FALSE(in_other.a_down) << "held through the end of the hold";
    other.key(GLFW_KEY_A, false);
    run_other();
    other.key(GLFW_KEY_A, true);
    run_other();
    EXPECT_TRUE(in_other.a_down) << "pressed again after the hold";

    // Without a hold the pointer works as before.
    main.click(behind->centre(), run_main);
    EXPECT_EQ(in_main.behind_clicks, 1);
    main.io().MouseWheel = -3;
    run_main();
    EXPECT_GT(in_main.scroll, 0);
    other.click(behind->centre(), run_other);
    EXPECT_EQ(in_other.behind_clicks, 1);
}

// A hold ends with the context that asked for it: a window closed with its question open leaves
// no other window without input.
TEST(InputHold, EndsWithTheContextThatHoldsIt) {
    {
        headless::Host main;
        main.frame([] { input_hold::join(); });
        input_hold::hold(main.context(), {"###question"});
        EXPECT_TRUE(input_hold::holding());
    }
    EXPECT_FALSE(input_hold::holding());
}
