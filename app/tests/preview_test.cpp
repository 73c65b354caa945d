// The note preview: what it shows, which links it returns, and that it works only when the body
// or the index changed; its images and their limits.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "vault_fixture.hpp"
#include "wait_until.hpp"
#include "window_fakes.hpp"
#include "brand.hpp"
#include "headless.hpp"
#include "image_decode.hpp"
#include "markdown_render.hpp"
#include "preview_images.hpp"
#include "quillery_editor/highlight.hpp"
#include "theme.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator calls these for every allocation; its runtime has no header for it here.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                        void (*free_hook)(const volatile void*));
#endif

using namespace ulvo_quillery;
namespace hl = quillery_editor::highlight;
namespace fs = std::filesystem;

namespace {


// An encoded picture of `w` x `h` pixels in gdk-pixbuf's format `type` ("png", "jpeg", "bmp", "ico").
std::string encode(const char* type, int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x7C5CBFFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(ok) << type;
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

std::uint32_t crc32(const std::string& bytes, size_t from, size_t to) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < to; ++i) {
        c ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A valid small PNG whose header claims `w` x `h` pixels.
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
    std::string png = encode("png", 1, 1);
    auto put = [&](size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) png[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
    };
    put(16, w);
    put(20, h);
    put(29, crc32(png, 12, 29));  // the header chunk's checksum covers its type and data
    return png;
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Preview : ::testing::Test {
    quillery_test::TempVault v;
    headless::Host host{ImVec2(900, 700)};
    quillery_test::FakeViewport view;
    markdown_render::PreviewState state;
    PreviewImageCache images;

    Preview() {
        theme::apply(host.context());
        viewport::attach(host.context(), &view);
        v.add("plan0001", "Plan", "the plan");
        v.add("other001", "Other", "");
    }

    std::optional<std::string> frame(std::string_view body, float width = 600) {
        std::optional<std::string> clicked;
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 680));
            ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
            clicked = markdown_render::show_markdown_preview(state, body, v.vault, images);
            ImGui::End();
        });
        return clicked;
    }

    // Draws frames until no picture is being decoded, then one more.
    void frames_until_decoded(std::string_view body) {
        EXPECT_TRUE(quillery_test::wait_until([&] {
            frame(body);
            return !images.decoder || !images.decoder->busy();
        }));
        frame(body);
    }

    // The picture `url` names once the worker is done with it.
    markdown_render::PreviewPicture settled_image(std::string_view url) {
        markdown_render::PreviewPicture picture;
        EXPECT_TRUE(quillery_test::wait_until([&] {
            picture = markdown_render::preview_image(images, host.context(), v.root, url);
            return picture.state != markdown_render::PreviewPicture::State::Loading;
        }));
        return picture;
    }

    std::vector<markdown_render::DrawnText> texts() const { return markdown_render::drawn_texts(state); }

    const markdown_render::DrawnText* find(std::string_view text) const {
        static std::vector<markdown_render::DrawnText> last;
        last = texts();
        auto it = std::find_if(last.begin(), last.end(), [&](const auto& t) { return t.text.find(text) != std::string::npos; });
        return it == last.end() ? nullptr : &*it;
    }

    // Presses and releases the primary button on the middle of `text`; what the release frame returned.
    std::optional<std::string> click(std::string_view body, std::string_view text) {
        const markdown_render::DrawnText* t = find(text);
        EXPECT_NE(t, nullptr) << text;
        if (!t) return std::nullopt;
        host.mouse_move(ImVec2((t->min.x + t->max.x) / 2, (t->min.y + t->max.y) / 2));
        frame(body);
        host.mouse_button(0, true);
        frame(body);
        host.mouse_button(0, false);
        std::optional<std::string> r = frame(body);
        host.mouse_move(ImVec2(-100, -100));
        return r;
    }
};

TEST_F(Preview, BoldAndCodeInADimmedLineAreItalicToo) {
    const std::string body = "> dim **strong** `code`\nplain **strong2** `code2`\n";
    frame(body);
    frame(body);
    struct Case {
        const char* text;
        bool bold, italic, mono;
    };
    for (const Case& c : {Case{"strong", true, true, false}, Case{"code", false, true, true},
                          Case{"strong2", true, false, false}, Case{"code2", false, false, true}}) {
        const auto* t = find(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(t->bold, c.bold) << c.text;
        EXPECT_EQ(t->italic, c.italic) << c.text;
        EXPECT_EQ(t->mono, c.mono) << c.text;
    }
}

TEST_F(Preview, EmptyBodyDrawsNothingAndReturnsNone) {
    EXPECT_EQ(frame(""), std::nullopt);
    EXPECT_EQ(markdown_render::preview_stats(state).blocks, 0u);
    EXPECT_TRUE(texts().empty());
}

TEST_F(Preview, RunsLooksAndLinks) {
    const std::string body =
        "# **Big**\n"
        "a **b** c\n"
        "> [[Plan]]\n"
        "see [[Missing]] here\n"
        "x ulvo-quillery://abcdefgh\n";
    frame(body);
    frame(body);

    // The heading is not parsed inline: its asterisks show.
    const auto* heading = find("**Big**");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->bold);
    EXPECT_EQ(heading->color, theme::rgb(0xE9D5FF));

    // Three runs on one row, the middle one bold.
    const auto* a = find("a ");
    const auto* b = find("b");
    ASSERT_TRUE(a && b);
    std::vector<markdown_render::DrawnText> all = texts();
    auto bold_b = std::find_if(all.begin(), all.end(), [](const auto& t) { return t.text == "b"; });
    ASSERT_NE(bold_b, all.end());
    EXPECT_TRUE(bold_b->bold);

    const auto* quote_link = find("[[Plan]]");
    ASSERT_NE(quote_link, nullptr);
    EXPECT_TRUE(quote_link->link);
    EXPECT_TRUE(quote_link->italic);
    EXPECT_EQ(quote_link->color, theme::rgb(0xD4A5E8));

    const auto* missing = find("[[Missing]] (unresolved)");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->link);
    EXPECT_TRUE(missing->italic);
    EXPECT_EQ(missing->color, theme::rgb(0xF59E0B));

    const auto* note_link = find("↗ abcdefgh");
    ASSERT_NE(note_link, nullptr);
    EXPECT_TRUE(note_link->link);

    EXPECT_EQ(click(body, "[[Plan]]"), "plan0001");
    EXPECT_EQ(click(body, "[[Missing]]"), std::nullopt);
    // A note-id link returns its id without asking the index.
    EXPECT_EQ(click(body, "↗ abcdefgh"), "abcdefgh");
}

TEST_F(Preview, TableRowsArePaddedToTheHeaderAndCellLinksClick) {
    const std::string body = "| A | B | C |\n|---|---|---|\n| [[Other]] |\n| 1 | 2 | 3 | 4 |\n";
    frame(body);
    frame(body);
    for (const char* cell : {"A", "B", "C", "1", "2", "3"}) EXPECT_NE(find(cell), nullptr) << cell;
    EXPECT_EQ(find("4"), nullptr);  // cut to three columns
    const auto* header = find("A");
    EXPECT_TRUE(header->bold);
    EXPECT_EQ(click(body, "[[Other]]"), "other001");
}

TEST_F(Preview, TitlesAreLookedUpOncePerBodyOrIndexChange) {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + " links [[Plan]] and [[Nowhere " + std::to_string(i % 4) + "]]\n";
    frame(body);
    frame(body);  // the scroll bar appears: one more layout at the narrower width
    const auto first = markdown_render::preview_stats(state);
    EXPECT_EQ(first.title_lookups, 5u);  // Plan and four distinct missing titles
    for (int i = 0; i < 10; ++i) frame(body);
    const auto idle = markdown_render::preview_stats(state);
    EXPECT_EQ(idle.title_lookups, first.title_lookups);
    EXPECT_EQ(idle.layouts, first.layouts);
    EXPECT_EQ(idle.splits, 1u);

    // An edit in one line lays out that line only, and looks up only the title it adds.
    body.insert(body.find("line 3 "), "new [[Other]] ");
    frame(body);
    const auto edited = markdown_render::preview_stats(state);
    EXPECT_EQ(edited.splits, 2u);
    EXPECT_EQ(edited.layouts, idle.layouts + 1);
    EXPECT_EQ(edited.title_lookups, idle.title_lookups + 1);
    EXPECT_NE(find("[[Other]]"), nullptr);
    EXPECT_TRUE(find("[[Other]]")->link);

    // A note created elsewhere resolves once the window says the index changed.
    v.add("nowhere0", "Nowhere 0", "");
    frame(body);
    EXPECT_NE(find("[[Nowhere 0]] (unresolved)"), nullptr);
    state.index_generation++;
    frame(body);
    EXPECT_EQ(find("[[Nowhere 0]] (unresolved)"), nullptr);
    ASSERT_NE(find("[[Nowhere 0]]"), nullptr);
    EXPECT_TRUE(find("[[Nowhere 0]]")->link);

    // An index change after which every title resolves as before (a save of this note) looks the
    // titles up again and keeps the layouts.
    const auto resolved = markdown_render::preview_stats(state);
    state.index_generation++;
    frame(body);
    const auto kept = markdown_render::preview_stats(state);
    EXPECT_EQ(kept.layouts, resolved.layouts);
    EXPECT_EQ(kept.title_lookups, resolved.title_lookups + 6);  // Plan, Other, Nowhere 0 to 3
    ASSERT_NE(find("[[Nowhere 0]]"), nullptr);
    EXPECT_TRUE(find("[[Nowhere 0]]")->link);
}

// Edit by edit, the preview kept between frames draws what a new one draws for the same body,
// at the top and at the end (where every height before it counts); also when the editor tells it
// where the body changed (the last change of each revision) instead of it comparing bodies.
TEST_F(Preview, AnEditedBodyDrawsAsIfDrawnAfresh) {
    std::string body = "# Title\n\nintro [[Plan]]\n| a | b |\n|---|---|\n| 1 | 2 |\n```\ncode\n```\n";
    for (int i = 0; i < 150; ++i) body += "paragraph " + std::to_string(i) + " with some words to wrap around\n";
    struct Edit {
        const char* find;
        const char* with;
    };
    // A line that grows by more rows and shrinks again stays one block: the blocks after it move.
    const char* grown = "paragraph 12 grows long enough to wrap over more rows than it had before, and on and on and on ";
    const Edit edits[] = {{"intro", "intro typed"}, {"paragraph 12 ", grown}, {grown, "paragraph 12 "},
                          {"paragraph 3 ", "## paragraph 3 "}, {"| 1 | 2 |\n", ""},
                          {"```\ncode", "code"},    {"paragraph 140 ", "paragraph\n\n- 140 "}, {"# Title\n", ""},
                          {"paragraph 7 ", "| x | y |\n|---|---|\nparagraph 7 "}};
    auto draw_at = [&](markdown_render::PreviewState& st, float scroll,
                       const std::optional<markdown_render::BodyVersion>& version = std::nullopt) {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 680));
            ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetNextWindowScroll(ImVec2(0, scroll));
            markdown_render::show_markdown_preview(st, body, v.vault, images, version);
            ImGui::End();
        });
        std::vector<std::string> out;
        for (const auto& t : markdown_render::drawn_texts(st))
            out.push_back(t.text + "@" + std::to_string(t.min.x) + "," + std::to_string(t.min.y));
        return out;
    };
    markdown_render::PreviewState told;
    markdown_render::BodyVersion version{7, 1, 0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        frame(body);
        draw_at(told, 0, version);
    }
    for (const Edit& e : edits) {
        const size_t at = body.find(e.find);
        ASSERT_NE(at, std::string::npos) << e.find;
        body.replace(at, std::strlen(e.find), e.with);
        ++version.revision;
        version.change_revision = version.revision;
        version.change_start = at;
        version.change_removed = std::strlen(e.find);
        version.change_inserted = std::strlen(e.with);
        for (float scroll : {0.0f, 1e9f}) {
            const auto kept = draw_at(state, scroll);
            const auto kept_told = draw_at(told, scroll, version);
            markdown_render::PreviewState fresh;
            draw_at(fresh, scroll);
            const auto anew = draw_at(fresh, scroll);
            EXPECT_EQ(kept, anew) << e.find << " at scroll " << scroll;
            EXPECT_EQ(kept_told, anew) << e.find << " at scroll " << scroll;
        }
    }
}

TEST_F(Preview, OnlyTheVisiblePartIsDrawnAndScrollingReachesTheEnd) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "paragraph number " + std::to_string(i) + "\n";
    frame(body);
    const auto stats = markdown_render::preview_stats(state);
    EXPECT_EQ(stats.blocks, 2000u);
    EXPECT_LT(stats.drawn, 60u);
    EXPECT_NE(find("paragraph number 0"), nullptr);
    host.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 680));
        ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetNextWindowScroll(ImVec2(0, 1e9f));
        markdown_render::show_markdown_preview(state, body, v.vault, images);
        ImGui::End();
    });
    frame(body);
    EXPECT_NE(find("paragraph number 1999"), nullptr);
    const auto drawn = texts();
    EXPECT_TRUE(std::none_of(drawn.begin(), drawn.end(), [](const auto& t) { return t.text == "paragraph number 0"; }));
}

// A long body is laid out where it is looked at, and its other blocks measured over the following
// frames; what is on screen is drawn as a short body of the same lines draws it, at the top and,
// once every height is known, at the end.
TEST_F(Preview, ALongBodyIsMeasuredOverFramesAndDrawsLikeItsParts) {
    auto lines = [](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) {
            if (i % 25 == 0) text += "## Part " + std::to_string(i) + "\n";
            else if (i % 7 == 0) text += "\n";
            else text += "line " + std::to_string(i) + " with **bold** words and [[Plan]], long enough to wrap once or twice in the column\n";
        }
        return text;
    };
    const std::string body = lines(0, 12000);
    // What is drawn; at the end, the toolkit's whole-pixel content height leaves the last row's
    // bottom within a pixel of the view's, so there places are taken from the first text drawn.
    auto draw_at = [&](markdown_render::PreviewState& st, const std::string& text, float scroll) {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 680));
            ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetNextWindowScroll(ImVec2(0, scroll));
            markdown_render::show_markdown_preview(st, text, v.vault, images);
            ImGui::End();
        });
        std::vector<std::string> out;
        const auto drawn = markdown_render::drawn_texts(st);
        const float from = scroll > 0 && !drawn.empty() ? drawn.front().min.y : 0;
        for (const auto& t : drawn) out.push_back(t.text + "@" + std::to_string(t.min.x) + "," + std::to_string(t.min.y - from));
        return out;
    };
    draw_at(state, body, 0);
    const auto first = markdown_render::preview_stats(state);
    EXPECT_EQ(first.blocks, 12000u);
    EXPECT_LT(first.layouts, 12000u);  // not every block at once
    EXPECT_GT(first.estimated, 0u);

    const std::string head = lines(0, 300);
    markdown_render::PreviewState short_state;
    draw_at(short_state, head, 0);
    const auto top = draw_at(state, body, 0);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top, draw_at(short_state, head, 0));

    for (int i = 0; i < 5000 && markdown_render::preview_stats(state).estimated > 0; ++i) draw_at(state, body, 0);
    ASSERT_EQ(markdown_render::preview_stats(state).estimated, 0u);
    EXPECT_EQ(draw_at(state, body, 0), top);  // measuring below the view moved nothing in it

    // The tail from a part heading on splits into the same blocks as at the end of the body. (The
    // toolkit clamps the scroll to the content of the frame before: each is drawn twice.)
    const std::string tail = lines(11700, 12000);
    draw_at(state, body, 1e9f);
    const auto end = draw_at(state, body, 1e9f);
    markdown_render::PreviewState tail_state;
    draw_at(tail_state, tail, 1e9f);
    const auto tail_end = draw_at(tail_state, tail, 1e9f);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end, tail_end);
}

// A body long enough to be split in steps over frames shows its start at once and ends with the
// blocks of a whole split, also where a code fence or a table runs across the steps; another
// body given before the steps end is split in steps of its own.
TEST_F(Preview, ALongBodySplitInStepsEndsWithTheBlocksOfAWholeSplit) {
    std::string body;
    for (int i = 0; body.size() < (6u << 20); ++i) {
        if (i % 400 == 1) {
            body += "```cpp\n";
            for (int k = 0; k < 8000; ++k) body += "int x" + std::to_string(k) + " = 1;\n";
            body += "```\n";
        } else if (i % 400 == 201) {
            body += "| a | b |\n|---|---|\n";
            for (int k = 0; k < 8000; ++k) body += "| " + std::to_string(k) + " | y |\n";
        } else {
            body += "line " + std::to_string(i) + " with **bold** words and [[Plan]]\n";
        }
    }
    const std::size_t whole = hl::split_preview_starts(body).size();
    frame(body);
    ASSERT_NE(find("line 0 with"), nullptr);
    for (int i = 0; i < 100000 && markdown_render::preview_stats(state).blocks != whole; ++i) frame(body);
    EXPECT_EQ(markdown_render::preview_stats(state).blocks, whole);
    frame(body);
    EXPECT_EQ(markdown_render::preview_stats(state).blocks, whole) << "no block split twice";

    markdown_render::PreviewState fresh;
    std::swap(state, fresh);
    frame(body);
    const std::string edited = "# New\n" + body;
    const std::size_t edited_whole = hl::split_preview_starts(edited).size();
    for (int i = 0; i < 100000 && markdown_render::preview_stats(state).blocks != edited_whole; ++i) frame(edited);
    EXPECT_EQ(markdown_render::preview_stats(state).blocks, edited_whole);
    ASSERT_NE(find("New"), nullptr);
}

TEST_F(Preview, LongWordsAndBrokenTextWrapInsideTheColumn) {
    std::string body = "日本語のテキスト" + std::string(400, 'y') + "\xff\xfe [[Plan]]\n" + std::string(3000, 'x') + " tail\n";
    body += "```\n" + std::string(500, 'z') + "\n```\n| " + std::string(300, 'c') + " | b |\n|---|---|\n| 1 | 2 |\n";
    frame(body, 300);
    frame(body, 300);
    const auto drawn = texts();
    ASSERT_FALSE(drawn.empty());
    for (const auto& t : drawn) EXPECT_LE(t.max.x, 300.5f) << t.text.substr(0, 20);
    ASSERT_NE(find("[[Plan]]"), nullptr);
    EXPECT_TRUE(find("[[Plan]]")->link);
}

TEST_F(Preview, ImagesScaleDecodeOnceAndShowMissing) {
    write(v.root / "img" / "wide.png", encode("png", 2000, 1000));
    write(v.root / "notes" / "img" / "small.jpg", encode("jpeg", 100, 50));
    const std::string body =
        "![Wide](img/wide.png)\n"
        "![](img/wide.png)\n"
        "![Small](img/small.jpg)\n"
        "![Gone](img/none.png)\n"
        "![Web](https://example.invalid/a.png)\n";
    frames_until_decoded(body);
    EXPECT_EQ(view.uploads.size(), 2u);  // the same file twice is decoded once
    EXPECT_EQ(images.textures.size(), 2u);
    EXPECT_EQ(images.decode_attempts, 2u);
    // No wider than drawn: 480 points at one pixel per point (the worker may finish either first).
    std::vector<std::pair<int, int>> uploads = view.uploads;
    std::sort(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads, (std::vector<std::pair<int, int>>{{100, 50}, {480, 240}}));
    EXPECT_NE(find("Wide"), nullptr);  // the alt text under the picture
    EXPECT_EQ(find("Wide")->color, theme::rgb(0x949494));
    ASSERT_NE(find("![Gone] (missing)"), nullptr);
    EXPECT_TRUE(find("![Gone] (missing)")->italic);
    EXPECT_EQ(find("![Gone] (missing)")->color, theme::rgb(0xF59E0B));
    EXPECT_NE(find("![Web] (missing)"), nullptr);

    // A second preview of the same vault uses the cache.
    markdown_render::PreviewState other;
    host.frame([&] {
        ImGui::Begin("other");
        markdown_render::show_markdown_preview(other, "![x](img/wide.png)", v.vault, images);
        ImGui::End();
    });
    EXPECT_EQ(view.uploads.size(), 2u);

    // A vault switch empties the cache, which releases the textures.
    images.clear();
    EXPECT_EQ(view.released, 2);
}

namespace {

// A viewport of a screen with `scale` device pixels per point.
class ScaledViewport : public quillery_test::FakeViewport {
public:
    explicit ScaledViewport(float scale) : scale_(scale) {}
    float content_scale() const override { return scale_; }

private:
    float scale_;
};

std::optional<preview_images::Decoded> real_decode(const fs::path& path, std::uint32_t max_width,
                                                   const std::atomic<bool>& abandon) {
    auto pixels = image_decode::load_file(path, {}, image_decode::Fit{max_width, &abandon});
    if (!pixels) return std::nullopt;
    return preview_images::Decoded{std::move(pixels->rgba), pixels->width, pixels->height};
}

}  // namespace

TEST_F(Preview, PicturesDecodeOffTheWindowThreadAtTheirDrawnSize) {
    write(v.root / "wide.png", encode("png", 2000, 1000));
    const std::string body = "![Wide](wide.png)\n";
    // The worker is held until the window has drawn frames without the picture.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    images.decoder = std::make_unique<preview_images::DecodeQueue>(
        [open](const fs::path& path, std::uint32_t max_width, const std::atomic<bool>& abandon) {
            open.wait();
            return real_decode(path, max_width, abandon);
        });
    for (int i = 0; i < 3; ++i) frame(body);
    ASSERT_NE(find("![Wide] (loading)"), nullptr);
    EXPECT_EQ(find("![Wide] (loading)")->color, theme::TEXT_MUTED);
    EXPECT_TRUE(view.uploads.empty());
    gate.set_value();
    frames_until_decoded(body);
    EXPECT_EQ(find("(loading)"), nullptr);
    EXPECT_NE(find("Wide"), nullptr);
    EXPECT_EQ(view.uploads, (std::vector<std::pair<int, int>>{{480, 240}}));

    // On a denser screen the pixels are as wide as the picture is drawn there, never wider than
    // the file.
    write(v.root / "narrow.png", encode("png", 700, 100));
    struct Case {
        float scale;
        const char* url;
        std::pair<int, int> want;
    } cases[] = {{2, "wide.png", {960, 480}}, {2, "narrow.png", {700, 100}}, {0.5f, "wide.png", {480, 240}}};
    for (const Case& c : cases) {
        ScaledViewport dense(c.scale);
        PreviewImageCache cache;
        viewport::attach(host.context(), &dense);
        EXPECT_TRUE(quillery_test::wait_until([&] {
            return markdown_render::preview_image(cache, host.context(), v.root, c.url).state ==
                   markdown_render::PreviewPicture::State::Ready;
        }));
        EXPECT_EQ(dense.uploads, (std::vector<std::pair<int, int>>{c.want})) << c.scale << " " << c.url;
        cache.clear();
    }
    viewport::attach(host.context(), &view);
}

TEST_F(Preview, PicturesStayWithinTheBudgetLeastRecentlyDrawnFirst) {
    for (const char* name : {"a.png", "b.png", "c.png"}) write(v.root / name, encode("png", 100, 100));
    const std::size_t one = 100 * 100 * 4;
    images.budget_bytes = 2 * one;
    images.in_view = std::chrono::milliseconds(0);  // a picture no longer drawn may go at once
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& [key, entry] : images.textures) out.push_back(fs::path(key).filename().string());
        return out;
    };
    frames_until_decoded("![](a.png)");
    frames_until_decoded("![](b.png)");
    frames_until_decoded("![](c.png)");
    EXPECT_EQ(keys(), (std::vector<std::string>{"b.png", "c.png"}));  // a was drawn longest ago
    EXPECT_EQ(images.released, 1u);
    EXPECT_EQ(view.released, 1);
    frames_until_decoded("![](b.png)");
    frames_until_decoded("![](a.png)");  // decoded again; c is now the least recently drawn
    EXPECT_EQ(keys(), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(images.decode_attempts, 4u);
    ASSERT_NE(markdown_render::preview_stats(state).drawn, 0u);
    EXPECT_EQ(find("(missing)"), nullptr);

    // Pictures in view stay even over the budget: nothing decodes over and over.
    images.in_view = std::chrono::hours(1);
    images.budget_bytes = 1;
    const std::string all = "![](a.png)\n![](b.png)\n![](c.png)\n";
    frames_until_decoded(all);
    for (int i = 0; i < 5; ++i) frame(all);
    EXPECT_EQ(images.textures.size(), 3u);
    EXPECT_EQ(images.decode_attempts, 5u);
}

TEST(PreviewImages, TheDecodeQueueRunsTheNewestWishFirstAndForgetsOnClear) {
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> saw_abandon{false};
    preview_images::DecodeQueue queue([&](const fs::path& path, std::uint32_t, const std::atomic<bool>& abandon) {
        {
            std::lock_guard lock(mutex);
            order.push_back(path.string());
        }
        if (path == "first") {
            open.wait();
            if (abandon) saw_abandon = true;
        }
        return std::optional<preview_images::Decoded>(preview_images::Decoded{{1, 2, 3, 4}, 1, 1});
    });
    auto started = [&](size_t n) {
        return quillery_test::wait_until([&] {
            std::lock_guard lock(mutex);
            return order.size() >= n;
        });
    };
    queue.request("first", "first", 480, {});
    ASSERT_TRUE(started(1));
    queue.request("a", "a", 480, {});
    queue.request("b", "b", 480, {});
    queue.request("a", "a", 480, {});  // wanted again: now the newest wish
    EXPECT_TRUE(queue.pending("a"));
    EXPECT_FALSE(queue.pending("c"));
    gate.set_value();
    std::vector<std::string> taken;
    ASSERT_TRUE(quillery_test::wait_until([&] {
        for (auto& r : queue.take()) taken.push_back(r.key);
        return taken.size() == 3;
    }));
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_FALSE(queue.busy());

    // A clear abandons the running job and drops its result.
    order.clear();
    std::promise<void> gate2;
    open = gate2.get_future().share();
    queue.request("first", "first", 480, {});
    ASSERT_TRUE(started(1));
    queue.request("later", "later", 480, {});
    queue.clear();
    gate2.set_value();
    ASSERT_TRUE(quillery_test::wait_until([&] { return !queue.busy(); }));
    EXPECT_TRUE(saw_abandon);
    EXPECT_TRUE(queue.take().empty());
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
}

TEST(PreviewImages, WhatGoesOverTheBudget) {
    using preview_images::Held;
    struct Case {
        std::vector<Held> held;
        std::size_t budget;
        std::int64_t keep_from;
        std::vector<std::string> want;
    } cases[] = {
        {{{"a", 10, 1}, {"b", 10, 2}}, 20, 100, {}},                        // within
        {{{"a", 10, 3}, {"b", 10, 1}, {"c", 10, 2}}, 15, 100, {"b", "c"}},  // oldest first, until within
        {{{"a", 10, 3}, {"b", 10, 1}, {"c", 10, 2}}, 25, 100, {"b"}},
        {{{"a", 10, 3}, {"b", 10, 1}, {"c", 10, 2}}, 0, 2, {"b"}},          // drawn since 2: kept
        {{}, 0, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(preview_images::to_release(c.held, c.budget, c.keep_from), c.want);
}

TEST(PreviewImages, DisplaySize) {
    struct Case {
        int w, h;
        float avail;
        preview_images::Size want;
    } cases[] = {
        {2000, 1000, 800, {480, 240}},
        {100, 50, 800, {100, 50}},
        {2000, 1000, 300, {300, 150}},
        {480, 10, 480, {480, 10}},
        {0, 0, 800, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(preview_images::display_size(c.w, c.h, c.avail), c.want) << c.w << "x" << c.h;
}

TEST(PreviewImages, PathResolution) {
    quillery_test::TempVault v;
    write(v.root / "img" / "a.png", "x");
    write(v.root / "notes" / "img" / "b.png", "x");
    write(v.root / "both.png", "x");
    write(v.root / "notes" / "both.png", "x");
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "img/a.png"), v.root / "img" / "a.png");
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "img/b.png"), v.root / "notes" / "img" / "b.png");
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "both.png"), v.root / "both.png");
    EXPECT_EQ(preview_images::resolve_image_path(v.root, (v.root / "img" / "a.png").string()), v.root / "img" / "a.png");
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "/nowhere/at/all.png"), std::nullopt);
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "img"), std::nullopt);  // a folder
    EXPECT_EQ(preview_images::resolve_image_path(v.root, "img%2Fa.png"), std::nullopt);
    EXPECT_EQ(preview_images::path_key(fs::path("/a/\xff.png")), "/a/\xEF\xBF\xBD.png");
}

TEST_F(Preview, UntrustedImagesAreRefusedAndFailuresCachedUntilTheFileChanges) {
    const fs::path broken = v.root / "img" / "broken.png";
    write(broken, "\x89PNG\r\n\x1a\n not really");
    const fs::path huge = v.root / "img" / "huge.png";
    write(huge, encode("png", 4, 4));
    fs::resize_file(huge, 51ull * 1000 * 1000);  // sparse: costs no disk
    write(v.root / "img" / "vast.png", png_claiming(8000, 6000));  // 48 megapixels
    write(v.root / "img" / "named.jpg", encode("png", 3, 2));    // decoded by content, not by name

    using State = markdown_render::PreviewPicture::State;
    for (const char* url : {"img/broken.png", "img/huge.png", "img/vast.png"})
        EXPECT_EQ(settled_image(url).state, State::Missing) << url;
    EXPECT_EQ(images.decode_attempts, 3u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(markdown_render::preview_image(images, host.context(), v.root, "img/broken.png").state, State::Missing);
        EXPECT_EQ(markdown_render::preview_image(images, host.context(), v.root, "img/huge.png").state, State::Missing);
    }
    EXPECT_EQ(images.decode_attempts, 3u);  // not read again while unchanged

    // Fixed on disk: tried again and shown.
    write(broken, encode("png", 5, 7));
    const markdown_render::PreviewPicture fixed = settled_image("img/broken.png");
    ASSERT_EQ(fixed.state, State::Ready);
    EXPECT_EQ(fixed.texture->width, 5);
    EXPECT_EQ(fixed.texture->height, 7);
    EXPECT_EQ(fixed.texture->name, "preview-img-" + preview_images::path_key(broken));

    const markdown_render::PreviewPicture named = settled_image("img/named.jpg");
    ASSERT_EQ(named.state, State::Ready);
    EXPECT_EQ(named.texture->width, 3);

    // The preview shows the refused ones as missing.
    const std::string body = "![big](img/huge.png)\n";
    frames_until_decoded(body);
    EXPECT_NE(find("![big] (missing)"), nullptr);
}

TEST(ImageDecode, FormatsByContentAndLimits) {
    for (const char* type : {"png", "jpeg", "bmp", "ico"}) {
        const std::string bytes = encode(type, 16, 8);
        auto pixels = image_decode::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(pixels.has_value()) << type;
        EXPECT_EQ(pixels->width, 16u) << type;
        EXPECT_EQ(pixels->height, 8u) << type;
        EXPECT_EQ(pixels->rgba.size(), 16u * 8 * 4) << type;
    }
    const std::string gif = "GIF89a\x01\x00\x01\x00";
    EXPECT_FALSE(image_decode::decode(std::span(reinterpret_cast<const std::uint8_t*>(gif.data()), gif.size())));
    const std::string png = encode("png", 10, 10);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    EXPECT_FALSE(image_decode::decode(bytes, image_decode::Limits{1000, 99, 16384}));  // 100 pixels > 99
    EXPECT_FALSE(image_decode::decode(bytes, {}, image_decode::Format::Jpeg));
    const std::string wide = png_claiming(20000, 2);
    EXPECT_FALSE(image_decode::decode(std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size())));
}

TEST(ImageDecode, TheSizeIsReadFromTheHeaderBeforeAnythingIsDecoded) {
    using image_decode::Format;
    using State = image_decode::HeaderSize::State;
    auto span_of = [](const std::string& b) { return std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); };
    const std::pair<const char*, Format> types[] = {
        {"png", Format::Png}, {"jpeg", Format::Jpeg}, {"bmp", Format::Bmp}, {"ico", Format::Ico}};
    std::map<Format, std::string> samples;
    for (const auto& [type, format] : types) {
        samples[format] = encode(type, 16, 8);
        const image_decode::HeaderSize size = image_decode::header_size(span_of(samples[format]), format);
        EXPECT_EQ(size.state, State::Known) << type;
        EXPECT_EQ(size.width, 16u) << type;
        EXPECT_EQ(size.height, 8u) << type;
        // Cut before its size: more is needed.
        EXPECT_EQ(image_decode::header_size(span_of(samples[format].substr(0, 10)), format).state, State::NeedMore) << type;
    }

    // Each format's header made to claim a vast picture: refused without decoding.
    auto put_be16 = [](std::string& b, size_t at, unsigned v) {
        b[at] = static_cast<char>(v >> 8);
        b[at + 1] = static_cast<char>(v & 0xFF);
    };
    auto put_le32 = [](std::string& b, size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    std::string jpeg = samples[Format::Jpeg];
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    put_be16(jpeg, sof + 5, 60000);
    put_be16(jpeg, sof + 7, 60000);
    std::string bmp = samples[Format::Bmp];
    put_le32(bmp, 18, 20000);
    std::string ico = samples[Format::Ico];
    const auto entry_at = static_cast<std::uint8_t>(ico[18]) | static_cast<std::uint8_t>(ico[19]) << 8;
    put_le32(ico, entry_at + 4, 30000);
    for (const std::string* vast : {&jpeg, &bmp, &ico}) {
        const Format format = *image_decode::sniff(span_of(*vast));
        const image_decode::HeaderSize size = image_decode::header_size(span_of(*vast), format);
        EXPECT_EQ(size.state, State::Known);
        EXPECT_FALSE(image_decode::size_within({}, size.width, size.height));
        EXPECT_FALSE(image_decode::decode(span_of(*vast)));
    }
    EXPECT_EQ(image_decode::header_size(span_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDX\0\0\0\x10\0\0\0\x10", 24)),
                                        Format::Png).state,
              State::Malformed);
}

namespace {

// An icon file of `entries` (each a square side and a PNG file or a BMP information header with
// its pixels).
std::string icon_file(const std::vector<std::pair<int, std::string>>& entries) {
    auto le = [](std::string& b, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    std::string out;
    le(out, 0, 2);
    le(out, 1, 2);
    le(out, static_cast<std::uint32_t>(entries.size()), 2);
    std::uint32_t at = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& [side, e] : entries) {
        le(out, static_cast<std::uint32_t>(side & 0xFF), 1);
        le(out, static_cast<std::uint32_t>(side & 0xFF), 1);
        le(out, 0, 2);
        le(out, 1, 2);
        le(out, 32, 2);
        le(out, static_cast<std::uint32_t>(e.size()), 4);
        le(out, at, 4);
        at += static_cast<std::uint32_t>(e.size());
    }
    for (const auto& entry : entries) out += entry.second;
    return out;
}

// The BMP entry of a one-entry icon file the image library writes.
std::string bmp_entry(int side) {
    const std::string ico = encode("ico", side, side);
    auto u32 = [&](size_t at) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(ico[at + k]);
        return v;
    };
    return ico.substr(u32(18), u32(14));
}

}  // namespace

TEST(ImageDecode, IconEntriesDecodeAndOnlyKnownBmpHeaderSizesPass) {
    auto span_of = [](const std::string& b) { return std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); };
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t side;  // 0: refused
    } cases[] = {
        {"PNG entries", icon_file({{16, encode("png", 16, 16)}, {48, encode("png", 48, 48)}, {32, encode("png", 32, 32)}}), 48},
        {"BMP entries", icon_file({{16, bmp_entry(16)}, {32, bmp_entry(32)}}), 32},
        {"larger PNG than BMP", icon_file({{16, bmp_entry(16)}, {64, encode("png", 64, 64)}}), 64},
        {"larger BMP than PNG", icon_file({{16, encode("png", 16, 16)}, {40, bmp_entry(40)}}), 40},
        {"the product icon", std::string(brand::product_icon_ico().begin(), brand::product_icon_ico().end()), 256},
        {"entry past the end", icon_file({{16, encode("png", 16, 16)}}).substr(0, 40), 0},
        {"broken PNG entry", icon_file({{16, encode("png", 16, 16).substr(0, 30)}}), 0},
    };
    for (const Case& c : cases) {
        const auto pixels = image_decode::decode(span_of(c.bytes));
        if (c.side == 0) {
            EXPECT_FALSE(pixels) << c.what;
            continue;
        }
        ASSERT_TRUE(pixels) << c.what;
        EXPECT_EQ(pixels->width, c.side) << c.what;
        EXPECT_EQ(pixels->height, c.side) << c.what;
        if (std::string(c.what) != "the product icon") {
            EXPECT_EQ(std::vector<std::uint8_t>(pixels->rgba.begin(), pixels->rgba.begin() + 4),
                      (std::vector<std::uint8_t>{0x7C, 0x5C, 0xBF, 0xFF})) << c.what;
        }
    }

    // BMP information headers: only the sizes of real BMP versions are read; any other is refused
    // before the decoder sees it (it would allocate what the header size claims). A 62-byte file.
    using State = image_decode::HeaderSize::State;
    const std::string bmp = encode("bmp", 4, 2);
    ASSERT_GE(bmp.size(), 62u);
    auto claiming = [&](std::uint32_t header) {
        std::string b = bmp.substr(0, 62);
        for (int k = 0; k < 4; ++k) b[14 + k] = static_cast<char>((header >> (8 * k)) & 0xFF);
        if (header == 12) b.replace(18, 4, std::string("\x04\0\x02\0", 4));  // the old header's 16-bit sides
        return b;
    };
    for (std::uint32_t header : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        EXPECT_EQ(image_decode::header_size(span_of(claiming(header)), image_decode::Format::Bmp).state, State::Known)
            << header;
    for (std::uint32_t header : {0u, 4u, 20u, 41u, 100u, 128u, 3000000000u}) {
        const std::string b = claiming(header);
        EXPECT_EQ(image_decode::header_size(span_of(b), image_decode::Format::Bmp).state, State::Malformed) << header;
        EXPECT_FALSE(image_decode::decode(span_of(b))) << header;
    }
    EXPECT_TRUE(image_decode::decode(span_of(bmp)));
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> watching_allocations{false};
std::atomic<std::size_t> largest_allocation{0};
void on_malloc(const volatile void*, std::size_t size) {
    if (!watching_allocations.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
}
void on_free(const volatile void*) {}
#endif

// Whether `run` makes no allocation over `limit` bytes. A sanitizer build sees every allocation
// through its allocator's hook. Another build runs it in a child whose address space may grow by
// `limit` at most: an allocation past that fails there, and the child dies of it unless the
// failing call gave up cleanly.
bool allocates_at_most(std::size_t limit, const std::function<void()>& run) {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    EXPECT_TRUE(installed);
    largest_allocation = 0;
    watching_allocations = true;
    run();
    watching_allocations = false;
    if (largest_allocation > limit) ADD_FAILURE() << "an allocation of " << largest_allocation << " bytes";
    return largest_allocation <= limit;
#else
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit cap{now + limit, now + limit};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
        run();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

std::string le_bytes(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
    std::string out;
    for (const auto& [value, width] : fields)
        for (int k = 0; k < width; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    return out;
}

// A 24-bit BMP file: its 40-byte information header with `colours_used`, the pixel data at
// `offset` (14 + 40: right after the header), and `pixel_bytes` bytes of pixels.
std::string bmp_file(std::uint32_t w, std::uint32_t h, std::uint32_t offset, std::uint32_t colours_used,
                     std::size_t pixel_bytes) {
    const std::string header = le_bytes({{40, 4}, {w, 4}, {h, 4}, {1, 2}, {24, 2}, {0, 4}, {0, 4}, {2835, 4},
                                         {2835, 4}, {colours_used, 4}, {0, 4}});
    const auto size = static_cast<std::uint32_t>(14 + header.size() + pixel_bytes);
    return "BM" + le_bytes({{size, 4}, {0, 4}, {offset, 4}}) + header + std::string(pixel_bytes, '\x40');
}

}  // namespace

// A BMP's pixel-data offset, its rows and its colour table must lie inside the file before the
// image library sees it: the library believes them and reserves what they claim. Each lying
// file shows as missing and costs no allocation over a few megabytes.
TEST_F(Preview, BmpFieldsThatLieShowAsMissingWithoutAVastAllocation) {
    // 102 bytes whose pixel data is said to start 1.9 GB in.
    const std::string lying_offset =
        "BM" + le_bytes({{102, 4}, {0, 4}, {0x706D6242, 4}}) +
        le_bytes({{52, 4}, {4, 4}, {3, 4}, {1, 2}, {24, 2}, {0, 4}, {36, 4}, {2835, 4}, {2835, 4}, {0, 4}, {0, 4}}) +
        std::string(12, '\0') + std::string(36, '\x10');
    ASSERT_EQ(lying_offset.size(), 102u);
    // An icon whose one entry is a 16 x 16 24-bit BMP with its pixels and mask, claiming an image
    // size of 1 GiB and 168 million colours (the colour table alone: 674 MB).
    const std::string entry = le_bytes({{40, 4}, {16, 4}, {32, 4}, {1, 2}, {24, 2}, {0, 4}, {0x40000000, 4}, {0, 4},
                                        {0, 4}, {0x0A0D474E, 4}, {0, 4}}) +
                              std::string(16 * 48 + 16 * 4, '\x40');
    const std::string lying_icon = icon_file({{16, entry}});
    const std::uint32_t pixels_at = 14 + 40;
    struct Row {
        const char* name;
        std::string bytes;
        bool shown;
    } rows[] = {
        {"offset.bmp", lying_offset, false},
        {"colours.ico", lying_icon, false},
        // The same fields, one at a time, on an otherwise sound 8 x 4 picture (rows of 24 bytes).
        {"sound.bmp", bmp_file(8, 4, pixels_at, 0, 4 * 24), true},
        {"offset_at_end.bmp", bmp_file(8, 4, pixels_at + 4 * 24, 0, 4 * 24), false},
        {"rows_cut.bmp", bmp_file(8, 4, pixels_at, 0, 3 * 24), false},
        {"table_over_pixels.bmp", bmp_file(8, 4, pixels_at, 2, 4 * 24), false},
        {"table_of_a_gigabyte.bmp", bmp_file(8, 4, pixels_at, 0x10000000, 4 * 24), false},
        {"sound_table.bmp", bmp_file(8, 4, pixels_at + 8, 2, 8 + 4 * 24), true},
        {"sound.ico", icon_file({{16, bmp_entry(16)}}), true},
    };
    std::string body;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = v.root / "img" / row.name;
        write(file, row.bytes);
        EXPECT_TRUE(allocates_at_most(4 << 20, [&] { (void)image_decode::load_file(file); }));
        body += std::string("![") + row.name + "](img/" + row.name + ")\n";
    }
    frames_until_decoded(body);
    for (const Row& row : rows) {
        const std::string missing = std::string("![") + row.name + "] (missing)";
        EXPECT_EQ(find(missing) == nullptr, row.shown) << row.name;
    }
}

TEST(ImageDecode, AHeaderOnlyPngClaiming30000By30000IsRefusedAtOnce) {
    quillery_test::TempHome home;
    // Signature, a header chunk claiming 30000 x 30000 RGBA pixels, the end chunk: 45 bytes.
    std::string png = png_claiming(30000, 30000).substr(0, 33) + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    const fs::path file = home.path() / "vast.png";
    write(file, png);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(image_decode::load_file(file));
    const auto took = std::chrono::steady_clock::now() - start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Reported, not asserted: timing depends on the machine's load.
    std::printf("header-only 30000x30000 PNG (%zu bytes): refused in %.3f ms, peak resident memory +%ld KiB\n",
                png.size(), std::chrono::duration<double, std::milli>(took).count(), after.ru_maxrss - before.ru_maxrss);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB: nothing the size of the picture was allocated";
}

TEST(WikiLinkAtCursor, WikiSpansIncludeTheirEndNoteLinksDoNot) {
    quillery_test::TempVault v;
    v.add("plan0001", "Plan", "");
    struct Case {
        std::string text;
        size_t pos;
        std::optional<std::string> want;
    } cases[] = {
        {"see [[Plan]] now", 3, std::nullopt},    // just before "[["
        {"see [[Plan]] now", 4, "plan0001"},       // on the first "["
        {"see [[Plan]] now", 7, "plan0001"},       // inside the title
        {"see [[Plan]] now", 12, "plan0001"},      // just after "]]"
        {"see [[Plan]] now", 13, std::nullopt},
        {"see [[Nope]] now", 7, std::nullopt},     // does not resolve
        {"é [[Plan]]", 99, "plan0001"},            // past the end means the end
        {"x ulvo-quillery://abcdefgh", 26, std::nullopt},
        {"x ulvo-quillery://abcdefgh", 25, "abcdefgh"},
        {"x ulvo-quillery://abcdefgh", 2, "abcdefgh"},
        {"ü€ [[Plan]]", 3, "plan0001"},           // characters, not bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(markdown_render::wiki_link_at_cursor(c.text, c.pos, v.vault), c.want) << c.text << " @" << c.pos;
}

TEST(RenderInlineWith, DrawsRunsAndReturnsTheClickedLink) {
    quillery_test::TempVault v;
    v.add("plan0001", "Plan", "");
    headless::Host host;
    theme::apply(host.context());
    std::optional<std::string> clicked;
    ImVec2 at;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("line", nullptr, ImGuiWindowFlags_NoDecoration);
        at = ImGui::GetCursorScreenPos();
        clicked = markdown_render::render_inline_with("[[Plan]] rest", v.vault, false);
        ImGui::End();
    };
    host.frame(body);
    host.mouse_move(ImVec2(at.x + 10, at.y + 12));
    host.frame(body);
    host.mouse_button(0, true);
    host.frame(body);
    host.mouse_button(0, false);
    host.frame(body);
    EXPECT_EQ(clicked, "plan0001");
}

}  // namespace
