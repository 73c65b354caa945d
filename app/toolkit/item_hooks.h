// The toolkit's item hooks (its test-engine entry points), routed per context: a context given a
// QuilleryItemHooks hears of every labelled item drawn in it. The window never sets one; the
// headless test host does, to find an item by its label instead of recomputing the layout.
#pragma once

#include <imgui.h>

struct QuilleryItemHooks {
    // An item labelled `label` was drawn; called right after the item, so the context's last
    // item data holds its rectangle.
    void (*labelled)(void* user, ImGuiContext* ctx, ImGuiID id, const char* label) = nullptr;
    void* user = nullptr;
};

// Routes `ctx`'s item hooks to `hooks` (null: none). `hooks` must outlive its use by `ctx`.
void quillery_set_item_hooks(ImGuiContext* ctx, QuilleryItemHooks* hooks);
