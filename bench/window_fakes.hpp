// Stand-ins for the desktop around an in-process window: no tray host, a native window that is
// always shown and a viewport that draws nowhere and uploads nothing (the tests' own).
#pragma once

#include "../tests/support/app_handles.hpp"
#include "../tests/support/window_fakes.hpp"
#include "gui.hpp"

namespace bench_fakes {

using quillery_test::FakeFrame;
using quillery_test::NoDesktop;
using quillery_test::NullViewport;

}  // namespace bench_fakes
