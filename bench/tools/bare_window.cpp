// The peer of the window's start-up: a bare Dear ImGui + GLFW + OpenGL 3 program built from the
// same toolkit sources as the application. It opens an undecorated window of the application's
// size with the same window hints, draws frames of one window with a few lines of text (the
// toolkit's built-in font) and sleeps until input, like the application's loop, until it is closed
// or killed. bench/first_frame.sh starts it and the application the same way and times both to
// their first drawn frame.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>

namespace {

// The application's window (app/src/window/gui.hpp).
constexpr int kWidth = 1100;
constexpr int kHeight = 720;

}  // namespace

int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "bare_window: no window system\n");
        return 1;
    }
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "Bare window", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "bare_window: the window could not be created\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Notes", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("A bare window: one frame of text.");
        for (int i = 0; i < 20; i++) ImGui::Text("Row %d of the list", i);
        ImGui::End();
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        glfwWaitEventsTimeout(0.25);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
