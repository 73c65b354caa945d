// Stand-ins for the desktop around an in-process window: no tray host (the tests' own), and a
// viewport that draws nowhere and uploads nothing.
#pragma once

#include "../tests/support/app_handles.hpp"
#include "gui.hpp"

namespace bench_fakes {

using quillery_test::NoDesktop;

class NullViewport : public ulvo_quillery::viewport::Viewport {
public:
    void request_redraw() override {}
    void close() override {}
    void request_screenshot() override {}
    const ulvo_quillery::viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const ulvo_quillery::viewport::Image&) override { return nullptr; }
    void release_texture(ImTextureID) override {}
};

}  // namespace bench_fakes
