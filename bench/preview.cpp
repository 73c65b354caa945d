// The note preview on the headless host: a 100 KB note with 300 wiki links (half of them to
// notes that exist) and a table. An idle frame, a frame right after an edit, the first frame of
// a freshly opened note; and, for scale, the per-frame work of re-splitting, re-parsing and
// looking up every title that a preview without caches would do.
#include <benchmark/benchmark.h>

#include <string>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "headless.hpp"
#include "markdown_render.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_editor/highlight.hpp"
#include "theme.hpp"
#include "vault_gen.hpp"

using namespace ulvo_quillery;

namespace {

struct Setup {
    quillery_bench::TempDir dir;
    quillery_core::Vault vault = quillery_core::Vault::create(dir.path() / "vault");
    std::string body;

    Setup() {
        for (int i = 0; i < 150; ++i) {
            quillery_core::Note note;
            note.frontmatter.id = "note" + std::to_string(10000 + i);
            note.frontmatter.title = "Topic " + std::to_string(i);
            note.body = "body";
            note.path = vault.note_path_in_folder("", note.frontmatter.id);
            vault.write_note(note);
        }
        body = "# Big note\n\n| Name | Value | Note |\n|---|---:|---|\n";
        for (int r = 0; r < 30; ++r)
            body += "| row " + std::to_string(r) + " | " + std::to_string(r * 7) + " | see [[Topic " + std::to_string(r) + "]] |\n";
        body += "\n";
        int links = 30;
        for (int p = 0; body.size() < 100 * 1000; ++p) {
            std::string line = "Paragraph " + std::to_string(p) + " talks about **things** and `code` at length, ";
            if (links < 300) {
                // Half the titles name existing notes, half name none.
                line += "linking [[Topic " + std::to_string(links) + "]] and [[Nowhere " + std::to_string(links) + "]] ";
                links += 2;
            }
            line += "then goes on with plain words until the line is long enough to wrap in a column.\n";
            body += p % 10 == 0 ? "## Section " + std::to_string(p) + "\n" : "";
            body += p % 7 == 0 ? "- " + line : line;
            body += "\n";
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One frame of a 560 x 720 preview scrolled to the middle of the note, where the edits happen.
void preview_frame(headless::Host& host, markdown_render::PreviewState& state, std::string_view body,
                   PreviewImageCache& images) {
    host.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(560, 720));
        ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetNextWindowScroll(ImVec2(0, 25000));
        markdown_render::show_markdown_preview(state, body, setup().vault, images);
        ImGui::End();
    });
}

void BM_PreviewIdleFrame(benchmark::State& st) {
    headless::Host host;
    theme::apply(host.context());
    markdown_render::PreviewState state;
    PreviewImageCache images;
    const std::string& body = setup().body;
    preview_frame(host, state, body, images);
    preview_frame(host, state, body, images);
    for (auto _ : st) preview_frame(host, state, body, images);
    st.counters["bytes"] = static_cast<double>(body.size());
    st.counters["drawn_blocks"] = static_cast<double>(markdown_render::preview_stats(state).drawn);
}
BENCHMARK(BM_PreviewIdleFrame)->Unit(benchmark::kMillisecond);

void BM_PreviewFrameAfterEdit(benchmark::State& st) {
    headless::Host host;
    theme::apply(host.context());
    markdown_render::PreviewState state;
    PreviewImageCache images;
    std::string body = setup().body;
    preview_frame(host, state, body, images);
    const size_t at = body.size() / 2;
    bool grow = true;
    for (auto _ : st) {
        // Typing in the middle of the note: one character in, one character out.
        if (grow) body.insert(at, 1, 'x');
        else body.erase(at, 1);
        grow = !grow;
        preview_frame(host, state, body, images);
    }
    st.counters["drawn_blocks"] = static_cast<double>(markdown_render::preview_stats(state).drawn);
}
BENCHMARK(BM_PreviewFrameAfterEdit)->Unit(benchmark::kMillisecond);

void BM_PreviewFirstFrame(benchmark::State& st) {
    headless::Host host;
    theme::apply(host.context());
    PreviewImageCache images;
    for (auto _ : st) {
        markdown_render::PreviewState state;
        preview_frame(host, state, setup().body, images);
    }
}
BENCHMARK(BM_PreviewFirstFrame)->Unit(benchmark::kMillisecond);

// What every frame would cost before drawing anything if nothing were kept between frames.
void BM_UncachedSplitParseLookup(benchmark::State& st) {
    namespace hl = quillery_editor::highlight;
    const std::string& body = setup().body;
    for (auto _ : st) {
        size_t found = 0;
        for (const hl::PreviewLine& line : hl::split_preview_lines(body)) {
            auto scan = [&](const std::string& text) {
                for (const hl::InlineSegment& seg : hl::parse_inline(text))
                    if (seg.kind == hl::InlineSegment::WikiLink && quillery_core::resolve_note_title(setup().vault, seg.text))
                        ++found;
            };
            if (auto* t = std::get_if<hl::PreviewLine::Text>(&line.value)) scan(t->text);
            if (auto* b = std::get_if<hl::PreviewLine::Bullet>(&line.value)) scan(b->text);
            if (auto* t = std::get_if<hl::PreviewLine::Table>(&line.value))
                for (const auto& row : t->rows)
                    for (const auto& cell : row) scan(cell);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_UncachedSplitParseLookup)->Unit(benchmark::kMillisecond);

}  // namespace
