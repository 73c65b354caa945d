// Keyboard input between the window system and the toolkit. The toolkit samples key state once
// a frame and handles a frame's typed text before (fields) or after (the body editor) its keys,
// so events are handed over in frame-sized batches that keep every press and the typing order:
// - a key changes state at most once a frame: a press and release between two frames counts as
//   pressed in one frame and released in the next;
// - a modifier changes state only before the frame's first key press or text, so a chord keeps
//   its modifier even when it is let go at once;
// - a frame holds either one press of an acting key (Enter, Backspace, an arrow, a shortcut) or
//   typed text (with the presses of the keys that typed it), never both, and never two such
//   presses;
// - a mouse button's press or release has a frame of its own (with the modifier changes just
//   before it), in its place among the keys and text: a click made after typing lands after that
//   typing, however far behind the frames are;
// - while the keyboard focus is on its way to another widget (requested, not yet taken), typing
//   stays queued, so the widget that asked for it gets it.
#pragma once

#include <deque>
#include <vector>

namespace ulvo_quillery::input_queue {

// Key codes and actions are GLFW's (0 release, 1 press, 2 repeat). A Button event's `key` is the
// mouse button (0 primary); `x`, `y` are where the pointer was, when `placed`.
struct Event {
    enum class Kind { Key, Char, Button };
    Kind kind = Kind::Key;
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
    unsigned codepoint = 0;
    bool placed = false;
    double x = 0, y = 0;

    static Event press(int key, int mods = 0) { return Event{Kind::Key, key, 0, 1, mods, 0}; }
    static Event release(int key, int mods = 0) { return Event{Kind::Key, key, 0, 0, mods, 0}; }
    static Event text(unsigned codepoint) { return Event{Kind::Char, 0, 0, 0, 0, codepoint}; }
    static Event button(int button, bool down) { return Event{Kind::Button, button, 0, down ? 1 : 0, 0, 0}; }
    static Event button_at(int button, bool down, double x, double y) {
        return Event{Kind::Button, button, 0, down ? 1 : 0, 0, 0, true, x, y};
    }
};

bool is_modifier(int key);

class InputQueue {
public:
    void push(const Event& e) { pending_.push_back(e); }
    bool empty() const { return pending_.empty(); }

    // The events for the next frame, in arrival order. With `hold_typing`, nothing is taken.
    std::vector<Event> take_frame(bool hold_typing = false);
    // Mouse button `b` (0..4) is down as of the events taken.
    bool button_down(int b) const { return b >= 0 && b < 5 && buttons_down_[b]; }
    // Makes sure `key` ends up released: a release goes in after the key's last event waiting
    // here, or first when none waits and it was down as of the events taken (`down_taken`). For
    // a release the window never heard (another client's key grab took it).
    void release_if_down(int key, bool down_taken);

    // Focus in transit: a widget that asked for the keyboard focus and has not got it yet keeps
    // this queue's typing back for the next frame (it reaches the queue through its context's
    // viewport: viewport::input_queue_of).
    void hold_typing() { hold_requested_ = true; }
    // Whether the next frame's typing is to be held; clears the request. A hold never lasts longer
    // than `limit_seconds` in a row (`now` is the caller's clock in seconds): a request no widget
    // fulfils (a note that never opens) must not swallow the keyboard.
    bool take_hold(double now, double limit_seconds = 1.0);

private:
    std::deque<Event> pending_;
    bool buttons_down_[5] = {};
    std::vector<int> commands_down_;  // Ctrl, Alt, Super keys down as of the events taken
    bool hold_requested_ = false;
    double held_since_ = -1;  // start of the current run of held frames, < 0 when none
};

}  // namespace ulvo_quillery::input_queue
