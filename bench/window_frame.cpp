// One steady frame of the main window with a large vault and a large note open in split view:
// QuilleryApp::update and the toolkit's Render on a headless context (no GL: an unchanged frame is
// not rendered again by the window's loop). The vault is QUILLERY_BENCH_VAULT (see
// window_startup.sh, which makes 10k notes and one 100 KB note "big-note").
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gui.hpp"
#include "headless.hpp"
#include "measure.hpp"
#include "theme.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;

namespace {

using bench_fakes::NullViewport;

void BM_SteadyFrameSplitView(benchmark::State& state) {
    const char* vault = bench_measure::bench_vault(state, "bench/window_startup.sh");
    if (!vault) return;
    headless::Host host;
    theme::apply(host.context());
    NullViewport view;
    viewport::attach(host.context(), &view);
    bench_fakes::FakeFrame frame;
    auto app = gui::QuilleryApp::create(vault, quillery_test::quiet_settings(), std::string("big-note"), std::nullopt,
                                        quillery_test::quiet_handles(vault), quillery_test::quiet_start());
    app->switches.preview_shown = true;
    app->vault_watcher.reset();
    if (!app->open_note.editor || app->open_note.editor->text.size() < 100000) {
        state.SkipWithError("the vault has no 100 KB note big-note");
        return;
    }
    for (int i = 0; i < 10; i++) host.frame([&] { app->update(host.context(), frame); });
    for (auto _ : state) host.frame([&] { app->update(host.context(), frame); });
    state.counters["notes"] = static_cast<double>(app->note_summaries.size());
}
BENCHMARK(BM_SteadyFrameSplitView)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
