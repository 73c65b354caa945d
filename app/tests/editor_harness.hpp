// A headless window around the body text widget, with scripted clicks and keys.
#pragma once

#include <GLFW/glfw3.h>

#include <functional>
#include <string>

#include "headless.hpp"
#include "text_editor.hpp"
#include "theme.hpp"

namespace ulvo_quillery::test {

// Draws the text editor in a headless window and feeds it scripted input frame by frame, so a test
// can read back the text, the caret and the latest result. Input is handed to the host first and
// reaches the editor when a frame runs `body`, which passes in the same text, view and history
// each time. Screen positions come from the layout of the latest drawn frame, so after a change of
// text or size a frame must run before `pos_of` or `click`.
struct EditorHarness {
    headless::Host host{ImVec2(800, 600)};
    std::string text;
    text_editor::View view;
    text_editor::History history;
    text_editor::Result last;
    ImVec2 size{400, 300};
    bool show_editor = true;
    std::function<void()> before;  // drawn before the editor (e.g. the completion keys)
    std::function<void()> after;   // drawn after it (other fields)

    explicit EditorHarness(std::string initial) : text(std::move(initial)) {
        theme::apply(host.context());
        // Fills `last` and the view's layout, which `pos_of` needs before the first click.
        frame();
    }

    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (before) before();
        if (show_editor) {
            text_editor::Options options;
            options.font = theme::font(theme::TextStyle::Monospace);
            options.size = size;
            last = text_editor::draw("body", text, view, history, options);
        }
        if (after) after();
        ImGui::End();
    }
    void frame() { host.frame([this] { body(); }); }

    // Screen point just inside the left edge of character `c`, in the middle of its row.
    ImVec2 pos_of(std::size_t c) {
        const float x = view.layout.x_of_char(text, c, view.advance);
        const float y = static_cast<float>(view.layout.row_of_char(c)) * last.line_height;
        return ImVec2(last.text_origin.x + x + 1, last.text_origin.y + y + last.line_height * 0.5f);
    }
    // Press and release go into separate frames so that the editor sees both, and the modifier
    // stays down over the two. Its release is seen by the next frame drawn.
    void click_at(ImVec2 p, int mod_key = 0) {
        if (mod_key) host.key(mod_key, true);
        host.mouse_move(p);
        host.mouse_button(0, true);
        frame();
        host.mouse_button(0, false);
        frame();
        if (mod_key) host.key(mod_key, false);
    }
    void click(std::size_t c, int mod_key = 0) { click_at(pos_of(c), mod_key); }
    void tap(int key) { host.tap(key, [this] { body(); }); }
    void chord(int mod, int key) {
        host.key(mod, true);
        tap(key);
        host.key(mod, false);
    }
    void chord2(int mod1, int mod2, int key) {
        host.key(mod1, true);
        chord(mod2, key);
        host.key(mod1, false);
    }
    void type(const std::string& s) {
        host.type(s);
        frame();
    }
    std::size_t caret() const { return view.caret; }
    std::size_t anchor() const { return view.anchor; }
};

}  // namespace ulvo_quillery::test
