/*
 * Passes the toolkit's item callbacks on to the hooks set for a context; the entry points not
 * needed for that are empty but must exist for linking.
 */
#include "item_hooks.h"

#include <imgui_internal.h>
#include <toolkit_version.h>

void quillery_set_item_hooks(ImGuiContext* ctx, QuilleryItemHooks* hooks) {
    ctx->TestEngine = hooks;
    // Without hooks the toolkit skips the item calls altogether.
    ctx->TestEngineHookItems = hooks != nullptr;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, const ImRect&, ImGuiID) {}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
    auto* hooks = static_cast<QuilleryItemHooks*>(ctx->TestEngine);
    if (hooks && hooks->labelled && label) hooks->labelled(hooks->user, ctx, id, label);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
