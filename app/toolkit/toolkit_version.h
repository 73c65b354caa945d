// Included by every file of ours that reaches into the toolkit's internals (imgui_internal.h):
// their fields and functions change between versions without notice, so another version stops
// the build here until each such file has been checked against it. app/CMakeLists.txt requires
// this include wherever the internal header is included.
#pragma once

#include <imgui.h>

static_assert(IMGUI_VERSION_NUM == 18600,
              "written against the toolkit's 1.86 internals (imgui_internal.h): check every file that includes "
              "toolkit_version.h against the new version, then move this number");
