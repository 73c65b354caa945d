#include "keys.hpp"

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "input_queue.hpp"
#include "viewport.hpp"

static_assert(IMGUI_VERSION_NUM == 18600,
              "written for the toolkit's 1.86 key state (io.KeysDown, KeysDownDuration), which later versions replace by "
              "io.AddKeyEvent: revisit consume_code, then move this number");

namespace ulvo_quillery::keys {

bool pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressedMap(key, repeat); }

bool enter_pressed() { return pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter); }

bool code_pressed(int code, bool repeat) {
    if (code < 0 || code >= IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) return false;
    return ImGui::IsKeyPressed(code, repeat);
}

void consume_code(int code) {
    ImGuiIO& io = ImGui::GetIO();
    if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDown)) return;
    // Up for the rest of the frame, and (the platform sets it down again only on a new press)
    // for as long as it is held.
    io.KeysDown[code] = false;
    io.KeysDownDuration[code] = -1.0f;
    io.KeysDownDurationPrev[code] = -1.0f;
    // The toolkit made its move to the next field of a Tab when the frame began: a taken Tab
    // moves nothing.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (code == io.KeyMap[ImGuiKey_Tab] && g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing))
        ImGui::NavMoveRequestCancel();
}

void consume(ImGuiKey key) { consume_code(ImGui::GetIO().KeyMap[key]); }

void consume_enter() {
    consume(ImGuiKey_Enter);
    consume(ImGuiKey_KeyPadEnter);
}

bool take(ImGuiKey key, bool repeat) {
    if (!pressed(key, repeat)) return false;
    consume(key);
    return true;
}

bool take_enter() {
    if (!enter_pressed()) return false;
    consume_enter();
    return true;
}

bool take_code(int code, bool repeat) {
    if (!code_pressed(code, repeat)) return false;
    consume_code(code);
    return true;
}

bool take_shortcut(int code) {
    const ImGuiIO& io = ImGui::GetIO();
    return (io.KeyCtrl || io.KeySuper) && take_code(code);
}

void hold_typing() {
    if (input_queue::InputQueue* queue = viewport::input_queue_of()) queue->hold_typing();
}

}  // namespace ulvo_quillery::keys
