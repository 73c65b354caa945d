// The screenshot driver of `demo-screenshots`: shows four fixed views one after another, saves a
// PNG screenshot of each into the output folder, then ends the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewport.hpp"

struct ImGuiContext;

namespace ulvo_quillery::gui {
struct QuilleryApp;
}

namespace ulvo_quillery::demo {

struct DemoStep {
    enum class Kind { Sidebar, NoteEditor, Graph, Palette };
    Kind kind = Kind::Sidebar;
    std::string arg;  // NoteEditor: the note id; Palette: the query

    // The screenshot's file name without ".png".
    const char* file_name() const;
};

struct DemoPhase {
    enum class Kind { Ready, Waiting, Capturing };
    Kind kind = Kind::Ready;
    std::chrono::steady_clock::time_point deadline{};  // Waiting
};

// What one step shows, as QuilleryApp::demo_set_view takes it, and how long it settles.
struct DemoView {
    std::optional<std::string> note_id;
    bool graph = false;
    bool palette = false;
    std::string query;
    std::chrono::milliseconds wait{120};
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct DemoDriver {
    std::filesystem::path out;  // as the user gave it
    std::vector<DemoStep> steps;
    DemoPhase phase;
    size_t index = 0;
    Clock now = [] { return std::chrono::steady_clock::now(); };

    // The screenshot run's driver: the sidebar, the note "demo-deploy-runbook", the link graph,
    // the palette with "runbook"; ready at the first step.
    static DemoDriver for_screenshot_run(std::filesystem::path out);

    // When ready and a step is left: that step's view, and the driver waits from now on.
    std::optional<DemoView> take_pending_view();
    // take_pending_view, shown through the window's screenshot hook.
    void apply_pending_step(gui::QuilleryApp& app);

    // After a frame: asks for a screenshot once the deadline has passed, saves one that arrived
    // ("Wrote {}" on standard output, "failed to save {}: {}" on standard error) and moves on.
    // Keeps frames coming while waiting or capturing. True once the last step has been saved.
    bool tick_after_render(viewport::Viewport& viewport);
    // The same for the viewport attached to `ctx`; false when there is none.
    bool tick_after_render(ImGuiContext* ctx);
};

// Writes `image` to `path` as an 8-bit RGBA PNG, whole (a temporary file renamed over the
// target). Throws std::runtime_error with the reason.
void write_png(const std::filesystem::path& path, const viewport::Image& image);

}  // namespace ulvo_quillery::demo
