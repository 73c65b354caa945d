// One steady frame of the main window with a large vault and a large note open in split view:
// QuilleryApp::update and the toolkit's Render on a headless context (no GL: an unchanged frame is
// not rendered again by the window's loop). The vault is QUILLERY_BENCH_VAULT (see
// window_startup.sh, which makes 10k notes and one 100 KB note "big-note").
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gui.hpp"
#include "headless.hpp"
#include "theme.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;

namespace {

using bench_fakes::NoDesktop;
using bench_fakes::NullViewport;

void BM_SteadyFrameSplitView(benchmark::State& state) {
    const char* vault = std::getenv("QUILLERY_BENCH_VAULT");
    if (!vault) {
        state.SkipWithError("QUILLERY_BENCH_VAULT is not set (run bench/window_startup.sh)");
        return;
    }
    headless::Host host;
    theme::apply(host.context());
    NullViewport view;
    viewport::attach(host.context(), &view);
    window_show::WindowFrame* frame_ptr = nullptr;
    class Frame : public window_show::WindowFrame {
    public:
        std::optional<window_show::NativeWindow> window_handle() const override { return window_show::NativeWindow{}; }
        bool visible() const override { return true; }
        bool iconified() const override { return false; }
        void show() override {}
        void restore() override {}
        void focus() override {}
    } frame;
    frame_ptr = &frame;
    auto [tx, rx] = tray::tray_channel();
    AppSettings settings;
    settings.global_hotkey = "";
    tray::TrayController tray = tray::install(vault, settings, tray::CreationContext{}, tx, window_show::WindowActivator(),
                                              tray::TrayRuntime(), tray::InstallOptions{std::make_unique<NoDesktop>(), [] {}});
    gui::StartOptions options;
    options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
    gui::AppHandles handles{std::move(rx), std::move(tray), tray::TrayRuntime(), window_show::WindowActivator(), std::nullopt};
    auto app = gui::QuilleryApp::create(vault, settings, std::string("big-note"), std::nullopt, std::move(handles), options);
    app->switches.preview_shown = true;
    app->vault_watcher.reset();
    if (!app->open_note.editor || app->open_note.editor->text.size() < 100000) {
        state.SkipWithError("the vault has no 100 KB note big-note");
        return;
    }
    for (int i = 0; i < 10; i++) host.frame([&] { app->update(host.context(), *frame_ptr); });
    for (auto _ : state) host.frame([&] { app->update(host.context(), *frame_ptr); });
    state.counters["notes"] = static_cast<double>(app->note_summaries.size());
}
BENCHMARK(BM_SteadyFrameSplitView)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
