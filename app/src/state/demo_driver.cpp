/*
 * Walks through a list of views and takes one screenshot per step, spread over frames by a small
 * state machine. take_pending_view gives out the current step's view and moves from Ready to
 * Waiting with a deadline; tick_after_render then asks for the screenshot, picks it up in a later
 * call, saves it and returns to Ready. The two depend on each other: a tick does nothing while
 * Ready, and no view is given out in the other phases.
 */
#include "demo_driver.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "png_file.hpp"

namespace ulvo_quillery::demo {

const char* DemoStep::file_name() const {
    switch (kind) {
        case Kind::Sidebar: return "01-sidebar";
        case Kind::NoteEditor: return "02-note-editor-preview";
        case Kind::Graph: return "03-graph";
        case Kind::Palette: return "04-command-palette";
    }
    // The switch has no default, so a compiler can warn about an enumerator left out; only a value
    // outside the enum gets here.
    return "screenshot";
}

DemoDriver DemoDriver::for_screenshot_run(std::filesystem::path out) {
    DemoDriver driver;
    driver.out = std::move(out);
    driver.steps = {{DemoStep::Kind::Sidebar, {}},
                    {DemoStep::Kind::NoteEditor, "demo-deploy-runbook"},
                    {DemoStep::Kind::Graph, {}},
                    {DemoStep::Kind::Palette, "runbook"}};
    return driver;
}

std::optional<DemoView> DemoDriver::take_pending_view() {
    if (phase.kind != DemoPhase::Kind::Ready || index >= steps.size()) return std::nullopt;
    const DemoStep& step = steps[index];
    DemoView view;
    switch (step.kind) {
        case DemoStep::Kind::Sidebar: break;
        case DemoStep::Kind::NoteEditor: view.note_id = step.arg; break;
        case DemoStep::Kind::Graph:
            view.graph = true;
            // Replaces the default of 120 ms, so the graph is captured 500 ms after this call at
            // the earliest.
            view.wait = std::chrono::milliseconds(500);
            break;
        case DemoStep::Kind::Palette:
            view.palette = true;
            view.query = step.arg;
            break;
    }
    phase = DemoPhase{DemoPhase::Kind::Waiting, now() + view.wait};
    return view;
}

bool DemoDriver::tick_after_render(viewport::Viewport& viewport) {
    switch (phase.kind) {
        case DemoPhase::Kind::Ready: return false;
        case DemoPhase::Kind::Waiting:
            if (now() >= phase.deadline) {
                viewport.request_screenshot();
                // The picture is looked for from the next call on; the redraw below brings the
                // frame for it.
                phase = DemoPhase{DemoPhase::Kind::Capturing, {}};
            }
            viewport.request_redraw();
            return false;
        case DemoPhase::Kind::Capturing: break;
    }
    const viewport::Image* shot = viewport.screenshot_event();
    if (!shot) {
        viewport.request_redraw();
        return false;
    }
    if (index < steps.size()) {
        const std::filesystem::path path = out / (std::string(steps[index].file_name()) + ".png");
        try {
            write_png(path, *shot);
            std::printf("Wrote %s\n", path.string().c_str());
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed to save %s: %s\n", path.string().c_str(), e.what());
        }
    }
    // A failed save has only been reported, so the run still moves on. With four steps, index
    // going from 3 to 4 ends it.
    index++;
    if (index >= steps.size()) return true;
    phase = DemoPhase{};
    viewport.request_redraw();
    return false;
}

bool DemoDriver::tick_after_render(ImGuiContext* ctx) {
    viewport::Viewport* viewport = viewport::of(ctx);
    return viewport ? tick_after_render(*viewport) : false;
}

void write_png(const std::filesystem::path& path, const viewport::Image& image) {
    png_file::write_file(path, image.width, image.height, image.rgba);
}

}  // namespace ulvo_quillery::demo
