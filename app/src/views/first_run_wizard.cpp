// The first-run wizard's page: a centred card with the three routes to a first vault.
#include "first_run_wizard.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include <imgui.h>

#include "fonts.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::first_run_wizard {

namespace {

// Rebuilds the wizard page each frame from FirstRunState and reports button clicks through
// WizardClicks. The step and the choice select the page: the welcome cards write both straight
// into the state, while the route pages and the footer just set click flags for the caller. The
// card is painted behind its content through framed, which also draws the route cards and the path
// box inside it. Its inner left edge, `left`, is handed down so that rows can be centred or
// right-aligned within the content width. The vertical gaps rely on the zero item spacing pushed
// by show_first_run_wizard.
constexpr float kContentWidth = 480;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The gap is exactly `h` while vertical item spacing is zero; with other spacing the toolkit would
// add its own on top.
void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

// `text` in the given family and size and colour, wrapped at the content width.
void text(std::string_view s, float size, ImU32 color, fonts::Family family = fonts::Family::Sans) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    // The precision argument bounds the print, since a string_view need not end in a null.
    // TextWrapped keeps a wrap position that is already pushed, so the caller decides the width.
    ImGui::TextWrapped("%.*s", static_cast<int>(s.size()), s.data());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// `text` centred in a column of `width` that starts at `left` (window coordinates).
void centred_text(std::string_view s, float size, ImU32 color, float left, float width,
                  fonts::Family family = fonts::Family::Sans) {
    ImGui::PushFont(fonts::get(family, size));
    // Measured after the font push, with the same wrap width as the drawing below. A 200-wide text
    // in a 480 column starts 140 in; a text that wraps is centred as a block, its lines
    // left-aligned.
    const float w = ImGui::CalcTextSize(s.data(), s.data() + s.size(), false, width).x;
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - w) / 2));
    ImGui::PushTextWrapPos(left + width);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextWrapped("%.*s", static_cast<int>(s.size()), s.data());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
}

struct Rect {
    ImVec2 min, max;
};

// Draws `body` inside a frame of `width` with margins `pad` (x, y), painted behind it once its
// height is known. Returns the frame's screen rectangle; the cursor ends below it.
Rect framed(float width, ImVec2 pad, ImU32 fill, ImU32 outline, float rounding, const std::function<void()>& body) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The body has to be laid out before its height is known, yet the fill must lie under it: the
    // body goes to channel 1, the background later to channel 0, and Merge puts channel 0 first. A
    // splitter of its own lets frames nest, as the path box and route cards do inside the wizard
    // card.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    ImGui::SetCursorScreenPos(add(start, pad));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    // EndGroup makes the whole body the last item, so this must be read before another item is
    // submitted. A body 300 high with a vertical margin of 24 gives a frame of 348.
    const float height = ImGui::GetItemRectSize().y + 2 * pad.y;
    const Rect r{start, add(start, ImVec2(width, height))};
    splitter.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(r.min, r.max, fill, rounding);
    // An outline of 0 means none; choice_card passes it because its outline depends on a hover
    // test made later.
    if (outline) dl->AddRect(r.min, r.max, outline, rounding, 0, 1);
    splitter.Merge(dl);
    // Moving the cursor alone does not enlarge the enclosing group or window; the zero-height item
    // after it makes them count the full width and the bottom margin.
    ImGui::SetCursorScreenPos(ImVec2(start.x, r.max.y));
    ImGui::Dummy(ImVec2(width, 0));
    return r;
}

bool styled_button(const char* label, float width, ImU32 fill, ImU32 outline, ImU32 text_color) {
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::SURFACE_HOVER);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::SURFACE_HOVER);
    ImGui::PushStyleColor(ImGuiCol_Border, outline);
    ImGui::PushStyleColor(ImGuiCol_Text, text_color);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
    const bool clicked = ImGui::Button(label, ImVec2(width, 36));
    // The pop counts must match the two style variables and five colours pushed above, or the
    // style stack is left unbalanced for whatever is drawn next.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    return clicked;
}

bool primary_button(const char* label) {
    return styled_button(label, kContentWidth, theme::ACCENT_FILL, theme::ACCENT_DEEP, theme::TEXT_BRIGHT);
}

bool secondary_button(const char* label) {
    return styled_button(label, kContentWidth, theme::PANEL_BG, theme::BORDER, theme::TEXT);
}

void path_display(const std::string& path) {
    framed(kContentWidth, ImVec2(10, 8), theme::SUNKEN, theme::BORDER, 4, [&] {
        // The cursor already stands inside the left margin, so taking off both margins of 10 wraps
        // the path at 460, level with the right margin.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth - 20);
        text(path, 12, theme::TEXT);
        ImGui::PopTextWrapPos();
    });
}

void draw_step_indicator(int step, float left) {
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 11));
    char label[32];
    // The step counts from 0, so step 0 reads "Step 1 of 2".
    std::snprintf(label, sizeof label, "Step %d of 2", step + 1);
    const float label_w = ImGui::CalcTextSize(label).x;
    // The widths laid out below, in sum: one dot of 8 and one of 6, a spacer of 8 and three gaps
    // of 6 make 40, plus the label. The sum is the same whichever dot is active; change it
    // together with the loop or the row goes off centre.
    const float row_w = 8 + 6 + 6 + 6 + 8 + 6 + label_w;
    ImGui::SetCursorPosX(left + (kContentWidth - row_w) / 2);
    const float line_h = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 2; i++) {
        const float d = i == step ? 8 : 6;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The placeholder is a full text line high, so a dot centred in it lines up with the label
        // whatever its diameter.
        ImGui::Dummy(ImVec2(d, line_h));
        dl->AddCircleFilled(ImVec2(p.x + d / 2, p.y + line_h / 2), d / 2, i == step ? theme::ACCENT : theme::BORDER);
        ImGui::SameLine(0, 6);
    }
    ImGui::Dummy(ImVec2(8, line_h));
    ImGui::SameLine(0, 6);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void draw_header(const FirstRunState& state, float left) {
    // Without a logo neither the image nor its gap takes up room, and the title moves up.
    if (state.handles.logo) {
        ImGui::SetCursorPosX(left + (kContentWidth - 72) / 2);
        ImGui::Image((*state.handles.logo)->id, ImVec2(72, 72));
        space(8);
    }
    centred_text("ULVO QUILLERY", 18, theme::ACCENT, left, kContentWidth, fonts::Family::Bold);
    space(12);
    draw_step_indicator(state.step, left);
}

// One route card; true when it was clicked with the primary button.
bool choice_card(const char* title, const char* description, ImU32 accent) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const Rect r = framed(kContentWidth, ImVec2(14, 12), theme::PANEL_BG, 0, 4, [&] {
        const ImVec2 bar = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(3, 36));
        ImGui::GetWindowDrawList()->AddRectFilled(bar, add(bar, ImVec2(3, 36)), accent, 1);
        ImGui::SameLine(0, 10);
        // The group keeps the description under the title; without it the second line would return
        // to the left edge, below the accent bar.
        ImGui::BeginGroup();
        // Leaves 439 for text: 480 less both margins (28) and less the bar with its gap (3 + 10).
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth - 28 - 13);
        text(title, 14, theme::TEXT);
        space(2);
        text(description, 12, theme::TEXT_MUTED);
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    });
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The card's height is known only after drawing, so the click area is laid over it afterwards
    // by going back to its start; `after` then puts the cursor below the card again.
    ImGui::SetCursorScreenPos(start);
    // The title doubles as the button's ID, so cards shown together need different titles.
    const bool clicked = ImGui::InvisibleButton(title, ImVec2(r.max.x - r.min.x, r.max.y - r.min.y));
    const bool hovered = ImGui::IsItemHovered();
    dl->AddRect(r.min, r.max, hovered ? theme::ACCENT_DEEP : theme::BORDER, 4, 0, 1);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetCursorScreenPos(after);
    return clicked;
}

void draw_welcome(FirstRunState& state, float left) {
    centred_text("Welcome", 20, theme::TEXT_BRIGHT, left, kContentWidth);
    space(6);
    centred_text("Set up a local knowledge vault for runbooks, prompts, and playbooks.", 13, theme::TEXT_MUTED, left,
                 kContentWidth);
    space(20);
    struct Route {
        const char* title;
        const char* description;
        ImU32 accent;
        Choice choice;
    };
    static const Route routes[] = {
        {"Start fresh", "Create a new vault at the default location or pick your own folder.", theme::rgb(0x5EEAD4),
         Choice::StartFresh},
        {"Import from Ulvo Ruckle", "Pull notes from your Ruckle database into a new vault.", theme::ACCENT,
         Choice::ImportRuckle},
        {"Import from Obsidian", "Migrate an existing Obsidian vault folder into Quillery.", theme::rgb(0xC4B5FD),
         Choice::ImportObsidian},
    };
    for (size_t i = 0; i < std::size(routes); i++) {
        if (i > 0) space(10);
        ImGui::SetCursorPosX(left);
        // The header above has already been drawn with the old step, so the indicator and the
        // route's page follow on the next frame, while the footer, drawn later, sees step 1 at
        // once. Clearing both messages keeps an earlier result off the new page.
        if (choice_card(routes[i].title, routes[i].description, routes[i].accent)) {
            state.choice = routes[i].choice;
            state.step = 1;
            state.error.reset();
            state.status.reset();
        }
    }
}

void page_heading(const char* title, const char* description) {
    text(title, 16, theme::TEXT_BRIGHT);
    space(6);
    text(description, 12.5f, theme::TEXT_MUTED);
}

// Creates nothing itself: both buttons are just recorded in `clicks`, and the flags of the other
// pages keep their initial values.
void draw_fresh_vault(FirstRunState& state, WizardClicks& clicks) {
    page_heading("Create your vault", "Quillery stores markdown notes, templates, and playbooks in a folder on disk.");
    space(16);
    text("Default location", 11, theme::TEXT_MUTED);
    space(4);
    path_display(state.vault_folder);
    space(16);
    clicks.create_here = primary_button("Create vault here");
    space(8);
    clicks.choose_folder = secondary_button("Choose a different folder…");
}

void draw_import_ruckle(FirstRunState& state, WizardClicks& clicks) {
    page_heading("Import from Ulvo Ruckle",
                 "Copies Ruckle notes into a new Quillery vault. A default vault is created if needed.");
    space(16);
    text("Ruckle database", 11, theme::TEXT_MUTED);
    space(4);
    // With a gap of 8, the row fills the content width: field 400, gap 8, button 72, together 480.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    widgets::text_field("##ruckle-db", state.ruckle_db_path,
                        {.hint = "path to ulvo-ruckle.db", .width = kContentWidth - 80});
    ImGui::SameLine();
    clicks.browse_db = widgets::button("Browse…", false, ImVec2(72, 0));
    ImGui::PopStyleVar();
    space(16);
    clicks.import_ruckle = primary_button("Import and open vault");
}

void draw_import_obsidian(WizardClicks& clicks) {
    page_heading("Import from Obsidian", "Pick an Obsidian vault folder — the directory that contains your .md notes.");
    space(20);
    clicks.choose_obsidian = primary_button("Choose Obsidian folder…");
}

void draw_footer(const FirstRunState& state, WizardClicks& clicks, float left) {
    if (state.step == 1) {
        // Transparent fill and border make the button look like plain text until it is hovered.
        // The click is reported, and the step is left for the caller to change.
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
        clicks.back = ImGui::Button("← Back");
        ImGui::PopStyleColor(3);
    } else {
        const char* hint = "docs/runbook — vault layout & CLI";
        ImGui::PushFont(fonts::get(fonts::Family::Sans, 10.5f));
        // Right-aligns the hint by its width, which has to be measured with the small font already
        // pushed.
        ImGui::SetCursorPosX(left + kContentWidth - ImGui::CalcTextSize(hint).x);
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_MUTED);
        ImGui::TextUnformatted(hint);
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
}

void draw_wizard(FirstRunState& state, WizardClicks& clicks) {
    // The extra 56 is the frame's side margin of 28 taken twice. In a window 1000 wide the 536
    // card starts at 232; in one narrower than the card it starts at 0.
    const float card_width = kContentWidth + 56;
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - card_width) / 2));
    framed(card_width, ImVec2(28, 24), theme::SURFACE, theme::BORDER_STRONG, 6, [&] {
        // Read inside the body, after the margin was applied, so it is the content's left edge and
        // not the card's.
        const float left = ImGui::GetCursorPosX();
        ImGui::PushTextWrapPos(left + kContentWidth);
        draw_header(state, left);
        space(20);
        // Step 1 without a choice also shows the welcome cards, so the dereference in the switch
        // has a value.
        if (state.step == 0 || !state.choice) {
            draw_welcome(state, left);
        } else {
            switch (*state.choice) {
                case Choice::StartFresh: draw_fresh_vault(state, clicks); break;
                case Choice::ImportRuckle: draw_import_ruckle(state, clicks); break;
                case Choice::ImportObsidian: draw_import_obsidian(clicks); break;
            }
        }
        // An error hides the status: at most one message is shown.
        if (state.error) {
            space(12);
            text(*state.error, 12, theme::ERROR);
        } else if (state.status) {
            space(12);
            text(*state.status, 12, theme::TEXT_MUTED);
        }
        space(16);
        draw_footer(state, clicks, left);
        ImGui::PopTextWrapPos();
    });
}

void draw_initialize_window(const std::string& folder, WizardClicks& clicks) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half puts the window's middle, not its corner, on the viewport's centre. It
    // is set each frame because the window resizes itself to its text.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::Begin("Initialize vault?", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("No vault at:\n%s\n\nCreate a new Ulvo vault here?", folder.c_str());
    clicks.initialize = widgets::button("Initialize");
    ImGui::SameLine();
    clicks.cancel_initialize = widgets::button("Cancel");
    ImGui::End();
}

}  // namespace

WizardClicks show_first_run_wizard(FirstRunState& state) {
    WizardClicks clicks;
    // Padding is taken when a window begins, so it is pushed around the panel's start alone and
    // the page background can reach the edges.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    theme::begin_central_panel("##first-run");
    ImGui::PopStyleVar();
    {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ImGui::GetWindowDrawList()->AddRectFilled(pos, add(pos, size), theme::PAGE_BG);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    space(ImGui::GetContentRegionAvail().y * 0.10f);
    draw_wizard(state, clicks);
    // The remaining height can turn negative when the card is taller than the window, hence the
    // floor of 0.
    space(std::max(0.0f, ImGui::GetContentRegionAvail().y * 0.08f));
    ImGui::PopStyleVar();
    ImGui::End();
    // Drawn after the page's End and style pops, so the question is a separate window with the
    // usual item spacing.
    if (state.awaiting_init) draw_initialize_window(*state.awaiting_init, clicks);
    return clicks;
}

}  // namespace ulvo_quillery::first_run_wizard
