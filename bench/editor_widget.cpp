// The note body widget on a 1 MB note (10,000 lines): a keystroke (insert, relayout, frame) and an
// idle frame, beside the toolkit's own multi-line field on the same text; and the completion
// rebuild over 10,000 note summaries. Frames run on the headless host (no GL), so the figures are
// the CPU side of a frame. Per-iteration medians are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "completion_providers.hpp"
#include "headless.hpp"
#include "imgui_stdlib.h"
#include "measure.hpp"
#include "text_editor.hpp"
#include "theme.hpp"

using namespace ulvo_quillery;

namespace {

std::string megabyte_note() {
    std::string text;
    text.reserve(1 << 20);
    for (int i = 0; i < 10000; ++i) {
        text += "Line " + std::to_string(i) + ": a paragraph of ordinary words about [[Some note]] and #tags, ";
        while (text.size() % 104 != 103) text += 'x';
        text += '\n';
    }
    return text;
}

void begin_host_window() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

using Clock = std::chrono::steady_clock;

// Three frames of `body` to settle, then one timed frame an iteration, after a typed letter when
// `typing`; the median frame goes into the counters.
template <class Body>
void time_frames(benchmark::State& state, headless::Host& host, Body& body, bool typing) {
    for (int i = 0; i < 3; ++i) host.frame(body);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (typing) host.type("a");
        host.frame(body);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    state.counters["median_ms"] = bench_measure::median(times);
}

void run_widget(benchmark::State& state, bool typing) {
    headless::Host host(ImVec2(900, 700));
    theme::apply(host.context());
    std::string text = megabyte_note();
    text_editor::View view;
    text_editor::History history;
    auto body = [&] {
        begin_host_window();
        text_editor::Options options;
        options.font = theme::font(theme::TextStyle::Monospace);
        text_editor::draw("body", text, view, history, options);
        ImGui::End();
    };
    text_editor::select_and_reveal(view, text.size() / 2, text.size() / 2);
    time_frames(state, host, body, typing);
    state.counters["relayouts"] = static_cast<double>(view.relayouts);
}

void run_toolkit_field(benchmark::State& state, bool typing) {
    headless::Host host(ImVec2(900, 700));
    theme::apply(host.context());
    std::string text = megabyte_note();
    bool focus = true;
    auto body = [&] {
        begin_host_window();
        ImGui::PushFont(theme::font(theme::TextStyle::Monospace));
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputTextMultiline("##field", &text, ImGui::GetContentRegionAvail());
        ImGui::PopFont();
        ImGui::End();
    };
    time_frames(state, host, body, typing);
}

void BM_BodyWidgetKeystroke(benchmark::State& state) { run_widget(state, true); }
void BM_BodyWidgetIdleFrame(benchmark::State& state) { run_widget(state, false); }
void BM_ToolkitMultilineKeystroke(benchmark::State& state) { run_toolkit_field(state, true); }
void BM_ToolkitMultilineIdleFrame(benchmark::State& state) { run_toolkit_field(state, false); }

void BM_CompletionRebuild(benchmark::State& state) {
    std::vector<quillery_core::NoteSummary> notes;
    for (int i = 0; i < 10000; ++i) {
        quillery_core::NoteSummary n;
        n.id = "id-" + std::to_string(i);
        n.title = "Project note number " + std::to_string(i);
        n.tags = {"work", "tag" + std::to_string(i % 300), "Project"};
        notes.push_back(std::move(n));
    }
    const std::vector<std::string> recent{"id-5", "id-77", "id-900"};
    for (auto _ : state) {
        auto wiki = completion_providers::wiki_items(notes, recent, "note 12", std::string("id-1"));
        auto tags = completion_providers::tag_items(notes, "tag1", {"work"});
        benchmark::DoNotOptimize(wiki);
        benchmark::DoNotOptimize(tags);
    }
}

}  // namespace

BENCHMARK(BM_BodyWidgetKeystroke)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_BodyWidgetIdleFrame)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ToolkitMultilineKeystroke)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ToolkitMultilineIdleFrame)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_CompletionRebuild)->Unit(benchmark::kMillisecond);
