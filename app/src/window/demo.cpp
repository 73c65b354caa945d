/*
 * Walks the window through a fixed series of views and saves a PNG of each. For the current step,
 * the view is applied once while the phase is Ready, then a wait lets it settle, a screenshot is
 * requested, and the image is collected in a later frame. The phase and the step index carry this
 * state between frames, so the step must be applied before drawing and the tick called after it.
 * Redraws are requested throughout, because the run advances only when frames are drawn.
 */
#include "demo.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "gui.hpp"

namespace ulvo_quillery::demo {

const char* DemoStep::file_name() const {
    switch (kind) {
        case Kind::Sidebar: return "01-sidebar";
        case Kind::NoteEditor: return "02-note-editor-preview";
        case Kind::Graph: return "03-graph";
        case Kind::Palette: return "04-command-palette";
    }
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

// Hands out each step's view once: taking it moves the phase to Waiting, so further calls return
// nothing until the tick makes the phase Ready again.
std::optional<DemoView> DemoDriver::take_pending_view() {
    if (phase.kind != DemoPhase::Kind::Ready || index >= steps.size()) return std::nullopt;
    const DemoStep& step = steps[index];
    DemoView view;
    switch (step.kind) {
        case DemoStep::Kind::Sidebar: break;
        case DemoStep::Kind::NoteEditor: view.note_id = step.arg; break;
        case DemoStep::Kind::Graph:
            view.graph = true;
            // The graph gets half a second before its capture; the other steps keep the default
            // wait of DemoView.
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

void DemoDriver::apply_pending_step(gui::QuilleryApp& app) {
    if (std::optional<DemoView> view = take_pending_view())
        app.demo_set_view(view->note_id, view->graph, view->palette, view->query);
}

// Returns true only when the last step is done: with four steps, index goes from 3 to 4 and the
// run ends.
bool DemoDriver::tick_after_render(viewport::Viewport& viewport) {
    switch (phase.kind) {
        case DemoPhase::Kind::Ready: return false;
        case DemoPhase::Kind::Waiting:
            if (now() >= phase.deadline) {
                viewport.request_screenshot();
                phase = DemoPhase{DemoPhase::Kind::Capturing, {}};
            }
            // Without this request an idle window might draw no further frame, and the deadline
            // would pass unnoticed.
            viewport.request_redraw();
            return false;
        case DemoPhase::Kind::Capturing: break;
    }
    const viewport::Image* shot = viewport.screenshot_event();
    // The image arrives some frames after the request, so the phase stays at Capturing until it is
    // there.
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
            // A failed save is reported but does not stop the run; the next step still follows.
            std::fprintf(stderr, "failed to save %s: %s\n", path.string().c_str(), e.what());
        }
    }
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
    // The pixels must be tightly packed RGBA, four bytes each: a 2 by 3 image needs exactly 24
    // bytes. The pixbuf below reads by these sizes, so a shorter buffer would be read past its
    // end.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        throw std::runtime_error("empty or inconsistent image");
    // The temporary file lies beside the target, so the rename stays on one file system and
    // replaces the target in one step; a failed save leaves an older screenshot intact.
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    // mkstemp makes the file private; a screenshot gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // The pixbuf borrows the pixels without copying them, and with no destroy callback it never
    // frees them. The image must therefore outlive it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
    if (!saved || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // The reason is copied out before the cleanup, since freeing the error destroys its
        // message and unlink can overwrite errno.
        const std::string why = error ? error->message : std::strerror(errno);
        if (error) g_error_free(error);
        ::unlink(tmp.c_str());
        throw std::runtime_error(why);
    }
}

}  // namespace ulvo_quillery::demo
