// The toolkit as built here: 32-bit characters and a FreeType-built atlas, with no window; and the
// headless host's view of the items a frame drew.
#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <optional>

#include "headless.hpp"

TEST(Toolkit, RunsHeadlessWithWideCharacters) {
    static_assert(sizeof(ImWchar) == 4, "text above U+FFFF needs 32-bit characters");
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(std::filesystem::exists(font));

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ASSERT_NE(io.Fonts->AddFontFromFileTTF(font, 15.0f), nullptr);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    io.DisplaySize = ImVec2(1100, 720);
    io.DeltaTime = 1.0f / 60.0f;

    // A new window is measured on its first frame and drawn from the second on.
    for (int frame = 0; frame < 2; frame++) {
        ImGui::NewFrame();
        ImGui::Begin("probe");
        ImGui::TextUnformatted("Emoji \xF0\x9F\x98\x80 and … → ★");
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext(ctx);
}

// The host finds a control by its label among what the last frame drew, and a click at its
// centre presses it.
TEST(Toolkit, TheHostFindsTheItemsTheLastFrameDrew) {
    ulvo_quillery::headless::Host host;
    bool second_drawn = true;
    int pressed = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(40, 60));
        ImGui::Begin("left");
        ImGui::Button("Same");
        if (ImGui::Button("Press me")) pressed++;
        ImGui::End();
        if (!second_drawn) return;
        ImGui::SetNextWindowPos(ImVec2(500, 300));
        ImGui::Begin("right###right_window");
        ImGui::Button("Same");
        ImGui::End();
    };
    host.frame(body);
    host.frame(body);
    const std::optional<ulvo_quillery::headless::Item> left = host.item("Same", "left");
    const std::optional<ulvo_quillery::headless::Item> right = host.item("Same", "right###right_window");
    ASSERT_TRUE(left && right);
    EXPECT_LT(left->max.x, right->min.x) << "each window's own item";
    EXPECT_EQ(host.item("Same")->window, "right###right_window") << "without a window: the last drawn";

    second_drawn = false;
    host.frame(body);
    EXPECT_FALSE(host.item("Same", "right###right_window")) << "only what the last frame drew";
    const std::optional<ulvo_quillery::headless::Item> button = host.item("Press me");
    ASSERT_TRUE(button);
    host.click(button->centre(), [&] { host.frame(body); });
    EXPECT_EQ(pressed, 1);
}
