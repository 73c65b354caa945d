// The preview in a real OpenGL window: a note with every block form, an image and resolved and
// unresolved links, source beside preview, captured as a PNG. Runs only with a display (for
// example under xvfb-run); QUILLERY_SHOT_DIR names where the picture goes.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "gl_viewport.hpp"
#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "brand.hpp"
#include "fonts.hpp"
#include "links_panel.hpp"
#include "markdown_render.hpp"
#include "meta_panel.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;
namespace fs = std::filesystem;

namespace {

// A picture to show: a violet-to-teal gradient with a light ring.
void write_picture(const fs::path& path, int w, int h) {
    // Without alpha and at 8 bits a channel each pixel takes three bytes, hence the x * 3 below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    // GdkPixbuf may pad its rows, so the step from one row to the next is the stride and not w *
    // 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            guchar* p = px + y * stride + x * 3;
            const double t = static_cast<double>(x) / w;
            const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::sqrt(dx * dx + dy * dy);
            // The ring is 12 pixels wide around a radius of 0.3 of the height: for h = 200 the
            // radius is 60 and pixels more than 54 and less than 66 from the centre are lit.
            const bool ring = std::abs(r - h * 0.3) < 6;
            // Outside the ring each channel runs linearly from left to right. Halfway across, at t
            // = 0.5, the colour is 72, 138, 178, the last cut down from 178.5.
            p[0] = ring ? 240 : static_cast<guchar>(124 * (1 - t) + 20 * t);
            p[1] = ring ? 230 : static_cast<guchar>(92 * (1 - t) + 184 * t);
            p[2] = ring ? 255 : static_cast<guchar>(191 * (1 - t) + 166 * t);
        }
    // Saving does not create folders. The icon file that the test writes next also relies on img
    // being there.
    fs::create_directories(path.parent_path());
    gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, nullptr);
    g_object_unref(pixbuf);
}

// Roadmap is the only linked title the test's vault holds; Someday, Ops and Nobody stay
// unresolved. Of the three images, img/lost.png is never written, which leaves two that can load.
const char* const kNote =
    "# Release plan\n"
    "A **short** note with `inline code`, a link to [[Roadmap]] and one to [[Someday]].\n"
    "Emoji \xF0\x9F\x98\x80, a flag \xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
    "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF and a\xE2\x80\x8Djoiner.\n"
    "\n"
    "## Steps\n"
    "- draft the notes, see ulvo-quillery://road0001\n"
    "  - check [[Roadmap]] twice\n"
    "1. build\n"
    "2. ship\n"
    "> Quote: ask [[Ops]] before the freeze.\n"
    "---\n"
    "| Item | Owner | State |\n"
    "|---|---|---|\n"
    "| Docs | [[Roadmap]] | done |\n"
    "| Tests | Kim | open |\n"
    "| Pack | [[Nobody]] | late |\n"
    "\n"
    "```sh\n"
    "# build it\n"
    "if make; then echo \"ok\"; fi\n"
    "```\n"
    "![Diagram](img/diagram.jpg)\n"
    "![Lost](img/lost.png)\n"
    "![Icon](img/icon.ico)\n";

}  // namespace

TEST(PreviewXvfb, NoteWithEveryFormIsCaptured) {
    // Without a display the test counts as skipped, not failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    quillery_test::TempVault v;
    v.add("road0001", "Roadmap", "see [[Release plan]]");
    v.add("plan0001", "Release plan", kNote);
    write_picture(v.root / "img" / "diagram.jpg", 640, 200);
    // An icon file of PNG entries, as the program's own.
    std::ofstream(v.root / "img" / "icon.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(brand::product_icon_ico().data()),
               static_cast<std::streamsize>(brand::product_icon_ico().size()));

    ASSERT_TRUE(glfwInit());
    // An OpenGL 3.0 context goes with GLSL 1.30, the version given to the ImGui renderer below.
    // Changing one means changing the other.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    const int width = 1280, height = 800;
    GLFWwindow* window = glfwCreateWindow(width, height, "preview", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The context has to be current before the renderer is set up and before the first gl call.
    glfwMakeContextCurrent(window);
    ImGuiContext* ctx = ImGui::CreateContext();
    // With no ini file ImGui neither reads nor writes a saved layout, so an earlier run cannot
    // shift the picture.
    ImGui::GetIO().IniFilename = nullptr;
    std::unique_ptr<fonts::Supply> supply = fonts::load(*ImGui::GetIO().Fonts);
    // False leaves GLFW's input callbacks uninstalled; the test sends no input.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");
    quillery_test::GlViewport view;
    viewport::attach(ctx, &view);
    theme::apply(ctx);

    markdown_render::PreviewState preview;
    links_panel::LinksPanelState links;
    PreviewImageCache images;
    // The preview shows the text as read back from the vault, while the source column prints kNote
    // itself.
    auto buffer = quillery_editor::buffer::EditorBuffer::from_note(v.vault.read_note("plan0001"));
    buffer.meta_rows = {{"ticket", "RUK-288"}, {"due", "rolling:+7d"}, {"owner", "kim"}};
    // Four bytes a pixel, as glReadPixels fills it with GL_RGBA: 1280 * 800 * 4 = 4,096,000 bytes.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Frames until the picture, decoded on the preview's worker, is in; the last one is captured.
    auto draw = [&](bool capture) {
        // The renderer and platform frames start before ImGui::NewFrame(), which uses what they
        // set up. Each call draws one whole frame, so waiting in a loop of draws also moves the
        // loading along.
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        theme::begin_central_panel("##shot");
        // Three columns side by side: 400 and 560 pixels wide, and a last one whose width of 0
        // takes what is left.
        ImGui::BeginChild("source", ImVec2(400, 0), true);
        ImGui::PushFont(theme::font(theme::TextStyle::Monospace));
        ImGui::TextUnformatted(kNote);
        ImGui::PopFont();
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("preview", ImVec2(560, 0), true);
        markdown_render::show_markdown_preview(preview, buffer.text, v.vault, images);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("side", ImVec2(0, 0), true);
        meta_panel::show_meta_panel(buffer, nullptr, false);
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::Separator();
        links_panel::show_links_panel(links, v.vault, "plan0001");
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, width, height);
        glClearColor(0.07f, 0.07f, 0.07f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        // Read before the swap, since the back buffer's contents are undefined after it.
        if (capture) glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glfwSwapBuffers(window);
        // Between frames, as the window's loop does: the glyphs drawn without one arrive.
        if (supply->pending())
            if (auto growth = supply->grow(std::chrono::milliseconds(10000))) view.update_font_texture(*growth);
    };
    // Drawing is part of the condition because the images are asked for and taken in while the
    // preview is shown. The texture count is tested first, so the decoder pointer is followed only
    // once both pictures are in.
    EXPECT_TRUE(quillery_test::wait_until([&] {
        draw(false);
        return images.textures.size() == 2 && !images.decoder->busy() && !supply->pending();
    }));
    // Two more frames let sizes that ImGui takes from the previous frame settle; the third, f ==
    // 2, is read back.
    for (int f = 0; f < 3; ++f) draw(f == 2);
    EXPECT_EQ(images.textures.size(), 2u);

    // Rows come bottom-up from GL.
    std::vector<std::uint8_t> flipped(pixels.size());
    // A row is 1280 * 4 = 5120 bytes. The copy below fills output row 0 from GL row 799 and output
    // row 799 from GL row 0.
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(&pixels[static_cast<size_t>(height - 1 - y) * row], row, &flipped[static_cast<size_t>(y) * row]);
    const char* dir = std::getenv("QUILLERY_SHOT_DIR");
    // Without QUILLERY_SHOT_DIR the picture goes into the fixture's temporary home. A folder named
    // there must already exist, as saving does not create it.
    const fs::path out = fs::path(dir ? dir : v.home.path().string()) / "preview.png";
    // The pixbuf uses the vector's memory without copying it, and the null destroy function leaves
    // ownership with the vector. So flipped has to outlive shot.
    GdkPixbuf* shot = gdk_pixbuf_new_from_data(flipped.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                               static_cast<int>(row), nullptr, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);

    // Textures and fonts go while the GL context is still current. Both ImGui backends must shut
    // down before the ImGui context they belong to, and the window, which owns the GL context,
    // goes last.
    images.clear();
    supply.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(ctx);
    glfwDestroyWindow(window);
    // No glfwTerminate(): it unloads the GL driver, whose own leftovers the leak checker can then
    // neither attribute nor suppress.
}
