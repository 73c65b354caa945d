// The toolkit as built here: 32-bit characters and a FreeType-built atlas, with no window.
#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>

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
