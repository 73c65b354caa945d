#include "input_queue.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <utility>

namespace ulvo_quillery::input_queue {

namespace {

bool modifier_code(int key) { return (key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER) || key == GLFW_KEY_MENU; }

// Keys that type a character.
bool printable_code(int key) {
    return (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) || key == GLFW_KEY_WORLD_1 || key == GLFW_KEY_WORLD_2;
}

// With one of these held a printable key is a shortcut, not typing.
bool command_code(int key) {
    switch (key) {
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_CONTROL:
        case GLFW_KEY_RIGHT_ALT:
        case GLFW_KEY_RIGHT_SUPER: return true;
        default: return false;
    }
}

}  // namespace

bool is_modifier(int key) { return modifier_code(key); }

std::vector<Event> InputQueue::take_frame(bool hold_typing) {
    std::vector<Event> out;
    // A click does not wait for the focus on its way; typing and keys do.
    if (hold_typing && (pending_.empty() || pending_.front().kind != Event::Kind::Button)) return out;
    std::vector<int> changed;  // keys that changed state in this batch
    bool key_pressed = false;  // an acting key went down in this batch
    bool key_down = false;     // any key but a modifier went down in this batch
    bool typed = false;
    while (!pending_.empty()) {
        const Event& e = pending_.front();
        if (e.kind == Event::Kind::Button) {
            // Modifiers changed just before it count for the click (Ctrl+click, Shift+click).
            if (key_down || typed || std::any_of(changed.begin(), changed.end(), [](int k) { return !modifier_code(k); }))
                break;
            if (e.key >= 0 && e.key < 5) buttons_down_[e.key] = e.action == 1;
            out.push_back(e);
            pending_.pop_front();
            break;
        }
        if (e.kind == Event::Kind::Char) {
            if (key_pressed) break;
            typed = true;
        } else if (e.action == 2) {
            // A repeat changes no state; it belongs with whatever the frame already holds.
        } else {
            if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
            // The toolkit reads modifiers once a frame, so a modifier that changes after a key
            // went down or text was typed waits for the next frame: Ctrl let go right after S
            // still makes Ctrl+S, and Shift pressed after a letter does not shift it.
            if (modifier_code(e.key) && (key_down || typed)) break;
            // A key that only types its character goes along with the text; every other key
            // (Enter, Backspace, arrows, shortcuts) acts, and gets a frame of its own.
            const bool typing_key = printable_code(e.key) && commands_down_.empty();
            const bool acting = e.action == 1 && !modifier_code(e.key) && !typing_key;
            if (acting && (key_pressed || typed)) break;
            if (command_code(e.key)) {
                if (e.action == 1) commands_down_.push_back(e.key);
                else std::erase(commands_down_, e.key);
            }
            changed.push_back(e.key);
            key_pressed = key_pressed || acting;
            key_down = key_down || (e.action == 1 && !modifier_code(e.key));
        }
        out.push_back(e);
        pending_.pop_front();
    }
    return out;
}

void InputQueue::release_if_down(int key, bool down_taken) {
    auto last = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->kind == Event::Kind::Key && it->key == key && it->action != 2) last = it;
    const bool down = last == pending_.end() ? down_taken : last->action == 1;
    if (!down) return;
    pending_.insert(last == pending_.end() ? pending_.begin() : std::next(last), Event::release(key));
}

bool InputQueue::take_hold(double now, double limit_seconds) {
    const bool requested = std::exchange(hold_requested_, false);
    if (!requested) {
        held_since_ = -1;
        return false;
    }
    if (held_since_ < 0) held_since_ = now;
    return now - held_since_ < limit_seconds;
}

}  // namespace ulvo_quillery::input_queue
