// Stand-ins for the native window in frame tests: a frame that records what it was asked to do
// and a viewport without a renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewport.hpp"
#include "window_show.hpp"

namespace quillery_test {

class FakeFrame : public ulvo_quillery::window_show::WindowFrame {
public:
    bool has_handle = true, is_visible = true, is_iconified = false;
    std::vector<std::string> calls;

    std::optional<ulvo_quillery::window_show::NativeWindow> window_handle() const override {
        return has_handle ? std::optional<ulvo_quillery::window_show::NativeWindow>(ulvo_quillery::window_show::NativeWindow{})
                          : std::nullopt;
    }
    bool visible() const override { return is_visible; }
    bool iconified() const override { return is_iconified; }
    void show() override { calls.push_back("show"); }
    void restore() override { calls.push_back("restore"); }
    void focus() override { calls.push_back("focus"); }
};

// A viewport that draws nowhere and uploads nothing; it counts the redraws asked for.
class NullViewport : public ulvo_quillery::viewport::Viewport {
public:
    int redraws = 0;

    void request_redraw() override { redraws++; }
    void close() override {}
    void request_screenshot() override {}
    const ulvo_quillery::viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const ulvo_quillery::viewport::Image&) override { return nullptr; }
    void release_texture(ImTextureID) override {}
};

// Screenshots are tiny images that arrive in the frame after the request (next_frame() is what
// the runner does between frames); uploads get made-up texture ids and are counted.
class FakeViewport : public ulvo_quillery::viewport::Viewport {
public:
    int redraws = 0;
    int screenshots = 0;
    bool closed = false;
    std::vector<std::pair<int, int>> uploads;
    int released = 0;
    std::optional<ulvo_quillery::viewport::Image> pending, current;

    void request_redraw() override { redraws++; }
    void close() override { closed = true; }
    void request_screenshot() override {
        screenshots++;
        pending = ulvo_quillery::viewport::Image{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
    }
    const ulvo_quillery::viewport::Image* screenshot_event() const override { return current ? &*current : nullptr; }
    ImTextureID upload_texture(const ulvo_quillery::viewport::Image& image) override {
        uploads.emplace_back(image.width, image.height);
        return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(uploads.size() + 100));
    }
    void release_texture(ImTextureID) override { released++; }
    void next_frame() {
        current = std::move(pending);
        pending.reset();
    }
};

}  // namespace quillery_test
