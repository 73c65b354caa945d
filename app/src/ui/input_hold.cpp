#include "input_hold.hpp"

#include <cfloat>
#include <type_traits>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "input_queue.hpp"

namespace ulvo_quillery::input_hold {

namespace {

constexpr int kButtons = static_cast<int>(std::extent_v<decltype(ImGuiIO::MouseDown)>);
constexpr int kKeys = static_cast<int>(std::extent_v<decltype(ImGuiIO::KeysDown)>);

struct Hold {
    ImGuiContext* owner = nullptr;  // null: no hold
    std::vector<ImGuiID> windows;
};

// What a context that joined keeps from frame to frame: the buttons and keys whose press was
// dropped, held off until they are let go. It lives with the context, in its hooks' user data, and
// goes when the context shuts down.
struct Joined {
    bool button_off[kButtons] = {};
    bool key_off[kKeys] = {};
};

// The one hold of the whole application: a question in one window holds every window's input.
Hold& current_hold() {
    static Hold hold;
    return hold;
}

// The pointer is over one of the hold's windows, in front of every other window under it. The
// windows as the last frame left them, in the toolkit's own order of hovering.
bool pointer_over_hold(const ImGuiContext& g, const Hold& hold) {
    const ImVec2 at = g.IO.MousePos;
    if (at.x <= -FLT_MAX / 2 || at.y <= -FLT_MAX / 2) return false;
    for (int i = g.Windows.Size - 1; i >= 0; i--) {
        const ImGuiWindow* window = g.Windows[i];
        if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
        if (!window->OuterRectClipped.Contains(at)) continue;
        for (const ImGuiID id : hold.windows)
            if (window->RootWindow && window->RootWindow->ID == id) return true;
        return false;
    }
    return false;
}

void before_frame(ImGuiContext* ctx, ImGuiContextHook* hook) {
    Joined& kept = *static_cast<Joined*>(hook->UserData);
    ImGuiIO& io = ctx->IO;
    const Hold& hold = current_hold();
    const bool held = hold.owner != nullptr;
    const bool owner = ctx == hold.owner;
    const bool pointer_free = !held || (owner && pointer_over_hold(*ctx, hold));

    // Buttons: a press where the pointer is held is dropped, and stays so until let go. A button
    // pressed before (over the question, or before the hold) keeps going: a drag in progress.
    bool dragging = false;
    for (int b = 0; b < kButtons; b++) {
        if (!io.MouseDown[b]) {
            kept.button_off[b] = false;
            continue;
        }
        const bool pressed_now = io.MouseDownDuration[b] < 0;
        if (kept.button_off[b] || (pressed_now && !pointer_free)) {
            io.MouseDown[b] = false;
            kept.button_off[b] = true;
        } else {
            dragging = true;
        }
    }
    if (!pointer_free) {
        io.MouseWheel = 0;
        io.MouseWheelH = 0;
        // Nothing behind the question is hovered (no highlight, no tooltip), unless a drag that
        // began on it goes on.
        if (!dragging) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    // Keys: another window than the question's takes none. Modifiers go on as they are, so that
    // their state stays true; alone they do nothing.
    const bool keys_held = held && !owner;
    if (keys_held) io.InputQueueCharacters.resize(0);
    for (int k = 0; k < kKeys; k++) {
        if (!io.KeysDown[k]) {
            kept.key_off[k] = false;
            continue;
        }
        const bool pressed_now = io.KeysDownDuration[k] < 0;
        if (kept.key_off[k] || (keys_held && pressed_now && !input_queue::is_modifier(k))) {
            io.KeysDown[k] = false;
            kept.key_off[k] = true;
        }
    }
}

void on_shutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
    delete static_cast<Joined*>(hook->UserData);
    hook->UserData = nullptr;
    // A hold never outlives the context that asked for it.
    if (current_hold().owner == ctx) release();
}

}  // namespace

void hold(ImGuiContext* owner, const std::vector<std::string>& windows) {
    Hold& h = current_hold();
    h.owner = owner;
    h.windows.clear();
    for (const std::string& name : windows) h.windows.push_back(ImHashStr(name.c_str()));
}

void release() { current_hold() = Hold{}; }

bool holding() { return current_hold().owner != nullptr; }

void join() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    for (const ImGuiContextHook& hook : ctx->Hooks)
        if (hook.Callback == before_frame) return;
    Joined* kept = new Joined{};
    ImGuiContextHook frame;
    frame.Type = ImGuiContextHookType_NewFramePre;
    frame.Callback = before_frame;
    frame.UserData = kept;
    ImGui::AddContextHook(ctx, &frame);
    ImGuiContextHook shutdown;
    shutdown.Type = ImGuiContextHookType_Shutdown;
    shutdown.Callback = on_shutdown;
    shutdown.UserData = kept;
    ImGui::AddContextHook(ctx, &shutdown);
}

}  // namespace ulvo_quillery::input_hold
