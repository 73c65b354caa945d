/*
 * Runs the toolkit without a window or a GPU, so that tests can send input, run frames and look at
 * what was drawn. The input methods put keys, buttons and characters on the host's queue; frame()
 * moves them into the toolkit's input state, runs the caller's widgets and renders. The item log
 * notes each labelled item's rectangle as it is submitted, which tells a test where to click.
 * Hosts share one font atlas, which may gain glyphs after a frame. Running a frame or reading the
 * input or draw data leaves that host's context current.
 */
#include "headless.hpp"

#include <GLFW/glfw3.h>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include <chrono>
#include <memory>

#include "fonts.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::headless {

namespace {

// The toolkit's named keys mapped onto GLFW key codes, as the GLFW backend does.
void map_keys(ImGuiIO& io) {
    // KeyMap holds indices into KeysDown, so apply_key can store raw GLFW codes and the widgets
    // still find their named keys.
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// Building the atlas rasterises every baked font; tests share one instead of paying it per host.
struct SharedFonts {
    // Declared before supply, whose initialiser fills this atlas; the constructor body runs after
    // both.
    ImFontAtlas* atlas = new ImFontAtlas();
    std::unique_ptr<fonts::Supply> supply = fonts::load(*atlas);
    SharedFonts() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }
};

SharedFonts& shared_fonts() {
    // Built on first use and never deleted, so the atlas outlives every host, even one destroyed
    // during program exit.
    static SharedFonts* shared = new SharedFonts();
    return *shared;
}

void apply_key(ImGuiIO& io, int glfw_key, bool down);

}  // namespace

Host::Host(ImVec2 display) {
    atlas_ = shared_fonts().atlas;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // A context given an atlas does not own it, so destroying one host leaves the fonts intact for
    // the others.
    ctx_ = ImGui::CreateContext(atlas_);
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names stop the toolkit reading or writing its settings and log files, which would carry
    // state from one run to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    map_keys(io);
    items_ = std::make_unique<ItemLog>(ctx_);
    if (previous) ImGui::SetCurrentContext(previous);
}

Host::~Host() {
    // The log unhooks itself through ctx_, so it must go while the context still exists.
    items_.reset();
    if (ImGui::GetCurrentContext() == ctx_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(ctx_);
}

ImGuiIO& Host::io() const {
    ImGui::SetCurrentContext(ctx_);
    return ImGui::GetIO();
}

void Host::frame(const std::function<void()>& body, float dt) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    // The host's clock is the sum of the dt values, so what the queue decides by time follows the
    // test and not the wall clock.
    time_ += dt;
    const bool hold = queue_.take_hold(time_);
    for (const input_queue::Event& e : queue_.take_frame(hold)) {
        if (e.kind == input_queue::Event::Kind::Char)
            io.AddInputCharacter(e.codepoint);
        else if (e.kind == input_queue::Event::Kind::Button)
            io.MouseDown[e.key] = e.action == 1;
        else if (e.action != 2)
            apply_key(io, e.key, e.action == 1);
    }
    // While the frame runs, the widgets' focus holds reach this host's queue through the viewport
    // a test attached (there is none by default).
    struct MainInput {
        viewport::Viewport* view;
        MainInput(viewport::Viewport* v, ImGuiContext* ctx, input_queue::InputQueue* queue) : view(v) {
            if (view) view->set_main_input(ctx, queue);
        }
        // Runs on leaving frame(), even when the body throws, so the viewport does not keep a
        // pointer to this host's queue.
        ~MainInput() {
            if (view) view->set_main_input(nullptr, nullptr);
        }
    } main_input(viewport::of(ctx_), ctx_, &queue_);
    ImGui::NewFrame();
    if (body) body();
    ImGui::Render();
    // Between frames, as the window's loop does: characters drawn without a glyph get one. A
    // generous budget makes them all arrive before the next frame.
    fonts::Supply& supply = *shared_fonts().supply;
    // A character first drawn in this frame has its glyph only from the next one. The returned
    // growth is dropped, as there is no texture to bring up to date.
    if (supply.pending()) supply.grow(std::chrono::milliseconds(10000));
}

ImDrawData* Host::draw_data() const {
    ImGui::SetCurrentContext(ctx_);
    return ImGui::GetDrawData();
}

// Both hooks keep this object's address, so it must not move while they are registered.
ItemLog::ItemLog(ImGuiContext* ctx) : ctx_(ctx) {
    hooks_.user = this;
    hooks_.labelled = [](void* user, ImGuiContext* c, ImGuiID, const char* label) {
        const ImGuiWindow* window = c->CurrentWindow;
        const ImRect& rect = c->LastItemData.Rect;
        static_cast<ItemLog*>(user)->items_.push_back({label, window ? window->Name : "", rect.Min, rect.Max});
    };
    quillery_set_item_hooks(ctx_, &hooks_);
    // Each frame starts a new log.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePre;
    // Clearing at the start of NewFrame keeps a finished frame's items available until the next
    // frame begins.
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* h) { static_cast<ItemLog*>(h->UserData)->items_.clear(); };
    hook.UserData = this;
    frame_hook_ = ImGui::AddContextHook(ctx_, &hook);
}

ItemLog::~ItemLog() {
    ImGui::RemoveContextHook(ctx_, frame_hook_);
    quillery_set_item_hooks(ctx_, nullptr);
}

std::optional<Item> ItemLog::find(std::string_view label, std::string_view window) const {
    // Searches from the newest item, so the last of several equal labels wins: with "OK" in window
    // A and then in B, an empty window name finds B's.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->label == label && (window.empty() || it->window == window)) return *it;
    return std::nullopt;
}

// Bypasses the queue: the position holds from the next frame, whatever events are still waiting.
void Host::mouse_move(ImVec2 pos) { io().MousePos = pos; }

void Host::mouse_button(int button, bool down) {
    // MouseDown has five entries, so other button numbers are dropped here, before frame() indexes
    // with them.
    if (button >= 0 && button < 5) queue_.push(input_queue::Event::button(button, down));
}

void Host::key(int glfw_key, bool down) {
    queue_.push(down ? input_queue::Event::press(glfw_key) : input_queue::Event::release(glfw_key));
}

// Both events are queued before any frame runs, whereas tap() runs a frame after each.
void Host::quick_tap(int glfw_key) {
    key(glfw_key, true);
    key(glfw_key, false);
}

static_assert(IMGUI_VERSION_NUM == 18600,
              "written for the toolkit's 1.86 key state (io.KeysDown), which later versions replace by "
              "io.AddKeyEvent: revisit apply_key, then move this number");

namespace {

void apply_key(ImGuiIO& io, int glfw_key, bool down) {
    // The range check also skips GLFW's unknown key, which is -1.
    if (glfw_key >= 0 && glfw_key < 512) io.KeysDown[glfw_key] = down;
    // Modifiers need their own flags as well, since this toolkit version does not derive them from
    // KeysDown.
    switch (glfw_key) {
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL: io.KeyCtrl = down; break;
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT: io.KeyShift = down; break;
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT: io.KeyAlt = down; break;
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER: io.KeySuper = down; break;
        default: break;
    }
}

}  // namespace

void Host::tap(int glfw_key, const std::function<void()>& body) {
    key(glfw_key, true);
    frame(body);
    key(glfw_key, false);
    frame(body);
}

void Host::click(ImVec2 pos, const std::function<void()>& run_frame, bool hover_first) {
    mouse_move(pos);
    // Gives the widgets a frame with the pointer over them and the button up, so run_frame runs
    // three times instead of two.
    if (hover_first) run_frame();
    mouse_button(0, true);
    run_frame();
    mouse_button(0, false);
    run_frame();
}


void Host::type(std::string_view text) {
    const std::string s(text);
    const char* p = s.c_str();
    const char* end = p + s.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        // Without an advance the loop would never end. For "é", n is 2 and one event with code
        // point 0xE9 is queued.
        if (n <= 0) break;
        p += n;
        queue_.push(input_queue::Event::text(c));
    }
}

}  // namespace ulvo_quillery::headless
